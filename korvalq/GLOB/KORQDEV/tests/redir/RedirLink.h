#pragma once
// A device on a redirector configuration whose LAN link reaches a test's
// server on loopback: the manager makes every TCP port on that server's
// port number and records the names it was asked for.
#include "KorQDev/command/ReDirCommCmdInterface.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"
#include "kortest/ChoosingLinkManager.h"

#include "Tamro32/cfg/MemoryPageControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kortest {

// Also keeps the names the ports were asked for.
class RedirLinkManager : public ChoosingLinkManager {
public:
    std::vector<std::string> Names() const
    {
        std::lock_guard lock(m_NamesLock);
        return m_Names;
    }

protected:
    bool CreateNewPort(const std::string& name, PortTypTp type, PortInfoTp& record, bool silent) override
    {
        {
            std::lock_guard lock(m_NamesLock);
            m_Names.push_back(name);
        }
        return ChoosingLinkManager::CreateNewPort(name, type, record, silent);
    }

private:
    mutable std::mutex m_NamesLock;
    std::vector<std::string> m_Names;
};

// The same with the real connection dialog.
class RedirPortManager : public RedirLinkManager {
public:
    RedirPortManager() { showDialog = true; }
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
