// The device parameter file and the device's connection settings, both ways.
#include "command/CommandFrame.h"
#include "command/MemFile.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorvalFile.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/MessageSeam.h"
#include "Util/Log.h"

namespace kordev {
namespace {
constexpr unsigned kSendParamsTitle = 18967, kSendParamsText = 18968, kLoadParamsTitle = 18971,
                   kLoadParamsText = 18972, kSendSettingsTitle = 18969, kSendSettingsText = 18970;
constexpr unsigned kTakeOverQuestion = 18942;
// The kind given to SendFile and RcvFile; sending and loading the same file must use the same
// number.
constexpr int kParameterFile = 1, kCommParameterFile = 2;

using Writer = void (KorDevice::*)(const std::string&);

// What `write` puts into a private temporary file; nullopt when it cannot
// be read back.
std::optional<std::string> Written(KorDevice& device, Writer write)
{
    // Removed on return, also when the writer throws; the bytes handed back are a copy that
    // outlives the file.
    PrivateTempFile temp;
    (device.*write)(temp.Path());
    return temp.ReadAll();
}

// Lets `read` take `bytes` from a private temporary file.
void ReadInto(KorDevice& device, Writer read, const std::string& bytes)
{
    PrivateTempFile temp;
    temp.WriteAll(bytes);
    (device.*read)(temp.Path());
}

uint32_t SendFileFramed(CCommCmdInterface& cmd, bool flag, int kind, CMemFile& file, unsigned title,
                        unsigned text)
{
    return RunFramed(cmd, flag, [&](CKorQDevConnection& conn) {
        // Made inside the steps, so no window appears when Open or Logon fails. The pointer passed
        // on is null when the flag is set or no maker is registered.
        auto progress = MakeCommandProgress(flag, title, text);
        return conn.SendFile(kind, file, 0, 0, progress.get());
    });
}

uint32_t RcvFileFramed(CCommCmdInterface& cmd, bool flag, int kind, CMemFile& file)
{
    return RunFramed(cmd, flag, [&](CKorQDevConnection& conn) {
        auto progress = MakeCommandProgress(flag, kLoadParamsTitle, kLoadParamsText);
        return conn.RcvFile(kind, file, 0, 0, progress.get());
    });
}

// The text as the device holds it after a send, with CR LF line ends for
// the model's reader.
std::string AsDeviceHoldsIt(const std::string& text)
{
    // Each CR gets an LF behind it, so "a", CR, "b", CR becomes two lines ending in CR LF.
    std::string lines;
    for (char c : CompactIniText(text)) {
        lines += c;
        if (c == '\r')
            lines += '\n';
    }
    return lines;
}

std::string BufferBytes(const CGlbMem& buffer)
{
    // Built with an explicit length, so zero bytes in the buffer do not cut the text short.
    return {reinterpret_cast<const char*>(buffer.GetPtr()), buffer.GetSize()};
}
} // namespace
} // namespace kordev

using namespace kordev;

uint32_t CCommCmdInterface::SendParameters(bool flag, CGlbMem* buffer)
{
    KorDevice& device = *GetDevice();
    // A caller's buffer is sent as it stands; without one the device object writes its own
    // parameters.
    std::optional<std::string> bytes =
        buffer ? BufferBytes(*buffer) : Written(device, &KorDevice::MakeASCIIParams);
    if (!bytes)
        return kTempFileUnreadable;
    CMemFile file(*bytes);
    const uint32_t result = SendFileFramed(*this, flag, kParameterFile, file, kSendParamsTitle, kSendParamsText);
    // The device object takes the text over only after a successful send, so a failed one leaves
    // it unchanged. Without a buffer the text came from the device object itself and needs no
    // reading back.
    if (result == 0 && buffer)
        ReadInto(device, &KorDevice::ReadASCIIParams, AsDeviceHoldsIt(*bytes));
    return result;
}

uint32_t CCommCmdInterface::LoadParameters(bool flag, CGlbMem* buffer)
{
    CMemFile file;
    // RunFramed has logged off by the time this returns, so the question below does not hold the
    // device logged on while it waits for the user.
    if (uint32_t result = RcvFileFramed(*this, flag, kParameterFile, file))
        return result;
    if (!flag) {
        const std::string question = kordev::LoadString(kTakeOverQuestion);
        // Declining counts as success, so 0 does not tell the caller that the parameters were
        // taken over. Neither the device object nor the buffer has been touched at this point.
        if (tamro::MessageBox(question, tamro::MB_YESNO | tamro::MB_ICONQUESTION) != tamro::IDYES)
            return 0;
    }
    KorDevice& device = *GetDevice();
    ReadInto(device, &KorDevice::ReadASCIIParams, file.Bytes());
    // The parameters are already read in, so a buffer that cannot take the bytes is only logged
    // and the command still succeeds.
    if (buffer && !buffer->AddTail(static_cast<unsigned long>(file.Bytes().size()), file.Bytes().data()))
        LogMsgLn("CCommCmdInterface::LoadParameters - the buffer could not take %zu bytes.", file.Bytes().size());
    device.DeleteChannelList();
    return 0;
}

uint32_t CCommCmdInterface::SendConnectionSettings(bool flag)
{
    KorDevice& device = *GetDevice();
    // The file holds the password: a private file, gone whatever happens.
    std::optional<std::string> bytes = Written(device, &KorDevice::MakeCommParams);
    if (!bytes)
        return kTempFileUnreadable;
    CMemFile file(*bytes);
    const uint32_t result =
        SendFileFramed(*this, flag, kCommParameterFile, file, kSendSettingsTitle, kSendSettingsText);
    // Runs after the frame has logged off, whatever the send returned, and only for a serial
    // configuration; for other kinds the cast gives null. The connection is removed before the
    // configuration gets the device object's baud rate.
    if (auto* serial = dynamic_cast<CSerialConnectionCfg*>(device.GetConnectionCfg())) {
        serial->RemoveConnection();
        serial->SetBaudRate(static_cast<int>(device.GetBaudrate()));
    }
    return result;
}

uint32_t CCommCmdInterface::LoadConnectionSettings(bool flag)
{
    CMemFile file;
    // A failed transfer returns here, so a partly received file never reaches ReadCommParams.
    if (uint32_t result = RcvFileFramed(*this, flag, kCommParameterFile, file))
        return result;
    ReadInto(*GetDevice(), &KorDevice::ReadCommParams, file.Bytes());
    return 0;
}
