// The serial port base: configuration keys, checks, device-type flags and
// the serial idle processing.
#include "Comm/SerialPort.h"

#include "Comm/CommResults.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

using namespace comm;

namespace {

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

int ParityOf(char c)
{
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'N': return NoParity;
    case 'O': return OddParity;
    case 'E': return EvenParity;
    default: return -1;
    }
}

int HandshakeOf(const std::string& value)
{
    std::string v = Upper(value);
    if (v.empty() || v == "NONE" || v == "NOHANDSHAKE")
        return NoHandshake;
    if (v == "HW" || v == "HWHANDSHAKE" || v == "HARDWAREHANDSHAKE")
        return HWHandshake;
    if (v == "SW" || v == "SWHANDSHAKE" || v == "SOFTWAREHANDSHAKE")
        return SWHandshake;
    return -1;
}

SerialFlagsTp FlagsOfDeviceType(const std::string& value)
{
    std::string v = Upper(value);
    SerialFlagsTp f;
    bool pirrel = v.rfind("PIRREL 16 BIT", 0) == 0;
    bool korval = v == "KORVAL R";
    if (pirrel || korval || v == "REDIRECTOR") {
        f.handshakeOnOpen = true;
        f.breakOnClose = true;
        f.breakMeansBroken = true;
    }
    if (korval) {
        f.addressTelegram = true;
        f.keepAlive = true;
    }
    return f;
}

} // namespace

uint32_t CSerialPort::Init(const char* configuration)
{
    if (IsInitialized())
        return kErrPortInitialized;
    if (configuration) {
        uint32_t rc = static_cast<uint32_t>(m_Config.Init(configuration));
        if (rc != 0)
            return rc;
    }
    std::string name = m_Config["PortID"];
    if (name.empty())
        name = m_Config["Port"];
    uint32_t baud = 0;
    m_Config.ParseDWORD("Baudrate", baud, 0);
    std::string framing = m_Config["Framing"];
    if (framing.empty())
        framing = "81n";
    framing.resize(3, '\0');
    auto digit = [](char c) -> uint8_t { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; };
    uint8_t dataBits = digit(framing[0]);
    uint8_t stopBits = digit(framing[1]);
    int parity = ParityOf(framing[2]);
    int handshake = HandshakeOf(m_Config["Handshake"]);
    uint32_t poll = 0;
    m_Config.ParseDWORD("PollCycleInMSec", poll, 0);
    if (poll != 0 && poll < kMinPollCycleMs)
        poll = kMinPollCycleMs;
    m_PollCycle.store(poll);
    return InitSerial(name, baud, parity, dataBits, stopBits, handshake, FlagsOfDeviceType(m_Config["DeviceType"]));
}

uint32_t CSerialPort::PlausibilityCheck(uint32_t baud, int parity, uint8_t dataBits, uint8_t stopBits,
                                        int handshake)
{
    if (baud < 300) {
        LogMsgLn("CSerialPort::PlausibilityCheck - invalid Baudrate.");
        return 0x30003;
    }
    if (parity < 0 || parity > 2) {
        LogMsgLn("CSerialPort::PlausibilityCheck - invalid Parity.");
        return 0x30006;
    }
    if (dataBits != 7 && dataBits != 8) {
        LogMsgLn("CSerialPort::PlausibilityCheck - invalid NrOfDataBits.");
        return 0x30004;
    }
    if (stopBits != 1 && stopBits != 2) {
        LogMsgLn("CSerialPort::PlausibilityCheck - invalid NrOfStopBits.");
        return 0x30005;
    }
    if (handshake < 0 || handshake > 2) {
        LogMsgLn("CSerialPort::PlausibilityCheck - invalid Handshake-Specification.");
        return 0x30007;
    }
    return 0;
}

void CSerialPort::StoreFlags(const SerialFlagsTp& f)
{
    uint32_t bits = 0;
    if (f.handshakeOnOpen)
        bits |= kDtHandshakeOnOpen;
    if (f.breakOnClose)
        bits |= kDtBreakOnClose;
    if (f.breakMeansBroken)
        bits |= kDtBreakMeansBroken;
    if (f.addressTelegram)
        bits |= kDtAddressTelegram;
    if (f.keepAlive)
        bits |= kDtKeepAlive;
    m_DevTypeFlags.fetch_or(bits);
    if (f.outputCopiedToInput)
        SetPropertyFlags(kPropEcho, 0);
}

uint32_t CSerialPort::StartOpenJobEx(CommResTp& record, const char* address, std::string& ownAddress)
{
    CStackCS lock(m_CS);
    // The base splits off and loads a port script, then opens.
    uint32_t rc = CPort::StartOpenJobEx(record, address, ownAddress);
    if (rc == 0)
        m_SavedDevTypeFlags.store(m_DevTypeFlags.load());
    return rc;
}

uint32_t CSerialPort::StartCloseJob(CommResTp& record)
{
    CStackCS lock(m_CS);
    return CPort::StartCloseJob(record);
}

uint32_t CSerialPort::IOCtl(uint16_t code, void* in, void* out, int portParam)
{
    if (code != kIOCtlGetSyncBoxTime)
        return CPort::IOCtl(code, in, out, portParam);
    if (!out)
        return kErrParam;
    auto* result = static_cast<IOCOut_GetSyncBoxTime*>(out);
    if (!in) {
        result->result = kErrParam;
        return kErrParam;
    }
    return GetSyncBoxTime(*static_cast<IOCIn_GetSyncBoxTime*>(in), *result);
}

void CSerialPort::TriggerOnAnyChar() { m_TriggerOnAnyChar.store(true); }

void CSerialPort::NoteSend()
{
    uint32_t now = sys::TickCount();
    m_LastSendTick.store(now == 0 ? 1 : now);
}

void CSerialPort::Do_Open_IdleProcessing()
{
    uint32_t flags = m_DevTypeFlags.load();
    uint32_t broken = 0;
    if ((flags & kDtBreakMeansBroken) && !LineBroken(broken) && BreakRcvd())
        CheckCommError();
    if (!LineBroken(broken) && (flags & kDtKeepAlive)) {
        uint32_t last = m_LastSendTick.load();
        if (last == 0) {
            NoteSend();
        } else if (sys::TickCount() - last > kKeepAliveMs) {
            SendByte(kSyn);
            NoteSend();
        }
    }
    CPort::Do_Open_IdleProcessing();
}

void CSerialPort::NormalizeCfg(std::string& configuration)
{
    CPropertyMap map;
    map.Init(configuration.c_str());
    std::string name = map["PortID"];
    if (name.empty())
        name = map["Port"];
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    std::string framing = map["Framing"];
    if (framing.empty())
        framing = "81n";
    std::string handshake = map["Handshake"];
    std::string upper = Upper(handshake);
    if (upper.empty() || upper.rfind("NO", 0) == 0)
        handshake = "None";
    else if (upper[0] == 'H')
        handshake = "HW";
    else if (upper[0] == 'S')
        handshake = "SW";
    else
        handshake = upper;
    configuration = "PortID=" + name + ", Baudrate=" + map["Baudrate"] + ", Framing=" + framing +
                    ", Handshake=" + handshake;
}

uint32_t CSerialPort::HandshakeAddress(uint32_t devTypeFlags, const std::string& own, long& number)
{
    number = -1;
    if (!(devTypeFlags & kDtAddressTelegram) || own.empty())
        return 0;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(own.c_str(), &end, 0);
    if (end == own.c_str() || *end != '\0' || errno != 0 || value < 0 || value > 65535)
        return kErrParam;
    number = value;
    return 0;
}

std::array<uint8_t, 4> CSerialPort::AddressTelegram(long number)
{
    return {0x02, static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>((number >> 8) & 0xFF), 0x03};
}

bool CSerialPort::HandshakeAnswer(uint8_t byte, uint32_t& code)
{
    if (byte == 0x15) {
        code = 0;
        return true;
    }
    if (byte == 0x06) {
        code = kErrHandshake;
        return true;
    }
    return false;
}
