/*
 * Builds a device with its tree of named components and joins it to a connection configuration and
 * a command interface. The constructor gets a configuration first, since its kind decides which
 * command interface is made, and then builds the tree. Later changes of configuration go through
 * SetConnectionCfg, so that the interface is remade to match. Most other methods forward to the
 * configuration, the interface or a component looked up by its loaded name, and give a neutral
 * answer when that is missing.
 */
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/container/KorQContainer.h"
#include "KorQDev/device/KorCfgDevice.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"

#include "device/DeviceInternals.h"

#include "platform/sys/Clock.h"

#include <mutex>

namespace kordev {

namespace {
std::mutex g_hookLock;
SendFirmwareHook g_sendFirmware;

} // namespace

// Replaces the hook under the lock; with an empty one SendFirmware does nothing.
void SetSendFirmwareHook(SendFirmwareHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_sendFirmware = std::move(hook);
}

} // namespace kordev

namespace {
// A component named by a string, added to `parent`; the new component.
template <class T>
T* AddNamed(TvCfgCtr& parent, XCfgManager* manager, const std::string& name)
{
    auto child = std::make_unique<T>(manager);
    child->SetName(name);
    // Taken before the move, since the parent owns the child after Add.
    T* given = child.get();
    parent.Add(std::move(child));
    return given;
}
} // namespace

std::unique_ptr<tamro::TvChannel> fnCreateChannel(tamro::TvQuantity* quantity, tamro::TvRange range,
                                                  tamro::SChannelIDNetworkType& id)
{
    return std::make_unique<tamro::TvChannel>(quantity, range, id, nullptr);
}

KorDevice::KorDevice(XCfgManager* manager) : TvDevice(manager)
{
    kordev::EnsureStarted();
    m_TransferInfo.Start = kordev::CurrentUtc();
    // One minute, the same as the default when a device file has no Interval.
    m_TransferInfo.Interval = CPQMSecTimeSpan(60, 0);
    // Must come before MakeCommCmdInterface, which makes nothing without a configuration.
    m_pConnectionCfg = CKorQDevConnectionmanager::Instance().AddConnectionCfg();
    MakeCommCmdInterface();
    m_strPassword = kordev::DefaultDevicePassword();
    m_fnCreateChannel = fnCreateChannel;
    m_pStatusPublisher = std::make_unique<KorQStatusPublisher>(this);
    SetName(kordev::LoadString(kordev::kDeviceNameId));
    BuildTree();
    Initialize();
}

void KorDevice::BuildTree()
{
    using kordev::LoadString;
    XCfgManager* manager = GetManager();
    auto* basics = AddNamed<KorQContainer>(*this, manager, LoadString(kordev::kBasicContainerNameId));
    AddNamed<KorDevConnection>(*basics, manager, LoadString(kordev::kDevConnectionNameId));
    AddNamed<KorPrConnection>(*basics, manager, LoadString(kordev::kNetworkNameId));
    // FindParts puts together the same text, name, space and number, to find the outputs again; a
    // change here must be made there too.
    for (int number : {1, 2}) {
        auto* out = AddNamed<KorBinaryOutput>(*basics, manager,
                                              LoadString(kordev::kBinaryOutputNameId) + " " + std::to_string(number));
        out->SetNumber(number);
    }
    AddNamed<KorCommon>(*basics, manager, LoadString(kordev::kCommonNameId));

    auto* continuous = AddNamed<KorQContainer>(*this, manager, LoadString(kordev::kContinuousContainerNameId));
    // Names and indices are paired by position, so both tables must keep the same order and
    // length.
    for (size_t i = 0; i < std::size(kordev::kContinuousIndices); ++i) {
        auto* rec = AddNamed<KorContinuousRecording>(*continuous, manager,
                                                     LoadString(kordev::kContinuousRecordingNameIds[i]));
        rec->SetIndex(kordev::kContinuousIndices[i]);
    }
    AddNamed<KorWorkRecording>(*continuous, manager, LoadString(kordev::kWorkNameId))->SetIndex(15);

    auto* distortion = AddNamed<KorQContainer>(*this, manager, LoadString(kordev::kDistortionContainerNameId));
    AddDistortionRecordings(*distortion);
}

KorDevice::~KorDevice()
{
    ReleaseConnectionCfg();
    m_pCommCmd.reset();
    // The receivers are detached while the channels and the status publisher still exist.
    DetachReceivers();
    DeleteChannelList();
    m_pStatusPublisher.reset();
}

std::unique_ptr<TvCfgDataMgr> KorDevice::MakeCfgData() { return std::make_unique<KorCfgDevice>(this); }

void KorDevice::Configure(const std::string& title, int open)
{
    TvCfgCtr::Configure(title, open);
    // The settings may have changed, so the cached channels go and the next GetActiveChannelList
    // builds them anew. Channel pointers handed out before are invalid after this.
    DeleteChannelList();
}

double KorDevice::GetNominalVoltage()
{
    auto* net = dynamic_cast<KorPrConnection*>(kordev::FindComp(this, kordev::kNetworkNameId));
    return net ? net->GetNominalVoltage() : 0.0;
}

int KorDevice::GetNominalFrequency()
{
    auto* net = dynamic_cast<KorPrConnection*>(kordev::FindComp(this, kordev::kNetworkNameId));
    if (!net)
        return 0;
    // The network component holds a code, not hertz: 1 gives 50 and 2 gives 60. Any other code
    // gives 0, as does a missing network, so callers must be ready for 0 before dividing.
    switch (net->GetFrequency()) {
    case 1: return 50;
    case 2: return 60;
    default: return 0;
    }
}

// Commands.

bool KorDevice::CanExecuteCommand(CommCmdTp command)
{
    return m_pCommCmd && m_pCommCmd->IsCommandSupported(command);
}

uint32_t KorDevice::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    return m_pCommCmd ? m_pCommCmd->ExecuteCommand(command, flag, buffer) : kordev::kNotSupported;
}

uint32_t KorDevice::GetLastStatus(KorQStatus** status)
{
    return m_pCommCmd ? m_pCommCmd->GetStatus(status) : kordev::kNotSupported;
}

void KorDevice::MakeCommCmdInterface()
{
    // The old interface goes first, and without a configuration none replaces it:
    // CanExecuteCommand is then false and ExecuteCommand answers kNotSupported.
    m_pCommCmd.reset();
    if (m_pConnectionCfg)
        m_pCommCmd = CCommCmdInterface::Create(m_pConnectionCfg->GetKind(), this);
}

// Connection configuration.

void KorDevice::ReleaseConnectionCfg()
{
    CConnectionCfg* cfg = m_pConnectionCfg;
    // Cleared before the deletion, so that nothing reaches a dying configuration through the
    // device.
    m_pConnectionCfg = nullptr;
    if (cfg && CKorQDevConnectionmanager::Instance().DeleteConnectionCfg(cfg) != 0)
        std::unique_ptr<CConnectionCfg> unlisted(cfg); // not the manager's: deleted here
}

// Stores the pointer and remakes the interface, but does not delete the configuration held before.
// A caller that is finished with the old one releases it first, as Import does.
void KorDevice::SetConnectionCfg(CConnectionCfg* cfg)
{
    m_pConnectionCfg = cfg;
    MakeCommCmdInterface();
}

CKorQDevConnection* KorDevice::GetConnection(bool create)
{
    return m_pConnectionCfg ? m_pConnectionCfg->GetConnection(create) : nullptr;
}

std::string KorDevice::GetDescription()
{
    return m_pConnectionCfg ? m_pConnectionCfg->GetDescription() : "KORVAL Q wo ConnectionCfg";
}

std::string KorDevice::GetPortDescription()
{
    return m_pConnectionCfg ? m_pConnectionCfg->GetPortKey() : std::string();
}

void KorDevice::SetConnectionCfgToPar()
{
    if (!IsSerialConnection())
        return;
    // Null means that no change took place, and the present configuration stays in use.
    if (CConnectionCfg* cfg = CKorQDevConnectionmanager::Instance().ChangeConnectionCfg(m_pConnectionCfg))
        SetConnectionCfg(cfg);
}

void KorDevice::SetConnectionCfgToNormal()
{
    if (!IsFixedConnection())
        return;
    if (CConnectionCfg* cfg = CKorQDevConnectionmanager::Instance().ChangeConnectionCfg(m_pConnectionCfg))
        SetConnectionCfg(cfg);
}

bool KorDevice::ConfigureConnection(int fullParameterisation, int profibus)
{
    CKorQDevConnectionmanager& manager = CKorQDevConnectionmanager::Instance();
    // The returned configuration is taken over whatever LastConfigureAccepted says afterwards;
    // that answer only becomes the return value.
    SetConnectionCfg(manager.Configure(m_pConnectionCfg, fullParameterisation, profibus));
    return manager.LastConfigureAccepted();
}

int KorDevice::ConfigureDeviceConnection()
{
    auto* conn = dynamic_cast<KorDevConnection*>(kordev::FindComp(this, kordev::kDevConnectionNameId));
    return conn ? conn->ConfigureDeviceConnection() : -1;
}

uint32_t KorDevice::GetBaudrate()
{
    auto* conn = dynamic_cast<KorDevConnection*>(kordev::FindComp(this, kordev::kDevConnectionNameId));
    return conn ? conn->GetBaudrate() : 0;
}

int KorDevice::GetImageIndex() const
{
    // The first test that holds decides the image; a connection of none of these kinds gets 0.
    if (IsProfibusConnection())
        return 1;
    if (IsSerialConnection())
        return 2;
    if (IsModemConnection())
        return 3;
    return 0;
}

// Further operations.

std::string KorDevice::GetDocName() const
{
    if (!m_pDocument)
        return "KORVAL Q";
    const std::string title = m_pDocument->GetTitle();
    // Cuts at the first dot: "plant.kqd" gives "plant", but "a.b.kqd" gives "a". Without a dot,
    // find returns npos and the whole title is kept.
    return title.substr(0, title.find('.'));
}

void KorDevice::SendFirmware()
{
    // The hook is copied under the lock and called after its release. Otherwise a hook that calls
    // SetSendFirmwareHook would block on the mutex its own thread holds.
    kordev::SendFirmwareHook hook;
    {
        std::lock_guard lock(kordev::g_hookLock);
        hook = kordev::g_sendFirmware;
    }
    if (hook)
        hook(*this);
}

void KorDevice::PrepareKQVConvertion()
{
    if (auto* net = dynamic_cast<KorPrConnection*>(kordev::FindComp(this, kordev::kNetworkNameId)))
        net->PrepareConvertion();
}
