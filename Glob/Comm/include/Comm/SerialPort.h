#pragma once
// The serial port base: the serial keys of the configuration string, their
// checks, the device-type flags (break and NAK handshake on opening, break
// on closing, a break as a broken line, keep-alive), the serial part of the
// idle processing and the time-box request.
#include "Comm/Port.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

enum ParityTp : int { NoParity = 0, OddParity = 1, EvenParity = 2 };
enum HandshakeTp : int { NoHandshake = 0, SWHandshake = 1, HWHandshake = 2 };

// The six flags of InitSerial, in their order.
struct SerialFlagsTp {
    bool handshakeOnOpen = false;  // break and NAK exchange before the port is open
    bool addressTelegram = false;  // the open address is sent after the break
    bool outputCopiedToInput = false;
    bool keepAlive = false;        // SYN after 60 s without a send
    bool breakOnClose = false;
    bool breakMeansBroken = false; // a break on an open port breaks the line
};

// A calendar time as the time box gives it (local time).
struct SyncBoxTimeTp {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0; // 0 is Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

struct IOCIn_GetSyncBoxTime {
    bool setClock = false;
};

struct IOCOut_GetSyncBoxTime {
    uint32_t result = 0;
    SyncBoxTimeTp time;
    bool daylightSaving = false;
    int setResult = 0;
};

class CSerialPort : public CPort {
public:
    // Device-type flags.
    static constexpr uint32_t kDtHandshakeOnOpen = 0x01;
    static constexpr uint32_t kDtBreakOnClose = 0x02;
    static constexpr uint32_t kDtBreakMeansBroken = 0x04;
    static constexpr uint32_t kDtAddressTelegram = 0x08;
    static constexpr uint32_t kDtKeepAlive = 0x10;
    static constexpr uint32_t kKeepAliveMs = 60000;
    static constexpr uint8_t kSyn = 0x16;
    static constexpr uint32_t kMinPollCycleMs = 20;
    static constexpr uint16_t kIOCtlGetSyncBoxTime = 1;
    static constexpr uint32_t kSyncBoxReplyMs = 500;
    static constexpr uint32_t kHandshakeWaitMs = 10000;
    static constexpr uint32_t kErrHandshake = 0x3000C;

    uint32_t Init(const char* configuration) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t IOCtl(uint16_t code, void* in, void* out, int portParam) override;
    uint32_t MaxIdleTime() override { return 100; }

    // Checks the settings (PlausibilityCheck first), keeps them and
    // initialises the port base; a result code.
    virtual uint32_t InitSerial(const std::string& portName, uint32_t baud, int parity, uint8_t dataBits,
                                uint8_t stopBits, int handshake, const SerialFlagsTp& flags) = 0;
    virtual uint32_t SendBreak() = 0;
    // Whether a break came since the flag was last cleared.
    virtual bool BreakRcvd() = 0;
    virtual void TriggerOnAnyChar();
    // Reads and clears the line's error state; a result code.
    virtual uint32_t CheckCommError() = 0;
    virtual uint32_t SendByte(uint8_t byte) = 0;

    // Reads the time box on this port (request, 15-byte reply, checks).
    uint32_t GetSyncBoxTime(const IOCIn_GetSyncBoxTime& in, IOCOut_GetSyncBoxTime& out);
    // The serial configuration string in the normal form that port sharing
    // compares.
    static void NormalizeCfg(std::string& configuration);

    uint32_t GetDeviceTypeFlags() const { return m_DevTypeFlags.load(); }
    uint32_t GetPollCycle() const { return m_PollCycle.load(); }
    bool TriggersOnAnyChar() const { return m_TriggerOnAnyChar.load(); }

protected:
    CSerialPort() = default;

    uint32_t PlausibilityCheck(uint32_t baud, int parity, uint8_t dataBits, uint8_t stopBits, int handshake);
    void StoreFlags(const SerialFlagsTp& flags);
    // The open job's start under the port lock; the address part of
    // `address` (without a port-script call) in `ownAddress`. Saves the
    // device-type flags, which RestoreDeviceTypeFlags puts back.
    uint32_t StartOpenJobEx(CommResTp& record, const char* address, std::string& ownAddress);
    void RestoreDeviceTypeFlags() { m_DevTypeFlags.store(m_SavedDevTypeFlags.load()); }
    // The device-type handshake's parts, shared by the serial port classes.
    // The number of the address telegram in the open address `own`: 0 and
    // the number (-1 without the address-telegram flag or an address), or
    // 2 for anything but a number from 0 to 65535.
    static uint32_t HandshakeAddress(uint32_t devTypeFlags, const std::string& own, long& number);
    // The address telegram: STX, low byte, high byte, ETX.
    static std::array<uint8_t, 4> AddressTelegram(long number);
    // Whether `byte` answers the handshake: NAK opens (code 0), ACK refuses
    // (0x3000C); other bytes are no answer.
    static bool HandshakeAnswer(uint8_t byte, uint32_t& code);
    void SetPollCycle(uint32_t ms) { m_PollCycle.store(ms); }
    void SetTriggerOnAnyChar() { m_TriggerOnAnyChar.store(true); }
    // Every send of the concrete port notes its time (for the keep-alive).
    void NoteSend();
    void Do_Open_IdleProcessing() override;

private:
    std::atomic<uint32_t> m_DevTypeFlags{0};
    std::atomic<uint32_t> m_SavedDevTypeFlags{0};
    std::atomic<uint32_t> m_LastSendTick{0};
    std::atomic<bool> m_TriggerOnAnyChar{false};
    std::atomic<uint32_t> m_PollCycle{0};
};
