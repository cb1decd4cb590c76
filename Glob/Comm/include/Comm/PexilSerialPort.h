#pragma once
// The serial port on one line of a PEXILi card: opening and closing are
// jobs of the card's worker thread, sends are queued to the card and
// received bytes come from the line's buffer that the card's thread fills.
// The device-type handshake runs in the port's own worker thread.
//
// Port name: "PORT" and the line number 1 to 8, "ADDR" and the card
// address in hex ("PexilPort3AddrD0000"); keys "DPMSize" (16 or 32, the
// same for every card) and "NrOfPortsPerCardUsed" (1 to 8).
#include "Comm/PexiliCard.h"
#include "Comm/SerialPort.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CPexilSerialPort : public CSerialPort {
public:
    static constexpr uint32_t kErrInitLib = 0x100002;
    static constexpr uint32_t kErrDPMSize = 0x100003;
    static constexpr uint32_t kErrLines = 0x100004;
    static constexpr uint32_t kErrCardAddress = 0x100005;
    static constexpr uint32_t kErrTooManyCards = 0x100006;
    static constexpr uint32_t kErrPortName = 0x10000E;
    static constexpr size_t kMaxCards = 4;
    static constexpr uint32_t kOpenWaitMs = 5000;
    static constexpr uint32_t kHandshakePollMs = 100;
    static constexpr uint32_t kNoAnswerSleepMs = 500;
    static constexpr uint32_t kCloseWaitMs = 5000;
    static constexpr uint32_t kDestroyCloseWaitMs = 20000;
    static constexpr uint32_t kNakSendMs = 5000;

    CPexilSerialPort();
    ~CPexilSerialPort() override;

    static CPort* Create() { return new CPexilSerialPort; }
    // Makes the class known to the port factory (CPEXILSERIALPORT).
    static uint32_t RegisterClass();
    // Stops and deletes every card and closes the hardware access.
    static void ReleaseAPI();
    // The card at `address` of this process, or null (for tests and tools).
    static std::shared_ptr<CPexiliCard> FindCard(uint32_t address);
    // The line number and card address of a port name: 0, or 0x10000E.
    static uint32_t ParsePortName(const std::string& name, int& line, uint32_t& address);

    uint32_t InitSerial(const std::string& portName, uint32_t baud, int parity, uint8_t dataBits,
                        uint8_t stopBits, int handshake, const SerialFlagsTp& flags) override;
    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov,
                  int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    void SetCharForRcvdEvent(int c) override;
    int CancelIO() override;
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return 1000; }
    bool CompletesOwnOperations() override { return true; }
    intptr_t ConvertToHndl() override { return -1; }
    void SetBufferSizes(int, int) override {}
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* flag = nullptr) override;
    uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs) override;
    uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    uint32_t SendBreak() override;
    bool BreakRcvd() override;
    uint32_t CheckCommError() override;
    uint32_t SendByte(uint8_t byte) override;

    int GetLine() const { return m_Line; }
    uint32_t GetCardAddress() const { return m_CardAddress; }
    bool OpenOnCard() const { return m_OpenOnCard.load(); }

protected:
    uint32_t SendSynchron(const void* data, uint32_t length, uint32_t timeoutMs);
    void Do_Opening() override;
    void Do_WaitingForCall() override;
    void Do_Closing() override;

private:
    uint32_t InternalStartCloseJob();
    // The handshake after the card has opened the line.
    void RunHandshake();
    // The open job ends with `code` and the port stays closed.
    void EndOpenClosed(uint32_t code, bool removeLine);
    void ClosePort();

    std::shared_ptr<CPexiliCard> m_pCard;
    int m_Line = 0;
    PexiliLineSettings m_Settings;
    uint32_t m_DPMSize = 32;
    uint32_t m_NrOfLines = 8;
    uint32_t m_CardAddress = 0;
    long m_HsAddress = -1;
    std::atomic<bool> m_OpenOnCard{false};
    std::atomic<bool> m_CharEventPending{false};
    std::atomic<bool> m_BreakRcvd{false};
    std::atomic<uint32_t> m_OpenError{0};
    // The closing that runs ends the open job (its open failed).
    std::atomic<bool> m_ClosingFailedOpen{false};
    CEventEC m_OpenEvent;
    CEventEC m_CloseEvent;
    sys::Event m_EvRcvdEventChar{false, false};
    sys::Event m_EvCommErr{false, false};
};
