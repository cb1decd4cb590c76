#pragma once
// Hooks for tests of what blocks: a gate that holds a call until the test
// releases it, and the transparent protocol running a hook in its telegram
// building.
#include "Comm/Protocol.h"
#include "platform/sys/Event.h"

#include <functional>
#include <utility>

namespace commtest {

// A call that blocks until the test releases it (at most 30 s); shared, as
// what blocks in it may outlive its owner on a faulty path.
struct Gate {
    sys::Event entered{true, false};
    sys::Event release{true, false};
    void Pass()
    {
        entered.Set();
        release.Wait(30000);
    }
};

// The transparent protocol whose telegram building runs `hook` first.
class HookProtocol : public CDummyProtocol {
public:
    explicit HookProtocol(std::function<void()> hook) : hook_(std::move(hook)) {}
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength, unsigned char* out,
                      uint32_t outSize, uint32_t& tgLength, uint64_t* context) override
    {
        hook_();
        return CDummyProtocol::CreateTg(address, request, requestLength, out, outSize, tgLength, context);
    }

private:
    std::function<void()> hook_;
};

} // namespace commtest
