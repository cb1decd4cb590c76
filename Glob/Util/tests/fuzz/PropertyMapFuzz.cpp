// libFuzzer target: configuration strings and INI texts of any shape. The
// input is a configuration string, a NUL byte and an INI text whose first
// line names the section to read. Parsing must never fail badly, and a text
// quoted with QuoteString must come back unchanged as a value.
#include "Util/MMFile.h"
#include "Util/PropertyMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// An in-memory file that ReadIniFile can open by name.
int IniFd()
{
    static const int fd = memfd_create("PropertyMapFuzz.ini", MFD_CLOEXEC);
    return fd;
}

void CheckConfig(const std::string& config)
{
    CPropertyMap map;
    map.Init(config.c_str());
    for (const auto& [key, value] : map.Entries()) {
        uint32_t dw = 0;
        int i = 0;
        map.ParseDWORD(key.c_str(), dw, 7);
        map.ParseInt(key.c_str(), i, 7);
        if (!key.empty() && map[key.c_str()] != value)
            abort();
    }
    map.Add(config.c_str());

    const std::string quoted = QuoteString(config, ",");
    if (DequoteString(quoted, nullptr) != config || DequoteString(quoted, ",") != config)
        abort();
    CPropertyMap inner;
    if (inner.Init(("K=\"" + quoted + "\", Next=1").c_str()) != 0 || inner["K"] != config || inner["NEXT"] != "1")
        abort();
}

void CheckIni(const std::string& ini)
{
    const std::string section = ini.substr(0, ini.find_first_of("\r\n"));
    CMMFile block(CMMFile::MemoryBlock{ini.data(), ini.size()});
    std::string line;
    bool end = false;
    while (!end) {
        const uint64_t before = block.GetPosition();
        const unsigned int used = block.ReadLn(line, end);
        if (line.size() > CMMFile::kMaxLineRead || (used == 0 && !end) || block.GetPosition() != before + used)
            abort();
    }
    char value[64];
    block.GetProfileString(section.c_str(), "Key", "none", value, sizeof value);

    const int fd = IniFd();
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, ini.data(), ini.size(), 0) != static_cast<ssize_t>(ini.size()))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CPropertyMap map;
    if (map.ReadIniFile(path.c_str(), section.empty() ? nullptr : section.c_str()) != 0)
        abort();
    map.ReadIniFile(path.c_str(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    CheckConfig(input.substr(0, cut));
    CheckIni(cut == std::string::npos ? std::string() : input.substr(cut + 1));
    return 0;
}
