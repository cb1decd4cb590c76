#pragma once
// The connection manager: makes and lists every connection configuration of
// the process. The communication layer installs its manager (the kinds, the
// connection dialog); until then the process has a manager that knows only
// the configuration without connection.
#include "KorQDev/comm/ConnectionCfg.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKorQDevConnectionmanager {
public:
    CKorQDevConnectionmanager() = default;
    virtual ~CKorQDevConnectionmanager();
    CKorQDevConnectionmanager(const CKorQDevConnectionmanager&) = delete;
    CKorQDevConnectionmanager& operator=(const CKorQDevConnectionmanager&) = delete;

    // The installed manager, else the process's own (made on first use).
    static CKorQDevConnectionmanager& Instance();
    // Not owned; null restores the process's own.
    static void SetInstance(CKorQDevConnectionmanager* manager);

    // A new configuration without connection, listed.
    CConnectionCfg* AddConnectionCfg();
    // The kind that "Connection" of section "KorPCConnection" names (the
    // class name or its number), its keys read from the file; an unknown
    // or unmade kind gives AddConnectionCfg(). Never null.
    CConnectionCfg* AddConnectionCfg(const std::string& path);
    // Serial <-> fixed serial, taking over the settings; the old one is
    // deleted. Null for any other kind (nothing changes). Here: null.
    virtual CConnectionCfg* ChangeConnectionCfg(CConnectionCfg* cfg);
    // The connection dialog; the configuration to use afterwards. Here: `cfg`.
    virtual CConnectionCfg* Configure(CConnectionCfg* cfg, int fullParameterisation, int profibus);
    // 0 when listed (removed and deleted), else 2 (nothing deleted).
    int DeleteConnectionCfg(CConnectionCfg* cfg);
    bool IsListed(const CConnectionCfg* cfg) const;
    size_t GetCount() const;

protected:
    // A new configuration of that kind; null when this manager makes none.
    virtual std::unique_ptr<CConnectionCfg> MakeConnectionCfg(kordev::ConnectionKind kind);
    // Lists the configuration; gives it.
    CConnectionCfg* Append(std::unique_ptr<CConnectionCfg> cfg);

private:
    mutable std::mutex m_Lock;
    std::vector<std::unique_ptr<CConnectionCfg>> m_Cfgs;
};
