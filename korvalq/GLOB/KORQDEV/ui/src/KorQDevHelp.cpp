#include "KorQDev/ui/KorQDevHelp.h"

#include "KorQDev/KorQDev.h"

#include "platform/ui/UiService.h"

#include <QCoreApplication>

// Shows help from the library's own file, then restores the previous help file name; without an
// application object it does nothing.
void CKorQDevHelp::WinHelp(unsigned long data, unsigned command)
{
    if (!QCoreApplication::instance())
        return;
    const std::string kept = ui::GetHelpFile();
    ui::SetHelpFile(kordev::HelpFileName());
    ui::WinHelp(data, command);
    ui::SetHelpFile(kept);
}
