/*
 * Supplies the progress windows of the device commands through a replaceable maker held in one
 * atomic pointer. A set flag or an absent maker gives an empty pointer, so callers must cope with
 * having no progress object.
 */
#include "KorQDev/command/CommandProgress.h"

#include <atomic>

namespace kordev {

namespace {
std::atomic<CommandProgressMaker*> g_maker{nullptr};
} // namespace

void SetCommandProgressMaker(CommandProgressMaker* maker) { g_maker.store(maker); }

CommandProgressMaker* GetCommandProgressMaker() { return g_maker.load(); }

namespace {
using MakeForm = std::unique_ptr<TransferProgress> (CommandProgressMaker::*)(unsigned, unsigned);

std::unique_ptr<TransferProgress> MakeWith(MakeForm form, bool flag, unsigned titleId, unsigned textId)
{
    // Loaded once, so the pointer tested is also the one called, even if another thread swaps the
    // maker in between.
    CommandProgressMaker* maker = g_maker.load();
    if (flag || !maker)
        return nullptr;
    return (maker->*form)(titleId, textId);
}
} // namespace

std::unique_ptr<TransferProgress> MakeCommandProgress(bool flag, unsigned titleId, unsigned textId)
{
    return MakeWith(&CommandProgressMaker::Make, flag, titleId, textId);
}

std::unique_ptr<TransferProgress> MakeCommandWait(bool flag, unsigned titleId, unsigned textId)
{
    return MakeWith(&CommandProgressMaker::MakeWithoutCancel, flag, titleId, textId);
}

} // namespace kordev
