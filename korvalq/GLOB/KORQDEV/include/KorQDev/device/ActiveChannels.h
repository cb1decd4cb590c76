#pragma once
// The device's active channel list: the channels it owns in the recordings'
// order, a view of them for the framework, and an index from a channel id
// to the first channel of the list with that id.
#include "KorQDev/rec/DeviceIds.h"

#include "Tamro32/dev/TvDevice.h"

#include <cstdint>
#include <unordered_map>

namespace kordev {

class ActiveChannels {
public:
    // Where the recordings append their channels.
    ChannelList& Owned() { return m_Owned; }
    // Builds the view and the index once the channels are in.
    void Finish();
    TvChannelList& View() { return m_View; }
    size_t Size() const { return m_Owned.size(); }

    // The first channel with that channel id (SChannelID::GetDWORD), or null.
    tamro::TvChannel* Find(uint32_t channelId) const;
    // The same by walking the list.
    tamro::TvChannel* FindLinear(uint32_t channelId) const;

private:
    ChannelList m_Owned;
    TvChannelList m_View;
    std::unordered_map<uint32_t, tamro::TvChannel*> m_Index;
};

} // namespace kordev
