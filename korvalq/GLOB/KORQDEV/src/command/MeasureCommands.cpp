// Commands 11 and 12: open, log on, the dialog on the open link, log off.
#include "KorQDev/command/MeasureDialogs.h"

#include "command/CommandFrame.h"

#include "KorQDev/device/KorDevice.h"

#include <atomic>

namespace kordev {

namespace {

std::atomic<MeasureDialogs*> g_dialogs{nullptr};

// The dialog's end is not looked at.
uint32_t RunDialog(CCommCmdInterface& cmd, bool flag, void (MeasureDialogs::*show)(KorDevice&))
{
    if (const uint32_t result = OpenAndLogon(cmd, flag))
        return result;
    if (MeasureDialogs* dialogs = g_dialogs.load())
        (dialogs->*show)(*cmd.GetDevice());
    cmd.Logoff(flag);
    return 0;
}

} // namespace

void SetMeasureDialogs(MeasureDialogs* dialogs) { g_dialogs.store(dialogs); }
MeasureDialogs* GetMeasureDialogs() { return g_dialogs.load(); }

} // namespace kordev

uint32_t CCommCmdInterface::ShowMeasuredValues(bool flag)
{
    return kordev::RunDialog(*this, flag, &kordev::MeasureDialogs::ShowMeasuredValues);
}

uint32_t CCommCmdInterface::Calibrate(bool flag)
{
    return kordev::RunDialog(*this, flag, &kordev::MeasureDialogs::Calibrate);
}
