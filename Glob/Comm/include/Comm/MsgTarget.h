#pragma once
// Where jobs report progress and completion: a message posted to a target
// in place of a window message.
#include <cstdint>

namespace comm {

class IMsgTarget {
public:
    virtual ~IMsgTarget() = default;
    // Queues the message and returns at once; it must never block and must
    // not call back into the communication library (it may be called while
    // the library holds its locks).
    virtual void post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

} // namespace comm

// A target and a message number; no target or message 0 means none.
struct WndMsgTp {
    comm::IMsgTarget* m_pTarget = nullptr;
    uint32_t m_Msg = 0;

    bool IsSet() const { return m_pTarget != nullptr && m_Msg != 0; }
};
