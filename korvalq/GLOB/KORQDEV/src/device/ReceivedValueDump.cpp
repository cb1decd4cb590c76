/*
 * Writes received value records as readable text lines to a file in the temporary directory, and
 * finds out from the program arguments whether the dump switch is set. DumpReceivedValue builds
 * the path, writes a time line and then one line per record, decoded by RecordLine and appended by
 * __DumpLine. The arguments come from SetProgramArguments if it was called, else from the
 * process's own command line.
 */
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/comm/KorQDevConnection.h"
#include "device/DeviceInternals.h"

#include "Util/CNumbers.h"
#include "Varnis/texts/VarnisTextManager.h"

#include "platform/sys/Clock.h"
#include "platform/sys/UniqueFd.h"

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace kordev {

namespace {
std::mutex g_argsLock;
std::optional<std::vector<std::string>> g_args;

// The characters that a file name cannot hold become "_".
std::string DumpFileName(std::string name)
{
    for (char& c : name)
        if (c == ' ' || c == '#' || c == '%' || c == ';' || c == '/' || c == '\\')
            c = '_';
    return name;
}

std::string TempDirectory()
{
    // An empty TMPDIR counts as unset.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

template <class... Args>
std::string Format(const char* format, Args... args)
{
    char line[512];
    cnum::CLocaleScope c;
    // snprintf returns the length the whole text would have, so the result is capped at the 511
    // characters that fit in the buffer; a negative return gives an empty text.
    const int n = std::snprintf(line, sizeof line, format, args...);
    return n < 0 ? std::string() : std::string(line, std::min<size_t>(size_t(n), sizeof line - 1));
}

std::string RecordLine(const unsigned char* bytes, float firmware, int networkType)
{
    const SReceivedValue value = DecodeValueRecord(bytes);
    // The limit is a float literal like the parameter, so a firmware of exactly 2.2f is not below
    // it.
    const uint8_t flags = MakeFlagByte(firmware < 2.2f, networkType, 0, 0);
    const SChannelID id = ConvertDeviceId(value.QuantityGroup, value.SubIndex, flags).GetChannelID();
    // Bytes 10 and 11 are joined low byte first: 0x34 and 0x12 print as 1234. The caller must
    // supply a whole record.
    return Format("\t%04X\t%02X\t%08X\t%s\t%s\t%s\t%02X\t%02X\t%02X\t%04X\t%s\t%lf", unsigned(value.QuantityGroup),
                  unsigned(value.SubIndex), unsigned(id.GetDWORD()),
                  CVarnisTextManager::GetText(id.GetCharacteristicType()).c_str(),
                  CVarnisTextManager::GetText(id.GetPhase()).c_str(),
                  CVarnisTextManager::GetText(id.GetMeasurementValueType()).c_str(), unsigned(bytes[7]),
                  unsigned(bytes[8]), unsigned(bytes[9]), unsigned(bytes[10] | bytes[11] << 8),
                  value.Value.GetPQUTCTimeStamp().Dump().c_str(), double(value.Value.GetValue()));
}

} // namespace

CPQUTCTimeStamp CurrentUtc()
{
    // Split into seconds and a rest: 1234567 ms become 1234 s and 567 ms.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(sys::GetClock().Now().time_since_epoch()).count();
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() +
           CPQMSecTimeSpan(static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000));
}

void SetProgramArguments(std::vector<std::string> arguments)
{
    std::lock_guard lock(g_argsLock);
    g_args = std::move(arguments);
}

std::vector<std::string> ProgramArguments()
{
    {
        // The copy is made under the lock, so a later SetProgramArguments cannot change what the
        // caller holds.
        std::lock_guard lock(g_argsLock);
        if (g_args)
            return *g_args;
    }
    // The process's command line does not change: read once.
    static const std::vector<std::string> own = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> words;
        // The kernel separates the arguments with NUL bytes, hence the delimiter.
        for (std::string word; std::getline(in, word, '\0');)
            words.push_back(word);
        return words;
    }();
    return own;
}

bool DumpSwitchSet()
{
    // The search runs over the joined words, so the switch is also found inside a longer argument.
    std::string line;
    for (const std::string& word : ProgramArguments())
        line += word + ' ';
    return line.find(kDumpSwitch) != std::string::npos;
}

} // namespace kordev

void KorDevice::DumpReceivedValue(const std::string& name, const CGlbMem& buffer, float firmwareVersion,
                                  int networkType)
{
    const std::string path = kordev::TempDirectory() + "/" + kordev::DumpFileName(name) + ".txt";
    __DumpLine(path, kordev::CurrentUtc().Dump());
    const unsigned char* bytes = buffer.GetPtr();
    // A rest shorter than one record at the end of the buffer is left out.
    for (unsigned long at = 0; at + kordev::kValueRecordSize <= buffer.GetSize(); at += kordev::kValueRecordSize)
        __DumpLine(path, kordev::RecordLine(bytes + at, firmwareVersion, networkType));
}

void KorDevice::__DumpLine(const std::string& path, const std::string& text)
{
    // Opened anew for each line: O_APPEND puts it at the end, O_NOFOLLOW refuses a symbolic link
    // as the file itself, and mode 0600 keeps a new file to its owner. If the open fails, the line
    // is dropped.
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return;
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // write may take only part of the line, so the loop goes on from the bytes done; an
        // interrupted call is repeated, other errors end it.
        const ssize_t n = ::write(fd.Get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
}
