#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/channel/ChannelSamplesFile.h"

#include "Util/File.h"

#include <algorithm>

namespace {

constexpr unsigned kLockFlags = CFile::modeCreate | CFile::modeWrite; // 0x1001

} // namespace

bool CVarnisArchive::IsLockedForWriting() const
{
    const int handle = m_LockFile.GetHandle();
    return handle != 0 && handle != -1;
}

EVarnisErrors CVarnisArchive::LockForWriting(IVarnisHostWindow* window, uint32_t message, uint32_t /*unused*/)
{
    if (IsLockedForWriting())
        return VARNIS_LOCKED;
    // The open file's exclusive share lock is the write lock: another object
    // or process waits in Open and gives up after its retries; the lock ends
    // with the process that holds it.
    if (!m_LockFile.Open(m_strLockPath, kLockFlags))
        return VARNIS_LOCKED;
    CVarnisChannelSamplesFile::WriteLockTaken();
    // Read under the lock: the block tables read now serve the first writes.
    Refresh();
    m_HeldChannels.SetMaxFiles(static_cast<size_t>(std::max(0, GetVarnisApp().m_nMaxOpenChannelFiles)));
    m_HeldChannels.ResetFailures();
    SetHostWindow(window, message);
    NotifyActivation(CheckArchiveActivation());
    m_nBytesWritten = 0;
    m_bStopArchivingCalled = false;
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::RemoveLockForWriting()
{
    SetHostWindow(nullptr, 0);
    if (!IsLockedForWriting())
        return VARNIS_NOT_LOCKED;
    m_HeldChannels.ReleaseAll();
    const int failure = m_HeldChannels.GetFailure();
    CVarnisChannelSamplesFile::WriteLockDropped();
    m_LockFile.Close();
    return static_cast<EVarnisErrors>(failure);
}

void CVarnisArchive::NotifyActivation(EVarnisErrors result)
{
    if (result != VARNIS_OK && result != VARNIS_SWITCHED)
        PostMessage(result, VARNIS_MSG_NONE);
}
