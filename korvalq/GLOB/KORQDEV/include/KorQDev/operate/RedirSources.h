#pragma once
// The identification text and the status file of a device behind the
// communication server: software-device jobs 14 and 20 through the
// redirector command interface, for the dialogs 10131 and 144.
#include "KorQDev/operate/DeviceStateDlg.h"
#include "KorQDev/operate/IdentificationDlg.h"

class CReDirCommCmdInterface;

namespace kordev {

class RedirIdentificationSource final : public IdentificationSource {
public:
    explicit RedirIdentificationSource(CReDirCommCmdInterface& commands) : m_Commands(commands) {}
    // A non-zero result field of the answer is the read's code.
    uint32_t ReadIdentification(std::string& text) override;

private:
    CReDirCommCmdInterface& m_Commands;
};

// No progress window: the server fetches the file.
class RedirDeviceStatusSource final : public DeviceStatusSource {
public:
    explicit RedirDeviceStatusSource(CReDirCommCmdInterface& commands) : m_Commands(commands) {}
    uint32_t ReadDeviceStatus(std::string& bytes, bool progress) override;

private:
    CReDirCommCmdInterface& m_Commands;
};

} // namespace kordev
