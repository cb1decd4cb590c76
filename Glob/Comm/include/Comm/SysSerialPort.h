#pragma once
// The serial port on the operating system's serial devices (termios):
// opening with the device-type handshakes, sending and receiving without
// blocking, purging, breaks and the line's error counts.
//
// Received bytes wake the port's waits: the wait reads what arrived into
// the port (at most kRxHoldLimit bytes, the oldest dropped), and the next
// receive hands it out first.
#include "Comm/SerialPort.h"
#include "platform/sys/SerialLine.h"

#include <memory>
#include <mutex>
#include <string>

class CSysSerialPort : public CSerialPort {
public:
    // Win32-style line-error bits of CheckCommError.
    static constexpr uint32_t CE_RXOVER = 0x0001;
    static constexpr uint32_t CE_OVERRUN = 0x0002;
    static constexpr uint32_t CE_RXPARITY = 0x0004;
    static constexpr uint32_t CE_FRAME = 0x0008;
    static constexpr uint32_t CE_BREAK = 0x0010;
    static constexpr uint32_t CE_TXFULL = 0x0100;
    static constexpr uint32_t CE_IOE = 0x0400;
    // Event bits.
    static constexpr uint32_t EV_RXCHAR = 0x01;
    static constexpr uint32_t EV_RXFLAG = 0x02;
    static constexpr uint32_t EV_BREAK = 0x40;
    static constexpr uint32_t EV_RX80FULL = 0x400;
    static constexpr uint32_t kBlockingWriteMs = 1000;
    static constexpr uint32_t kPollCycleNonStdMs = 333;
    static constexpr uint32_t kRxHoldLimit = 0x10000;
    // How long a send waits for room when the line takes nothing.
    static constexpr uint32_t kSendRoomWaitMs = 1000;

    CSysSerialPort();
    ~CSysSerialPort() override;

    static CPort* Create() { return new CSysSerialPort; }
    // Makes the class known to the port factory (CSYSSERIALPORT, the class
    // of "Serial" for a port that is not on the PEXILi card); 0, or 3 when
    // another class has the name.
    static uint32_t RegisterClass();

    uint32_t InitSerial(const std::string& portName, uint32_t baud, int parity, uint8_t dataBits,
                        uint8_t stopBits, int handshake, const SerialFlagsTp& flags) override;
    // Takes settings that are already checked.
    uint32_t InitSerial(const std::string& portName, const sys::SerialSettings& settings,
                        const SerialFlagsTp& flags);

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov,
                  int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    void SetCharForRcvdEvent(int c) override;
    int CancelIO() override;
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    intptr_t ConvertToHndl() override;
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* flag = nullptr) override;
    uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs) override;
    uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    uint32_t SendBreak() override;
    bool BreakRcvd() override;
    void TriggerOnAnyChar() override;
    uint32_t CheckCommError() override;
    uint32_t SendByte(uint8_t byte) override;

    // The device (its path and node, as last opened), whatever the settings
    // of the port on it.
    std::string LineName() override;

    const std::string& GetPortName() const { return m_PortName; }
    sys::SerialSettings GetSettings() const { return m_Settings; }
    uint32_t GetEventMask() const { return m_EventMask.load(); }
    bool DeviceOpen() const;

protected:
    // The line the port drives; tests give a fake one.
    virtual std::unique_ptr<sys::SerialLine> CreateLine();

    uint32_t OpenOSHandle();
    // The open job's part under the port lock: opening the device and the
    // start of the handshake.
    uint32_t OpenDevice(const std::string& ownAddress);
    void CloseOSHandle();

    void Do_Opening() override;
    void Do_WaitingForCall() override;
    void Do_Closing() override;

private:
    // Under m_LineMutex: bytes and line events into the port.
    void CollectLocked(bool ready = false);
    // The CE_ bits of the counts that changed since the last look.
    uint32_t CounterErrorsLocked();
    // Under m_LineMutex: the far end has gone (`error` tells how); logged
    // once, an open port's line is broken, and the descriptor is no longer
    // waited on until the line is closed.
    void HangUpLocked(int error);
    // Under m_LineMutex: something went out on the line.
    void NoteLineSendLocked();
    // Under m_LineMutex: a line just opened or closed holds nothing known.
    void ForgetLineStateLocked();
    // Under m_LineMutex: the line's descriptor while the worker thread may
    // wait on it, else -1.
    int DrivenLineFdLocked() const;
    bool LineGone() const;
    // Writes all of `data` within `timeoutMs` through the line; 0x10007
    // (the send side purged) when it cannot.
    uint32_t WriteBlocking(const void* data, uint32_t length, uint32_t timeoutMs);
    // Held bytes first, then the line's (unless `heldAlone` and some were held).
    uint32_t ReadLine(void* buffer, uint32_t size, uint32_t& received, bool heldAlone = false);
    // Waits for the handshake's events; false when the port is told to end,
    // the open is cancelled or the state changed.
    bool HandshakeWait(uint32_t ms, PortState expected);
    void EndHandshake(uint32_t code);

    std::string m_PortName;
    std::string m_LineName;
    sys::SerialSettings m_Settings;
    std::unique_ptr<sys::SerialLine> m_Line;
    // Leaf lock of the line, the held bytes and the event and error state.
    mutable std::mutex m_LineMutex;
    std::string m_RxHold;
    bool m_WakePending = false;
    bool m_HungUp = false;
    // Both sides purged and nothing sent since.
    bool m_PurgedSinceSend = false;
    // Besides, a look at the line since found nothing and nothing came
    // after it: a purge now would find nothing.
    bool m_LineQuiet = false;
    sys::SerialCounters m_Counters;
    std::atomic<uint32_t> m_EventMask{0};
    std::atomic<uint32_t> m_EventsSeen{0};
    uint32_t m_LineErrors = 0;
    uint32_t m_PendingLineErrors = 0;
    bool m_ClosingCancelledOpen = false;
};
