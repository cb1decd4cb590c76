// Commands 13 and 15: the address dialog, and the firmware dialog on the
// open, logged-on link.
#include "command/CommandFrame.h"

#include "KorQDev/device/KorDevice.h"
#include "KorQDev/operate/FirmwareAddressDialogs.h"

using namespace kordev;

uint32_t CCommCmdInterface::SetProfibusAddress(bool)
{
    // The dialog opens and logs on itself for every send.
    RunAddressDialog(*m_pDevice);
    return 0;
}

uint32_t CCommCmdInterface::SendFirmware(bool flag, CGlbMem*)
{
    if (uint32_t result = OpenAndLogon(*this, flag))
        return result;
    m_pDevice->SendFirmware();
    Logoff(flag);
    return 0;
}
