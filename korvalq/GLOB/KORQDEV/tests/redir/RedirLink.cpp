/*
 * Puts a device on a redirector configuration to loopback for the tests, and moves text in and out
 * of memory buffers. SetUp installs the fixture's manager and message seam before the status
 * window is created, and TearDown undoes this in reverse, with the device first.
 */
#include "redir/RedirLink.h"

#include "Tamro32/status/StatusWnd.h"

namespace kortest {

void RedirLinkTest::SetUp()
{
    CKorQDevConnectionmanager::SetInstance(&manager);
    tamro::SetMessageSeam(&messages);
    StatusWnd::Instance()->Create(&parent);
}

void RedirLinkTest::TearDown()
{
    device.reset();
    TvSingleton::Delete(StatusWnd::RuntimeClass());
    TvSingleton::Delete(TvStatusDialog::RuntimeClass());
    tamro::SetMessageSeam(nullptr);
    CKorQDevConnectionmanager::SetInstance(nullptr);
}

KorDevice& RedirLinkTest::MakeDevice(int id)
{
    device = std::make_unique<KorDevice>();
    auto* cfg = manager.Add<CReDirConnectionCfg>();
    cfg->SetIPAddress("127.0.0.1");
    cfg->SetDeviceID(id);
    // Chosen before ConfigureConnection, so that the manager's Configure hands back this
    // configuration without a dialog.
    manager.chosen = cfg;
    device->ConfigureConnection(0, 0);
    return *device;
}

std::string TextOf(const CGlbMem& buffer)
{
    return {reinterpret_cast<const char*>(buffer.GetPtr()), buffer.GetSize()};
}

void SetText(CGlbMem& buffer, const std::string& text)
{
    buffer.Recycle();
    buffer.AddTail(static_cast<unsigned long>(text.size()), text.data());
}

} // namespace kortest
