/*
 * Makes the configuration object for each connection kind and turns a listed serial configuration
 * into a fixed serial one or back. Kinds not known here go to the base class.
 */
#include "KorQDev/config/KorQDevLinkManager.h"

#include "KorQDev/config/ModemConnectionCfg.h"
#include "KorQDev/config/PBConnectionCfg.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/SerialConnectionCfg.h"

namespace {

// Carries over exactly these five settings; whatever else the target type has keeps its default.
template <class To, class From>
std::unique_ptr<CConnectionCfg> Changed(const From& from)
{
    auto to = std::make_unique<To>();
    to->SetAddress(from.GetAddress());
    to->SetPortNr(from.GetPortNr());
    to->SetPortName(from.GetPortName());
    to->SetBaudRate(from.GetBaudRate());
    to->SetOutputCopiedToInput(from.GetOutputCopiedToInput());
    return to;
}

} // namespace

std::unique_ptr<CConnectionCfg> CKorQDevLinkManager::MakeConnectionCfg(kordev::ConnectionKind kind)
{
    switch (kind) {
    case kordev::ConnectionKind::Serial: return std::make_unique<CSerialConnectionCfg>();
    case kordev::ConnectionKind::FixedSerial: return std::make_unique<CFixedSerialConnectionCfg>();
    case kordev::ConnectionKind::Profibus: return std::make_unique<CPBConnectionCfg>();
    case kordev::ConnectionKind::Modem: return std::make_unique<CModemConnectionCfg>();
    case kordev::ConnectionKind::Redirector: return std::make_unique<CReDirConnectionCfg>();
    default: return CKorQDevConnectionmanager::MakeConnectionCfg(kind);
    }
}

// Null means that nothing changed: the configuration is null, not in the list or of another kind.
// On success `cfg` is deleted, so callers must drop that pointer and go on with the returned one.
CConnectionCfg* CKorQDevLinkManager::ChangeConnectionCfg(CConnectionCfg* cfg)
{
    if (!cfg || !IsListed(cfg))
        return nullptr;
    std::unique_ptr<CConnectionCfg> changed;
    if (auto* serial = dynamic_cast<CSerialConnectionCfg*>(cfg))
        changed = Changed<CFixedSerialConnectionCfg>(*serial);
    else if (auto* fixed = dynamic_cast<CFixedSerialConnectionCfg*>(cfg))
        changed = Changed<CSerialConnectionCfg>(*fixed);
    else
        return nullptr;
    // The settings are already copied, so the old configuration can go once its successor is in
    // the list.
    CConnectionCfg* given = Append(std::move(changed));
    DeleteConnectionCfg(cfg);
    return given;
}
