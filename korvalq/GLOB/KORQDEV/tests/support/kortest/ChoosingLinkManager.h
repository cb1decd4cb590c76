#pragma once
// A link manager for tests and benchmarks: its connection dialog gives the
// configuration chosen beforehand (deleting the one it replaces) unless the
// real dialog is asked for, and its TCP ports, when a server port is set,
// reach that port on this machine.
#include "KorQDev/config/KorQDevLinkManager.h"

#include <memory>
#include <string>

namespace kortest {

class ChoosingLinkManager : public CKorQDevLinkManager {
public:
    // A new listed configuration of that kind.
    template <class T>
    T* Add()
    {
        return static_cast<T*>(Append(MakeConnectionCfg(T::kKind)));
    }
    CConnectionCfg* Take(std::unique_ptr<CConnectionCfg> cfg) { return Append(std::move(cfg)); }
    CConnectionCfg* Configure(CConnectionCfg* cfg, int full, int profibus) override
    {
        if (showDialog)
            return CKorQDevLinkManager::Configure(cfg, full, profibus);
        if (cfg != chosen)
            DeleteConnectionCfg(cfg);
        return chosen;
    }
    CConnectionCfg* chosen = nullptr;
    bool showDialog = false;
    // The local server's port for TCP links (0: the names as given).
    unsigned short serverPort = 0;

protected:
    bool CreateNewPort(const std::string& name, PortTypTp type, PortInfoTp& record, bool silent) override
    {
        const bool toServer = type == PortTcp && serverPort != 0;
        return CKorQDevLinkManager::CreateNewPort(toServer ? "Service=" + std::to_string(serverPort) : name, type,
                                                  record, silent);
    }
};

} // namespace kortest
