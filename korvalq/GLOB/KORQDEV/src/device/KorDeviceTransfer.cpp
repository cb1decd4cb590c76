/*
 * Decides in TransferData whether a value transfer, a time sync or both are due, and passes the
 * two flags to the connection configuration in one call. Before that, CreateSubscribers resets the
 * cancel flag, asks for the connection and sees that its update sender has a receiver for this
 * device. The receivers are kept in a list guarded by m_ReceiverLock, which ReceiverGone and
 * DetachReceivers also use. Without a connection configuration the transfer and connection calls
 * do nothing.
 */
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/comm/KorQDevConnection.h"
#include "KorQDev/device/KorCfgDevice.h"
#include "device/DeviceInternals.h"

#include "platform/sys/Clock.h"

#include <algorithm>

namespace {

// Whole `unit`s since `last` reach `length`; a time of 0 was never.
bool Elapsed(uint64_t now, uint64_t last, uint64_t unit, uint64_t length)
{
    // The division drops fractions: with last 1000, unit 1000 and length 5, a now of 5999 gives 4
    // and is not due, while 6000 gives 5 and is.
    return last == 0 || (now - last) / unit >= length;
}

} // namespace

void KorDevice::TransferData(void* archive, const GUID& measuringPoint)
{
    if (!m_pConnectionCfg)
        return;
    // 0 stands for never, so the count starts at 1.
    const uint64_t now = std::max<uint64_t>(sys::TickCount64(), 1);
    // A Profibus connection is due on every call; others wait for the interval, counted in
    // seconds, and for the start time.
    const bool transferDue =
        IsProfibusConnection() || (Elapsed(now, m_LastTransfer, 1000, m_TransferInfo.Interval.GetDWTime()) &&
                                   kordev::CurrentUtc() >= m_TransferInfo.Start);
    // The sync interval counts in minutes. With m_bTimeSyncNoConnection set, a sync waits until a
    // transfer is due as well.
    bool syncDue = m_bTimeSyncEnabled && Elapsed(now, m_LastTimeSync, 60000, m_nTimeSyncInterval) &&
                   (!m_bTimeSyncNoConnection || transferDue);
    // Reading the request also clears it, so it forces one sync, even with the periodic sync
    // disabled.
    if (m_bOOBTimeSync.exchange(false))
        syncDue = true;
    if (!transferDue && !syncDue)
        return;
    GetActiveChannelList();
    CreateSubscribers();
    // A nonzero result leaves both times as they were, so what was due by time is still due on the
    // next call.
    if (m_pConnectionCfg->TransferData(archive, measuringPoint, transferDue, syncDue) != 0)
        return;
    if (transferDue)
        m_LastTransfer = now;
    if (syncDue)
        m_LastTimeSync = now;
}

void KorDevice::CreateSubscribers()
{
    if (!m_pConnectionCfg)
        return;
    m_pConnectionCfg->ResetCancelFlag();
    m_pConnectionCfg->SetDevice(this);
    CKorQDevConnection* connection = m_pConnectionCfg->GetConnection(true);
    if (!connection)
        return;
    if (IsProfibusConnection()) {
        // An auto mode from an earlier call is kept, and the receiver step below is skipped with
        // it.
        if (m_pConnectionCfg->GetAMO())
            return;
        CKorQPBAutoMode* mode = CKorQPBAutoMode::Create(connection, m_bTimeSyncEnabled ? int(m_nTimeSyncInterval) : 0);
        m_pConnectionCfg->SetAMO(mode);
        connection->ActivateAutoMode(mode, false);
    }
    tamro::GvUpdateSender* sender = connection->GetUpdSnd();
    if (!sender)
        return;
    {
        std::lock_guard lock(m_ReceiverLock);
        for (MeasValReceiver* receiver : m_Receivers)
            if (receiver->GetSender() == sender)
                return; // one receiver per connection
    }
    auto* receiver = new MeasValReceiver(this, sender); // owned by the sender (auto-delete)
    std::lock_guard lock(m_ReceiverLock);
    m_Receivers.push_back(receiver);
}

void KorDevice::ReceiverGone(MeasValReceiver* receiver)
{
    std::lock_guard lock(m_ReceiverLock);
    std::erase(m_Receivers, receiver);
}

void KorDevice::DetachReceivers()
{
    std::vector<MeasValReceiver*> receivers;
    {
        // The list is copied so that the lock is free during the deletions; ReceiverGone takes the
        // same lock.
        std::lock_guard lock(m_ReceiverLock);
        receivers = m_Receivers;
    }
    // A sender that outlives the device: it stops calling, then the receiver goes.
    for (MeasValReceiver* receiver : receivers) {
        if (tamro::GvUpdateSender* sender = receiver->GetSender())
            sender->DeleteReceiver(receiver);
        delete receiver;
    }
}

void KorDevice::CancelDataTransfer()
{
    if (m_pConnectionCfg)
        m_pConnectionCfg->CancelDataTransfer();
}

void KorDevice::OpenConnection()
{
    if (m_pConnectionCfg)
        m_pConnectionCfg->GetConnection(true);
}

void KorDevice::CloseConnection()
{
    if (m_pConnectionCfg)
        m_pConnectionCfg->RemoveConnection();
}

// The interval is in minutes, as TransferData counts it.
bool KorDevice::SetTimeSync(bool enabled, unsigned interval, bool noConnection)
{
    m_bTimeSyncEnabled = enabled;
    m_nTimeSyncInterval = interval;
    m_bTimeSyncNoConnection = noConnection;
    return true;
}
