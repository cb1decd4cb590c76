#pragma once
// Small helpers shared by the comm tests.
#include "Comm/MsgTarget.h"

#include <mutex>
#include <vector>

namespace commtest {

// A message target that keeps what was posted.
class RecordingTarget : public comm::IMsgTarget {
public:
    struct Msg {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        std::lock_guard lock(mutex_);
        msgs_.push_back(Msg{message, wParam, lParam});
    }
    std::vector<Msg> Msgs() const
    {
        std::lock_guard lock(mutex_);
        return msgs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Msg> msgs_;
};

} // namespace commtest
