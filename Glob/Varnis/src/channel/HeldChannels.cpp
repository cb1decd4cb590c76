/*
 * Keeps a bounded set of channels open between batches and closes the least recently used ones
 * when room is needed. The list runs from most to least recent, and a held channel stores its
 * holder and its own list position, so finding and removing it needs no search. Open puts a
 * channel on the list, Resume takes its file locks for a batch and EndBatch gives them back. A
 * failed close during eviction is logged and kept for TakeFailure, and the eviction goes on.
 */
#include "Varnis/channel/HeldChannels.h"

#include "Varnis/VarnisException.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/VarnisErrors.h"

#include "Util/Log.h"

#include <atomic>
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
    // Half the limit at two files each is a quarter: a limit of 1024 allows 256 channels.
    return static_cast<size_t>(limit.rlim_cur / 4);
}

} // namespace

void CVarnisHeldChannels::SetMaxFiles(size_t files)
{
    m_nMaxChannels = files / 2;
    // Release takes the channel off the list before closing it, so this loop ends even when a
    // close fails.
    while (m_Held.size() > m_nMaxChannels)
        ReleaseKept(*m_Held.back());
}

bool CVarnisHeldChannels::Use(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return false;
    // splice moves the node without copying it, so m_itHeld stays valid.
    m_Held.splice(m_Held.begin(), m_Held, channel.m_itHeld);
    return true;
}

bool CVarnisHeldChannels::MakeRoom()
{
    if (m_nMaxChannels == 0)
        return false;
    const size_t bound = ProcessChannelBound();
    // Only this holder's channels can be closed here. If other holders fill the process bound, the
    // list runs empty and the result is still false.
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
    return channel.m_pHolder == this && channel.Resume();
}

void CVarnisHeldChannels::EndBatch(CVarnisChannel& channel)
{
    if (channel.m_pHolder == this)
        channel.Suspend();
}

void CVarnisHeldChannels::Forget(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    m_Held.erase(channel.m_itHeld);
    channel.m_pHolder = nullptr;
    --g_nHeldChannels;
}

int CVarnisHeldChannels::Release(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return VARNIS_OK;
    // Forgotten first, so that Close finds no holder and a failing close leaves no stale entry or
    // count behind.
    Forget(channel);
    return channel.Close();
}

void CVarnisHeldChannels::Drop(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    Forget(channel);
    try {
        channel.Close();
    } catch (const std::exception& e) {
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %s", channel.GetFileName().c_str(), e.what());
    }
    // Files made anew at the path may get the old ones' inodes.
    channel.m_SamplesFile.ForgetMatch();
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
    // Both keep the first failure, but TakeFailure clears only m_nUnreported, so a later failure
    // can be reported again.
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
