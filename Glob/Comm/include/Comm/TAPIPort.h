#pragma once
// The modem port: a connection's telegrams over a modem line of the
// telephony application (CTAPIApp). An open job dials its address (the
// phone number), or with an empty address waits for a call and answers it;
// once the call is connected, the port reads and writes the line like a
// serial line through the port base's descriptor I/O.
//
// The port holds its own duplicate of the connected line's descriptor, so
// a line that the event thread removes (the modem has gone) never leaves
// the port on a closed or reused descriptor. Only the port thread opens,
// uses and closes it: the close job hangs up on the port thread too.
//
// A modem that loses the carrier says "NO CARRIER" in the data; the port
// hands every byte it reads to the line (CTAPIApp::CheckReceivedData), and
// a line that has ended breaks the open port (0x10016) until a close job.
//
// Lock order: the port lock, then the application lock, then a line's lock.
// The port's I/O lock is a leaf.
#include "Comm/Port.h"
#include "Comm/TAPILine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTAPIApp;
namespace sys {
class UniqueFd;
}

class CTAPIPort : public CPort {
public:
    // Communication events of the port's event mask.
    static constexpr uint32_t EV_RXFLAG = 0x002;
    static constexpr uint32_t EV_RX80FULL = 0x400;
    static constexpr uint32_t kMaxIdleTimeMs = 1000;
    // How long the opening states and the closing wait for the line at once.
    static constexpr uint32_t kLineWaitMs = 5000;
    // Bytes read from the line and not yet received are kept up to this
    // many, the oldest dropped; 80 % of it is "receive buffer 80 % full".
    static constexpr uint32_t kRxHoldLimit = 0x10000;

    CTAPIPort();
    ~CTAPIPort() override;

    static CPort* Create() { return new CTAPIPort; }
    // Makes the class known to the port factory ("CTAPIPORT").
    static uint32_t RegisterClass();

    // The process's one telephony application, made on first use.
    static CTAPIApp& TAPIApp();
    // Starts the telephony application of the process (CTAPIApp::Init).
    static uint32_t InitTAPIApp();
    // Stops the event thread of the process's application (library stop).
    static void ReleaseAPI();

    // Replaces a modem port configuration by "LineName=" and the value of
    // its key "LineName" (any case) without one pair of enclosing double or
    // single quotes; commas and backslashes in the name stay escaped, so the
    // result reads back as the same name.
    static void NormalizeCfg(std::string& cfg);

    // The line devices of the process's application.
    static uint32_t GetNumDevs();
    static uint32_t GetDeviceName(unsigned long index, std::string& name);
    // There are no configuration dialogs here: these log it and give 0.
    static uint32_t ConfigDialog(unsigned long deviceId, void* owner);
    // 0 and nothing shown when no device has the name.
    static uint32_t ConfigDialog(const std::string& lineName, void* owner);
    static uint32_t ConfigProvider(void* owner);

    // While open, the phone number of the open job; else empty.
    std::string GetPhoneNr();
    bool ConnectedToISDN();

    // Parses the configuration; 0xC0004 without a "LineName" (key in any
    // case); else InitTAPI.
    uint32_t Init(const char* cfg) override;
    // 0xC0004 for an empty name or one no line device has; else the port
    // base starts (its thread).
    uint32_t InitTAPI(const char* lineName);

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    // With an overlapped record: what the line does not take at once is
    // written as the port waits (WaitForPortEv) and completes the record;
    // 0xA0002 meanwhile. Without one: the call waits for the line to take
    // it, at most the send deadline. A write that fails at once, or that
    // is not taken in time, gives 0xC000B.
    uint32_t Send(const void* data, uint32_t length, uint32_t& sent, COverlapped* ov, int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    // Below 0: no event character; 0..255: the event character; 256 and
    // above change nothing.
    void SetCharForRcvdEvent(int c) override;
    int CancelIO() override;
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return kMaxIdleTimeMs; }
    // The connected line's descriptor number (-1 without one).
    intptr_t ConvertToHndl() override;
    // A terminal's queues have fixed sizes: nothing to do.
    void SetBufferSizes(int sendSize, int rcvSize) override;
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* dataArrived = nullptr) override;
    uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs) override;
    uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam) override;

    uint32_t GetEventMask() const { return m_EventMask.load(); }
    int GetDeviceId() const { return m_DeviceId; }

protected:
    // A port on another application than the process's (tests).
    explicit CTAPIPort(CTAPIApp& app);
    // How long a write may wait for the line to take it (the job's send
    // deadline unless changed).
    void SetSendDeadline(uint32_t ms) { m_SendDeadlineMs.store(ms); }

    void Do_Opening() override;
    void Do_WaitingForCall() override;
    void Do_Closing() override;
    void Do_DestroyPort() override;

private:
    using CommPtr = std::shared_ptr<sys::UniqueFd>;

    // One turn of the opening states.
    void OpeningStep(PortState own);
    // Under the port lock: the open job ends with the pending end result
    // once the line is hung up.
    void EndOpenByClose();
    // Under the port lock: the connected line becomes the port's line.
    uint32_t Do_OpenLastActions();
    // Under the port lock: forgets the line's descriptor and closes the
    // line (hanging up); the port's new state in `newState`.
    uint32_t ActionsForCloseLine(bool replyWanted, PortState& newState);
    void RestoreOriginalSettings();
    // The descriptor, held for I/O (null without one).
    CommPtr HoldComm();
    // Reads what the line has into the held bytes and hands it to the line;
    // a line that has ended breaks the open port.
    void Collect();
    void CheckLine();
    // Held bytes first.
    uint32_t ReadHeld(void* buffer, uint32_t size, uint32_t& received);
    // Writes more of a pending write; completes its record when it is done
    // or has failed.
    void ProgressSend();
    // Completes a pending write's record as cancelled.
    bool DropPendingSend();

    CTAPIApp& m_App;
    std::string m_LineName;
    int m_DeviceId = -1;
    // Under the port lock.
    std::string m_PhoneNr;
    uint32_t m_PendingEndRes = 0;
    bool m_CloseJobPending = false;
    std::atomic<HLINE> m_hLine{0};
    std::atomic<uint32_t> m_SendDeadlineMs;
    std::atomic<uint32_t> m_EventMask{0};
    std::atomic<uint32_t> m_EventsSeen{0};
    // The I/O lock: the line's event, the descriptor and the held bytes.
    std::mutex m_IoMutex;
    std::shared_ptr<sys::Event> m_LineEvent;
    CommPtr m_Comm;
    std::string m_RxHold;
    bool m_HungUp = false;
    // The write that the line has not taken yet, and its record.
    COverlapped* m_pPendingOv = nullptr;
    std::vector<unsigned char> m_PendingBytes;
    uint32_t m_PendingDone = 0;
};
