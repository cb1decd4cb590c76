#pragma once
// A device on a redirector configuration whose LAN link reaches a test's
// server on loopback: the manager makes every TCP port on that server's
// port number and records the names it was asked for.
#include "KorQDev/command/ReDirCommCmdInterface.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/MemoryPageControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kortest {

// Makes every TCP port on `serverPort` of loopback and records the names it
// was asked for.
class RedirPortManager : public CKorQDevLinkManager {
public:
    std::vector<std::string> Names() const
    {
        std::lock_guard lock(m_NamesLock);
        return m_Names;
    }
    unsigned short serverPort = 0;

protected:
    bool CreateNewPort(const std::string& name, PortTypTp type, PortInfoTp& record, bool silent) override
    {
        {
            std::lock_guard lock(m_NamesLock);
            m_Names.push_back(name);
        }
        if (type != PortTcp)
            return CKorQDevLinkManager::CreateNewPort(name, type, record, silent);
        return CKorQDevLinkManager::CreateNewPort("Service=" + std::to_string(serverPort), type, record, silent);
    }

private:
    mutable std::mutex m_NamesLock;
    std::vector<std::string> m_Names;
};

// Its Configure hands over `chosen` without a dialog.
class RedirLinkManager : public RedirPortManager {
public:
    template <class T>
    T* Add()
    {
        return static_cast<T*>(Append(MakeConnectionCfg(T::kKind)));
    }
    CConnectionCfg* Configure(CConnectionCfg* cfg, int, int) override
    {
        if (cfg != chosen)
            DeleteConnectionCfg(cfg);
        return chosen;
    }
    CConnectionCfg* chosen = nullptr;
};

class RedirLinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device on a LAN redirector configuration to 127.0.0.1, device `id`.
    KorDevice& MakeDevice(int id = 7);
    CReDirCommCmdInterface& Cmd() { return static_cast<CReDirCommCmdInterface&>(*device->GetCommCmdInterface()); }
    CReDirConnectionCfg& Cfg() { return static_cast<CReDirConnectionCfg&>(*device->GetConnectionCfg()); }

    RedirLinkManager manager;
    tamro::RecordingMessageSeam messages;
    std::unique_ptr<KorDevice> device;
    int parent = 0;
};

std::string TextOf(const CGlbMem& buffer);
void SetText(CGlbMem& buffer, const std::string& text);

} // namespace kortest
