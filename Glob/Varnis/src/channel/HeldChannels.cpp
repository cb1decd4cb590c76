#include "Varnis/channel/HeldChannels.h"

#include "Varnis/VarnisException.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/VarnisErrors.h"

#include "Util/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <sys/resource.h>

namespace {

// Channels held by all archives of the process.
std::atomic<size_t> g_nHeldChannels{0};

// How many channels the process may hold: two files each, within half the
// open-file limit; the rest is left to everything else the process opens.
size_t ProcessChannelBound()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur / 4);
}

} // namespace

void CVarnisHeldChannels::SetMaxFiles(size_t files)
{
    m_nMaxChannels = files / 2;
    while (m_Held.size() > m_nMaxChannels)
        ReleaseKept(*m_Held.back());
}

bool CVarnisHeldChannels::Use(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return false;
    m_Held.splice(m_Held.begin(), m_Held, channel.m_itHeld);
    return true;
}

bool CVarnisHeldChannels::MakeRoom()
{
    if (m_nMaxChannels == 0)
        return false;
    const size_t bound = ProcessChannelBound();
    while (!m_Held.empty() && (m_Held.size() >= m_nMaxChannels || g_nHeldChannels.load() >= bound))
        ReleaseKept(*m_Held.back());
    return g_nHeldChannels.load() < bound;
}

int CVarnisHeldChannels::Open(CVarnisChannel& channel)
{
    if (channel.m_pHolder || !MakeRoom())
        return VARNIS_FAILED;
    const int rc = channel.Open();
    if (rc == VARNIS_OK)
        Hold(channel);
    return rc;
}

void CVarnisHeldChannels::Hold(CVarnisChannel& channel)
{
    m_Held.push_front(&channel);
    channel.m_pHolder = this;
    channel.m_itHeld = m_Held.begin();
    ++g_nHeldChannels;
}

bool CVarnisHeldChannels::Resume(CVarnisChannel& channel)
{
    // Kept with a reader's lock: a batch that is not deferred writes alone.
    if (!m_bDeferSaves && channel.IsShared())
        HandOver(channel);
    return channel.m_pHolder == this && channel.Resume(m_bDeferSaves);
}

void CVarnisHeldChannels::EndBatch(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    Unkeep(channel);
    if (channel.m_nDeferredBatches > 0)
        channel.Share();
    else
        MarkKept(channel, m_nSaves + 1); // as if saved next: it lasts a save longer
    HandOverWhenAsked();
}

void CVarnisHeldChannels::HandOverWhenAsked()
{
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now < m_nNextLookMs)
        return;
    m_nNextLookMs = now + kLookEveryMs;
    std::vector<CVarnisChannel*> asked;
    for (CVarnisChannel* channel : m_Held)
        if (channel->IsLocked() && channel->SomeoneWaits())
            asked.push_back(channel);
    for (CVarnisChannel* channel : asked)
        HandOver(*channel);
}

void CVarnisHeldChannels::HandOver(CVarnisChannel& channel)
{
    if (channel.m_nDeferredBatches > 0) {
        m_Deferred.erase(std::find(m_Deferred.begin(), m_Deferred.end(), &channel));
        SaveOne(channel, false);
        return;
    }
    GiveUp(channel);
}

void CVarnisHeldChannels::GiveUp(CVarnisChannel& channel)
{
    Unkeep(channel);
    channel.SuspendQuietly();
}

void CVarnisHeldChannels::GiveUpKeptExcept(uint64_t since)
{
    for (CVarnisChannel* channel : m_Held)
        if (channel->m_nKeptSince != 0 && channel->m_nKeptSince != since)
            GiveUp(*channel);
}

void CVarnisHeldChannels::Forget(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    Unkeep(channel);
    m_Held.erase(channel.m_itHeld);
    channel.m_pHolder = nullptr;
    --g_nHeldChannels;
    if (channel.m_nDeferredBatches > 0) {
        m_nDeferredBatches -= channel.m_nDeferredBatches;
        channel.m_nDeferredBatches = 0;
        m_Deferred.erase(std::find(m_Deferred.begin(), m_Deferred.end(), &channel));
    }
}

bool CVarnisHeldChannels::Defer(CVarnisChannel& channel)
{
    if (!m_bDeferSaves || channel.m_pHolder != this)
        return false;
    if (channel.m_nDeferredBatches++ == 0)
        m_Deferred.push_back(&channel);
    ++m_nDeferredBatches;
    return true;
}

void CVarnisHeldChannels::SaveDeferred()
{
    ++m_nSaves;
    while (!m_Deferred.empty()) {
        CVarnisChannel& channel = *m_Deferred.back();
        m_Deferred.pop_back();
        SaveOne(channel, true);
    }
    if (m_nKept > 0)
        GiveUpKeptExcept(m_nSaves);
}

void CVarnisHeldChannels::SaveOne(CVarnisChannel& channel, bool keep)
{
    const size_t batches = channel.m_nDeferredBatches;
    m_nDeferredBatches -= batches;
    channel.m_nDeferredBatches = 0;
    try {
        // Removed while its blocks waited: they are lost with the files.
        if (!channel.IsLinked()) {
            Drop(channel);
            KeepLost(channel, batches);
            return;
        }
        channel.SaveChangedBlocks();
        if (!keep)
            channel.Suspend();
        else if (channel.m_nKeptSince == 0)
            MarkKept(channel, m_nSaves);
    } catch (const CVarnisException& e) {
        LogMsgLn("CVarnisHeldChannels: '%s.Sam' not saved: %s", channel.GetFileName().c_str(), e.what());
        Keep(VARNIS_EXCEPTION);
    } catch (const std::exception& e) {
        LogMsgLn("CVarnisHeldChannels: '%s.Sam' not saved: %s", channel.GetFileName().c_str(), e.what());
        Keep(VARNIS_FAILED);
    }
}

void CVarnisHeldChannels::KeepLost(const CVarnisChannel& channel, size_t batches)
{
    LogMsgLn("CVarnisHeldChannels: '%s' removed before %zu batches were saved", channel.GetFileName().c_str(),
             batches);
    Keep(VARNIS_FAILED);
}

void CVarnisHeldChannels::Unkeep(CVarnisChannel& channel)
{
    if (channel.m_nKeptSince == 0)
        return;
    channel.m_nKeptSince = 0;
    --m_nKept;
}

void CVarnisHeldChannels::MarkKept(CVarnisChannel& channel, uint64_t since)
{
    if (channel.m_nKeptSince == 0)
        ++m_nKept;
    channel.m_nKeptSince = since;
}

void CVarnisHeldChannels::ReleaseKept()
{
    GiveUpKeptExcept(0); // no kept channel has 0
}

int CVarnisHeldChannels::Release(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return VARNIS_OK;
    Forget(channel);
    return channel.Close();
}

void CVarnisHeldChannels::Drop(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    if (channel.m_nDeferredBatches > 0)
        KeepLost(channel, channel.m_nDeferredBatches);
    Forget(channel);
    try {
        channel.Close();
    } catch (const std::exception& e) {
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %s", channel.GetFileName().c_str(), e.what());
    }
}

int CVarnisHeldChannels::ReleaseKept(CVarnisChannel& channel)
{
    int rc;
    try {
        rc = Release(channel);
        if (rc == VARNIS_OK)
            return rc;
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %d", channel.GetFileName().c_str(), rc);
    } catch (const CVarnisException& e) {
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %s", channel.GetFileName().c_str(), e.what());
        rc = VARNIS_EXCEPTION;
    } catch (const std::exception& e) {
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %s", channel.GetFileName().c_str(), e.what());
        rc = VARNIS_FAILED;
    }
    Keep(rc);
    return rc;
}

int CVarnisHeldChannels::ReleaseAll()
{
    int first = VARNIS_OK;
    while (!m_Held.empty()) {
        const int rc = ReleaseKept(*m_Held.front());
        if (first == VARNIS_OK)
            first = rc;
    }
    return first;
}

void CVarnisHeldChannels::Keep(int result)
{
    if (m_nFailure == 0)
        m_nFailure = result;
    if (m_nUnreported == 0)
        m_nUnreported = result;
}

int CVarnisHeldChannels::TakeFailure()
{
    const int result = m_nUnreported;
    m_nUnreported = 0;
    return result;
}
