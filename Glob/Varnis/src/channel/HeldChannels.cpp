#include "Varnis/channel/HeldChannels.h"

#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/VarnisErrors.h"

#include "Util/Log.h"

#include <algorithm>
#include <exception>

void CVarnisHeldChannels::SetMaxFiles(size_t files)
{
    m_nMaxChannels = files / 2;
    while (m_Held.size() > m_nMaxChannels)
        ReleaseQuietly(*m_Held.back());
}

bool CVarnisHeldChannels::Use(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return false;
    m_Held.splice(m_Held.begin(), m_Held, channel.m_itHeld);
    return true;
}

int CVarnisHeldChannels::Open(CVarnisChannel& channel)
{
    if (channel.m_pHolder || m_nMaxChannels == 0)
        return VARNIS_FAILED;
    while (m_Held.size() >= m_nMaxChannels)
        ReleaseQuietly(*m_Held.back());
    const int rc = channel.Open();
    if (rc != VARNIS_OK)
        return rc;
    try {
        channel.Share();
    } catch (...) {
        try {
            channel.Close();
        } catch (const std::exception&) {
        }
        throw;
    }
    m_Held.push_front(&channel);
    channel.m_pHolder = this;
    channel.m_itHeld = m_Held.begin();
    return VARNIS_OK;
}

void CVarnisHeldChannels::Forget(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return;
    m_Held.erase(channel.m_itHeld);
    channel.m_pHolder = nullptr;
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
    while (!m_Deferred.empty()) {
        CVarnisChannel& channel = *m_Deferred.back();
        m_Deferred.pop_back();
        m_nDeferredBatches -= channel.m_nDeferredBatches;
        channel.m_nDeferredBatches = 0;
        channel.SaveChangedBlocks();
    }
}

int CVarnisHeldChannels::Release(CVarnisChannel& channel)
{
    if (channel.m_pHolder != this)
        return VARNIS_OK;
    Forget(channel);
    return channel.Close();
}

void CVarnisHeldChannels::ReleaseQuietly(CVarnisChannel& channel)
{
    try {
        Release(channel);
    } catch (const std::exception& e) {
        LogMsgLn("CVarnisHeldChannels: '%s' not closed: %s", channel.GetFileName().c_str(), e.what());
    }
}

void CVarnisHeldChannels::ReleaseAll()
{
    while (!m_Held.empty())
        ReleaseQuietly(*m_Held.front());
}
