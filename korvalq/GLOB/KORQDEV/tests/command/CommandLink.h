#pragma once
// A device whose connection configuration reaches the simulated device over
// a pty: serial, fixed serial, or a serial link dressed as another kind
// (modem, PROFIBUS) to run that kind's command table. Its password comes
// from the test's own machine settings; boxes are recorded.
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"
#include "kortest/ChoosingLinkManager.h"

#include "Comm/Port.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorQStatus.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kortest {

// A listed serial configuration serving as the kind K.
template <kordev::ConnectionKind K>
class SerialAs : public CConnectionCfgOfKind<K> {
public:
    explicit SerialAs(CSerialConnectionCfg* inner) : m_pInner(inner) {}
    uint32_t Open(bool silent) override { return m_pInner->Open(silent); }
    uint32_t Close(bool silent) override { return m_pInner->Close(silent); }
    void Import(const std::string&) override {}
    int Export(const std::string&) override { return 1; }
    CKorQDevConnection* GetConnection(bool create) override { return m_pInner->GetConnection(create); }
    std::string GetDescription() override { return m_pInner->GetDescription(); }
    std::string GetPortKey() override { return m_pInner->GetPortKey(); }
    void RemoveConnection() override { m_pInner->RemoveConnection(); }
    void GetPrintLines(LinePrinter*) override {}
    uint32_t TransferData(void*, const GUID&, bool, bool) override { return kordev::kNotSupported; }
    void CancelDataTransfer() override {}
    void ResetCancelFlag() override {}

private:
    CSerialConnectionCfg* m_pInner;
};

class CommandLink : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The device with the password, on a configuration of that kind; its
    // pages open in frames of `pages` (none without).
    KorDevice& MakeDevice(kordev::ConnectionKind kind, const std::string& password = "abc",
                          XCfgManager* pages = nullptr);
    CSerialConnectionCfg* SerialCfg() const { return m_pSerial; }
    // The request objects the device got since the last call. The line's
    // first job opens with the resync ("G00000", or "E00000" before an
    // identification), checked here once and left out; a later one is among
    // them.
    std::vector<std::string> Requests();
    // The line's first job done, resync and all: one identification read
    // (a logon and a logoff), its requests dropped. What a test sets up
    // next for "G00000" or the next answers meets its own requests only.
    void FirstJobDone();
    // How often the configuration opened the link (its status lines).
    static int Opened();
    CCommCmdInterface& Cmd() { return *device->GetCommCmdInterface(); }
    // The window the status window is made in (a widget once Qt shows it).
    virtual void* StatusParent() { return &parent; }

    devsim::Device sim{1};
    devsim::Simulator server{sim};
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::ScopedEnv> settings;
    std::string path;
    kortest::ChoosingLinkManager manager;
    tamro::RecordingMessageSeam messages;
    std::unique_ptr<KorDevice> device;
    int parent = 0;

private:
    CSerialConnectionCfg* m_pSerial = nullptr;
    bool m_ResyncSeen = false;
};

// `text` as the buffer's whole content.
void SetText(CGlbMem& buffer, const std::string& text);
std::string TextOf(const CGlbMem& buffer);

} // namespace kortest
