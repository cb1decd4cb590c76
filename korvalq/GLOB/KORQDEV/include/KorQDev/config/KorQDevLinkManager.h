#pragma once
// The connection manager of the device communication: it makes the kinds of
// connection configuration (none, serial, fixed serial, modem, PROFIBUS) and turns a serial
// configuration into a fixed serial one and back. The program installs it
// with CKorQDevConnectionmanager::SetInstance.
#include "KorQDev/comm/ConnectionManager.h"

class CKorQDevLinkManager : public CKorQDevConnectionmanager {
public:
    // Serial <-> fixed serial: a new listed one with the address, port
    // number, port name, baud rate and echo flag of `cfg`, which is deleted.
    // Null (nothing changes) for another kind or an unlisted `cfg`.
    CConnectionCfg* ChangeConnectionCfg(CConnectionCfg* cfg) override;

protected:
    std::unique_ptr<CConnectionCfg> MakeConnectionCfg(kordev::ConnectionKind kind) override;
};
