#pragma once
// The progress window of a file command: made modal over the main window
// with the command's title and text (string ids), a Cancel button labelled
// 18993; gone when the object is destroyed. Core code without Qt; the user
// interface installs its maker, tests a fake. Without a maker a command
// shows nothing.
#include "KorQDev/connection/TransferProgress.h"

#include <memory>

namespace kordev {

class CommandProgressMaker {
public:
    virtual ~CommandProgressMaker() = default;
    virtual std::unique_ptr<TransferProgress> Make(unsigned titleId, unsigned textId) = 0;
    // The same window with its Cancel button hidden (a wait that cannot be
    // cut short). A maker without this form gives its usual window.
    virtual std::unique_ptr<TransferProgress> MakeWithoutCancel(unsigned titleId, unsigned textId)
    {
        return Make(titleId, textId);
    }
};

// Not owned; null: none.
void SetCommandProgressMaker(CommandProgressMaker* maker);
CommandProgressMaker* GetCommandProgressMaker();

// A window for the command, none with the unattended flag or without a maker.
std::unique_ptr<TransferProgress> MakeCommandProgress(bool flag, unsigned titleId, unsigned textId);
// The same without Cancel button.
std::unique_ptr<TransferProgress> MakeCommandWait(bool flag, unsigned titleId, unsigned textId);

// The wait after a restart (window: none or range 0..250): 250 waits of
// 500 ms, after the n-th the bar at n - 1, which lets the window handle its
// messages.
void WaitForRestart(TransferProgress* window);

} // namespace kordev
