/*
 * Holds what the configuration frame needs from its surroundings: the target of its commands, the
 * factory of its window, and the rule for placing a page on the placeholder. Target and factory
 * are shared by the whole process, one as an atomic pointer, the other behind a mutex. Without a
 * factory the window is a MemoryFrameWindow.
 */
#include "Tamro32/cfg/FrameWindow.h"

#include "Tamro32/cfg/MemoryFrameWindow.h"

#include <atomic>
#include <mutex>

namespace tamro {

namespace {

std::atomic<CommandTarget*> g_target{nullptr};

struct Factory {
    std::mutex mutex;
    FrameWindowFactory make;
};

Factory& TheFactory()
{
    static Factory f;
    return f;
}

// One axis: centred when smaller, else one pixel inside each edge.
void Place(int pLow, int pHigh, int& dLow, int& dHigh)
{
    const int p = pHigh - pLow, d = dHigh - dLow;
    // Halving rounds down: a 31 pixel page in 0 to 100 gets margin 34 and becomes 34 to 66, one
    // pixel wider.
    if (d < p) {
        const int margin = (p - d) / 2;
        dLow = pLow + margin;
        dHigh = pHigh - margin;
    } else {
        dLow = pLow + 1;
        dHigh = pHigh - 1;
    }
}

} // namespace

// Returns the previous target so that the caller can put it back.
CommandTarget* SetCfgCommandTarget(CommandTarget* target)
{
    return g_target.exchange(target);
}

CommandTarget* GetCfgCommandTarget()
{
    return g_target.load();
}

void SetFrameWindowFactory(FrameWindowFactory factory)
{
    Factory& f = TheFactory();
    std::lock_guard lock(f.mutex);
    f.make = std::move(factory);
}

std::unique_ptr<FrameWindow> MakeFrameWindow()
{
    FrameWindowFactory make;
    {
        // The factory is copied under the lock but called outside it, so it may itself call
        // SetFrameWindowFactory without a deadlock.
        Factory& f = TheFactory();
        std::lock_guard lock(f.mutex);
        make = f.make;
    }
    if (make)
        return make();
    return std::make_unique<MemoryFrameWindow>();
}

CfgRect PlacePage(const CfgRect& placeholder, const CfgRect& page)
{
    CfgRect d = page;
    Place(placeholder.left, placeholder.right, d.left, d.right);
    Place(placeholder.top, placeholder.bottom, d.top, d.bottom);
    return d;
}

} // namespace tamro
