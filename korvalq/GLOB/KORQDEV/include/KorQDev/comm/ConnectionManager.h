#pragma once
// The connection manager: makes and lists every connection configuration of
// the process. The communication layer installs its manager (the kinds, the
// connection dialog); until then the process has a manager that knows only
// the configuration without connection.
#include "KorQDev/comm/ConnectionCfg.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPort;

class CKorQDevConnectionmanager {
public:
    CKorQDevConnectionmanager();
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
    // The connection dialog with `cfg` as the current configuration (its
    // connection is removed first); the flags stay for IsValidCfgClass. On
    // OK the chosen configuration, listed in place of `cfg` when it is
    // another one; on Cancel `cfg`.
    virtual CConnectionCfg* Configure(CConnectionCfg* cfg, int fullParameterisation, int profibus);
    // Whether the last dialog of Configure ended with OK.
    bool LastConfigureAccepted() const { return m_bConfigureAccepted; }
    // Whether the dialog offers a new configuration of `kind` beside
    // `current` (none allowed): never the current one's kind; always no
    // connection; in full parameterisation only fixed serial besides;
    // otherwise serial, modem and, by the PROFIBUS flag, PROFIBUS or the
    // redirector.
    bool IsValidCfgClass(const CConnectionCfg* current, kordev::ConnectionKind kind) const;
    // A new configuration of that kind with its defaults, not listed; null
    // when this manager makes none.
    std::unique_ptr<CConnectionCfg> NewConnectionCfg(kordev::ConnectionKind kind) { return MakeConnectionCfg(kind); }
    // 0 when listed (removed and deleted), else 2 (nothing deleted).
    int DeleteConnectionCfg(CConnectionCfg* cfg);
    bool IsListed(const CConnectionCfg* cfg) const;
    size_t GetCount() const;

    // The kinds of port GetPort makes.
    enum PortTypTp { PortProfibus = 1, PortSerial = 2, PortModem = 3, PortNone = 4, PortTcp = 5 };
    // One shared port: the port, its users, the device slaves of a board.
    struct PortInfoTp {
        PortInfoTp();
        ~PortInfoTp();
        PortInfoTp(PortInfoTp&&) noexcept;
        PortInfoTp& operator=(PortInfoTp&&) noexcept;
        std::unique_ptr<CPort> port;
        uint32_t useCount = 0;
        std::vector<uint8_t> slaves;
    };
    // The port of that name (case counts), made on first use (a box with the
    // error unless `silent`); each call needs a ReleasePort. Null when the
    // port cannot be made.
    CPort* GetPort(const std::string& name, PortTypTp type, bool silent);
    // The last release deletes the port; an unknown name does nothing.
    void ReleasePort(const std::string& name);
    // Users of the port of that name; 0 when there is none.
    uint32_t GetUseCount(const std::string& name) const;
    // The device slaves found on the board the name gives.
    std::vector<uint8_t> GetSlaves(const std::string& name) const;

protected:
    // Makes the port of the type into `record`; false (no port) on failure,
    // with a box unless `silent`.
    virtual bool CreateNewPort(const std::string& name, PortTypTp type, PortInfoTp& record, bool silent);

    // A new configuration of that kind; null when this manager makes none.
    virtual std::unique_ptr<CConnectionCfg> MakeConnectionCfg(kordev::ConnectionKind kind);
    // Lists the configuration; gives it.
    CConnectionCfg* Append(std::unique_ptr<CConnectionCfg> cfg);

private:
    int m_nFullParameterisation = 0;
    int m_nProfibus = 0;
    bool m_bConfigureAccepted = false;
    mutable std::mutex m_Lock;
    std::vector<std::unique_ptr<CConnectionCfg>> m_Cfgs;
    // The port map; ports are made and deleted outside the lock.
    mutable std::mutex m_PortLock;
    std::map<std::string, std::unique_ptr<PortInfoTp>> m_Ports;
};
