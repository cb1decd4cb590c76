/*
 * Opens a help topic through the installed user interface; without one, or for an id out of range,
 * nothing happens.
 */
#include "Varnis/VarnisHelp.h"

#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"

void CVarnisHelp::OnHelp(EVarnisHelpID id)
{
    if (id < eHelp0 || id > eHelp2)
        return;
    const unsigned long context = 0x21775 + static_cast<unsigned long>(id);
    if (IVarnisMessageUi* ui = GetVarnisMessageUi())
        ui->ShowHelp(GetVarnisApp().HelpFile(), context);
}
