/*
 * Connects a device under test to the simulated one over a pty and reports what passed between
 * them. SetUp starts the line and installs the process-wide manager, message seam and status
 * window; MakeDevice then stores the password and configures the link, and TearDown removes it all
 * again. Requests() empties the simulator's record, so each call covers the time since the one
 * before.
 */
#include "command/CommandLink.h"

#include "KorQDev/command/CommCmdTp.h"
#include "KorQDev/conn/DefaultPassword.h"

#include "Tamro32/status/StatusWnd.h"
#include "platform/sys/Settings.h"

#include <filesystem>

namespace kortest {

using kordev::ConnectionKind;

void CommandLink::SetUp()
{
    // Comes first, so that no settings are read from or written to the real machine.
    settings = std::make_unique<testsupport::ScopedEnv>(sys::kMachineSettingsEnv, (dir / "settings").c_str());
    ASSERT_EQ(server.StartPty(path), 0);
    CKorQDevConnectionmanager::SetInstance(&manager);
    tamro::SetMessageSeam(&messages);
    StatusWnd::Instance()->Create(StatusParent());
}

void CommandLink::TearDown()
{
    // Worked out while the device still exists, as the next line destroys it.
    const bool dressed = device && m_pSerial && device->GetConnectionCfg() != m_pSerial;
    device.reset();
    // A serial link dressed as another kind is the test's, not the device's.
    if (dressed)
        manager.DeleteConnectionCfg(m_pSerial);
    TvSingleton::Delete(StatusWnd::RuntimeClass());
    TvSingleton::Delete(TvStatusDialog::RuntimeClass());
    tamro::SetMessageSeam(nullptr);
    CKorQDevConnectionmanager::SetInstance(nullptr);
    server.Stop();
}

KorDevice& CommandLink::MakeDevice(ConnectionKind kind, const std::string& password, XCfgManager* pages)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kordev::kDevSettingsKey);
    // The settings directory is new for the test, so the file's folder may not exist yet.
    std::filesystem::create_directories(std::filesystem::path(key->Location().file).parent_path());
    // Stored before the device is made, so that the device can find it.
    EXPECT_TRUE(key->SetSecret(kordev::kDefaultPasswordValue, password));
    device = std::make_unique<KorDevice>(pages);

    CSerialConnectionCfg* serial = nullptr;
    if (kind == ConnectionKind::FixedSerial) {
        auto* fixed = manager.Add<CFixedSerialConnectionCfg>();
        fixed->SetPortName(path);
        fixed->SetAddress(1);
        manager.chosen = fixed;
    } else if (kind != ConnectionKind::None) {
        serial = manager.Add<CSerialConnectionCfg>();
        serial->SetPortName(path);
        serial->SetAddress(1);
        manager.chosen = serial;
    }
    // The wrapper becomes the chosen configuration, but the serial one inside still does the work
    // and must outlive its use.
    if (kind == ConnectionKind::Modem)
        manager.chosen = manager.Take(std::make_unique<SerialAs<ConnectionKind::Modem>>(serial));
    else if (kind == ConnectionKind::Profibus)
        manager.chosen = manager.Take(std::make_unique<SerialAs<ConnectionKind::Profibus>>(serial));
    // Null for FixedSerial and None, so SerialCfg() must not be dereferenced with those kinds.
    m_pSerial = serial;
    if (kind != ConnectionKind::None)
        device->ConfigureConnection(0, 0);
    return *device;
}

int CommandLink::Opened()
{
    const std::string text = TvStatusDialog::Instance()->Window()->GetText();
    int n = 0;
    for (size_t at = text.find("aufgebaut"); at != std::string::npos; at = text.find("aufgebaut", at + 1))
        ++n;
    return n;
}

std::vector<std::string> CommandLink::Requests()
{
    std::vector<std::string> got = sim.Received();
    sim.ClearReceived();
    // An empty batch does not count as the first job; the check waits for the first one with
    // content.
    if (!m_ResyncSeen && !got.empty()) {
        m_ResyncSeen = true;
        // One whose answer the job's own cannot look like.
        const bool resync = got.front() == "G00000" || got.front() == "E00000";
        EXPECT_TRUE(resync) << "the line's first job resynchronises, not with " << got.front();
        if (resync)
            got.erase(got.begin());
    }
    return got;
}

void CommandLink::FirstJobDone()
{
    CGlbMem buffer;
    ASSERT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u);
    Requests();
}

void SetText(CGlbMem& buffer, const std::string& text)
{
    // Emptied first because AddTail appends.
    buffer.SetSize(0);
    buffer.AddTail(static_cast<unsigned long>(text.size()), text.data());
}

std::string TextOf(const CGlbMem& buffer)
{
    return {reinterpret_cast<const char*>(buffer.GetPtr()), buffer.GetSize()};
}

} // namespace kortest
