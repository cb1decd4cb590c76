// TAPI error numbers and disconnect modes as result codes, and the check of a
// dial string.
#include "Comm/TAPIApp.h"

#include "Util/Log.h"

namespace comm {

namespace {

struct CodeTp {
    uint32_t from;
    uint32_t code;
};

constexpr CodeTp kLineErrs[] = {
    {0x80000002, 0xC006C}, // LINEERR_BADDEVICEID
    {0x80000005, 0xC0073}, // LINEERR_CALLUNAVAIL
    {0x8000000C, 0xC006E}, // LINEERR_INCOMPATIBLEAPIVERSION
    {0x8000000E, 0xC0066}, // LINEERR_INIFILECORRUPT
    {0x80000015, 0xC006A}, // LINEERR_INVALAPPNAME
    {0x80000018, 0xC0072}, // LINEERR_INVALCALLHANDLE
    {0x8000002B, 0xC0071}, // LINEERR_INVALLINEHANDLE
    {0x80000032, 0xC0069}, // LINEERR_INVALPARAM
    {0x80000042, 0xC006B}, // LINEERR_NODEVICE
    {0x80000043, 0xC006D}, // LINEERR_NODRIVER
    {0x80000044, 0xC0068}, // LINEERR_NOMEM
    {0x80000048, 0xC0065}, // LINEERR_OPERATIONFAILED
    {0x8000004B, 0xC006F}, // LINEERR_RESOURCEUNAVAIL
    {0x80000050, 0xC0070}, // LINEERR_UNINITIALIZED
    {0x80000052, 0xC0067}, // LINEERR_REINIT
};

constexpr CodeTp kDisconnectModes[] = {
    {0x1, 0xC00CD},    // NORMAL
    {0x20, 0xC00C9},   // BUSY
    {0x40, 0xC00CA},   // NOANSWER
    {0x80, 0xC00CB},   // BADADDRESS
    {0x800, 0xC00CE},  // UNAVAIL
    {0x1000, 0xC00CC}, // NODIALTONE
};

template <size_t N> uint32_t Lookup(const CodeTp (&table)[N], uint32_t from, uint32_t other)
{
    for (const CodeTp& entry : table)
        if (entry.from == from)
            return entry.code;
    return other;
}

constexpr size_t kTranslateHeaderSize = 40;

bool IsDialChar(char c)
{
    return (c >= '0' && c <= '9') || c == ' ' || std::string_view("*#,+WPT").find(c) != std::string_view::npos;
}

} // namespace

uint32_t MapLineErr(uint32_t lineErr)
{
    LogMsgLn(1, "LINEERR aufgetreten %li", static_cast<long>(static_cast<int32_t>(lineErr)));
    return Lookup(kLineErrs, lineErr, 0xC0064);
}

uint32_t MapDisconnectMode(uint32_t mode)
{
    LogMsgLn(1, "Disconnected aufgetreten %li", static_cast<long>(mode));
    return Lookup(kDisconnectModes, mode, 0xC00C8);
}

uint32_t CheckDialString(std::string_view prefix, std::string_view number)
{
    if (number.empty()) {
        LogMsgLn("CTAPIApp::MakeCall(): 0x%X: no number to dial", kErrTapiGeneral);
        return kErrTapiGeneral;
    }
    for (char c : number) {
        if (!IsDialChar(c)) {
            LogMsgLn("CTAPIApp::MakeCall(): 0x%X: the number holds a character that is not dialled",
                     kErrTapiGeneral);
            return kErrTapiGeneral;
        }
    }
    // The dialable and the displayable string, each with its closing zero.
    size_t text = prefix.size() + number.size() + 1;
    if (kTranslateHeaderSize + 2 * text > kTranslateOutputSize) {
        LogMsgLn("CTAPIApp::MakeCall(): Size von lpTranslateOutput zu klein");
        return kErrTapiGeneral;
    }
    return 0;
}

} // namespace comm
