#include "KorQDev/command/CommandProgress.h"

#include <atomic>

namespace kordev {

namespace {
std::atomic<CommandProgressMaker*> g_maker{nullptr};
} // namespace

void SetCommandProgressMaker(CommandProgressMaker* maker) { g_maker.store(maker); }

CommandProgressMaker* GetCommandProgressMaker() { return g_maker.load(); }

std::unique_ptr<TransferProgress> MakeCommandProgress(bool flag, unsigned titleId, unsigned textId)
{
    CommandProgressMaker* maker = g_maker.load();
    if (flag || !maker)
        return nullptr;
    return maker->Make(titleId, textId);
}

std::unique_ptr<TransferProgress> MakeCommandWait(bool flag, unsigned titleId, unsigned textId)
{
    CommandProgressMaker* maker = g_maker.load();
    if (flag || !maker)
        return nullptr;
    return maker->MakeWithoutCancel(titleId, textId);
}

} // namespace kordev
