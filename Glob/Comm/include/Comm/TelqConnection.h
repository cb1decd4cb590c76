#pragma once
// What the connections to the Telquist fault recorders share: the two
// time-outs, the busy state of a running operation, a cancel noted while no
// job runs, and the progress window messages.
#include "Comm/Connection.h"

#include <atomic>
#include <cstdint>

class CTelqConnection : public CConnection {
public:
    static constexpr uint32_t kShortTimeoutMs = 5000;
    static constexpr uint32_t kLongTimeoutMs = 10000;

    using CConnection::Init;
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    // 3 while an operation runs.
    uint32_t SetCallbackInfo(const WndMsgTp* wndMsg, std::atomic<uint32_t>* status) override;
    // A cancel that finds no job while an operation runs is noted; the
    // operation ends after its running telegram (0x10018).
    uint32_t CancelSyncJob() override;

    // `shortMs`: the device time-out; `longMs`: the long operations' time-out.
    void SetTimeouts(uint32_t shortMs, uint32_t longMs);
    uint32_t GetLongTimeout() const { return m_LongTimeoutMs.load(); }

protected:
    CTelqConnection();
    void Post(const WndMsgTp& wnd, uintptr_t wParam, intptr_t lParam);

    std::atomic<uint32_t> m_LongTimeoutMs{kLongTimeoutMs};
    bool m_Busy = false;
    bool m_CancelRequested = false;
    std::atomic<uint32_t>* m_pStatusWord = nullptr;
};
