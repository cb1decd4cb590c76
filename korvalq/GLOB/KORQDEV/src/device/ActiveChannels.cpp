/*
 * Builds and queries the lookup tables over an owned list of channels. Finish must run after the
 * last change to that list, because the view and the index hold plain pointers taken from it; Find
 * needs the index, while FindLinear scans the list itself.
 */
#include "KorQDev/device/ActiveChannels.h"

namespace kordev {

void ActiveChannels::Finish()
{
    m_View.clear();
    m_Index.clear();
    m_View.reserve(m_Owned.size());
    m_Index.reserve(m_Owned.size());
    for (const auto& channel : m_Owned) {
        m_View.push_back(channel.get());
        // The first channel of an id keeps its entry.
        m_Index.emplace(channel->GetChannelIDNetworkType().GetChannelID().GetDWORD(), channel.get());
    }
}

tamro::TvChannel* ActiveChannels::Find(uint32_t channelId) const
{
    auto it = m_Index.find(channelId);
    return it == m_Index.end() ? nullptr : it->second;
}

tamro::TvChannel* ActiveChannels::FindLinear(uint32_t channelId) const
{
    for (const auto& channel : m_Owned)
        if (channel->GetChannelIDNetworkType().GetChannelID().GetDWORD() == channelId)
            return channel.get();
    return nullptr;
}

} // namespace kordev
