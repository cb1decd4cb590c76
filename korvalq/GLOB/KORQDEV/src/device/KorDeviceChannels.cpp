/*
 * Makes the device's channels from its recordings, groups them and feeds them with received
 * values. The channel list is built on first demand and kept until DeleteChannelList; the groups
 * are derived from it and point to its channels. An update fetches a block of values, converts
 * each device id to a channel id, adds the value to the matching channel and then lets the
 * channels report. The methods nest while holding m_Lock, so that lock must be one the same thread
 * can take again.
 */
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/KorQDevConnection.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"
#include "device/DeviceInternals.h"
#include "rec/RecordingEnv.h"

uint8_t kordev::ReceivedValueFlags(uint16_t group, float firmware, const RecordingEnv& env)
{
    // Group 1403 with firmware 2.1 and powerMode 1 sets variant and power but not flicker; from
    // firmware 2.2 on the variant bit falls away.
    const int variant = group >= 1000 && firmware < 2.2f;
    const bool powerGroup = (group >= 403 && group <= 406) || (group >= 440 && group <= 442) ||
                            (group >= 1403 && group <= 1406);
    const int power = powerGroup && env.powerMode == 1;
    const int flicker = group == 420 && env.flickerMode == 1;
    return MakeFlagByte(variant, env.net.NetMode, power, flicker);
}

namespace {

// Bits 0..6: bits 25..31 of the group's key, bit 7: its bit 0.
uint16_t GroupKey(const tamro::TvChannel& channel)
{
    const tamro::SPNUSubIndex id = kordev::DeviceIdConverter().GetPNUSubIndex(channel.GetChannelIDNetworkType());
    const uint32_t key = tamro::fnReMapID(id.GetPNU(), id.GetSubIndex());
    // A key of 0x06000001 gives 3 from the upper bits and 128 from bit 0, together 131. Keys that
    // differ only in bits 1 to 24 share a group.
    return static_cast<uint16_t>((key >> 25 & 0x7F) | (key & 1) << 7);
}

// Holds on to the first error while the caller's loop goes on, so one failing channel does not
// stop the others.
void Keep(EVarnisErrors& result, EVarnisErrors rc)
{
    if (result == VARNIS_OK)
        result = rc;
}

} // namespace

TvChannelList* KorDevice::GetActiveChannelList()
{
    CStackCS lock(m_Lock);
    if (!m_pChannels)
        MakeActiveChannelList();
    // The lock ends with the return, so the caller's pointer is good only until the list is next
    // deleted or rebuilt.
    return &m_pChannels->View();
}

void KorDevice::MakeActiveChannelList()
{
    CStackCS lock(m_Lock);
    DeleteChannelListLocked();
    // Filled as a local and stored last: if a recording throws, m_pChannels stays null and the
    // next request starts over.
    auto channels = std::make_unique<kordev::ActiveChannels>();
    kordev::ChannelList& list = channels->Owned();
    list.reserve(10);
    if (TvCfgComp* continuous = kordev::FindComp(this, kordev::kContinuousContainerNameId)) {
        for (unsigned nameId : kordev::kContinuousRecordingNameIds)
            if (auto* rec = dynamic_cast<KorContinuousRecording*>(continuous->GetComp(kordev::LoadString(nameId))))
                rec->AddChannels(&list, m_fnCreateChannel);
        if (auto* work = dynamic_cast<KorWorkRecording*>(continuous->GetComp(kordev::LoadString(kordev::kWorkNameId))))
            work->AddChannels(&list, m_fnCreateChannel);
    }
    if (TvCfgComp* distortion = kordev::FindComp(this, kordev::kDistortionContainerNameId))
        AddDistortionChannels(*distortion, list);
    // Fills the view and the index, so it has to follow the last AddChannels.
    channels->Finish();
    m_pChannels = std::move(channels);
}

void KorDevice::DeleteChannelList()
{
    CStackCS lock(m_Lock);
    DeleteChannelListLocked();
}

void KorDevice::DeleteChannelListLocked()
{
    // The groups list the channels: they go first.
    m_pGroups.reset();
    m_pChannels.reset();
}

long KorDevice::GetChnCount()
{
    CStackCS lock(m_Lock);
    // Does not build the list; the count is 0 until something has asked for the channels.
    return m_pChannels ? static_cast<long>(m_pChannels->Size()) : 0;
}

kordev::ChannelGroupMap* KorDevice::GetChannelList()
{
    CStackCS lock(m_Lock);
    if (!m_pGroups)
        BuildChannelGroups();
    return m_pGroups.get();
}

void KorDevice::BuildChannelGroups()
{
    auto groups = std::make_unique<kordev::ChannelGroupMap>();
    // Called for its effect: m_pChannels is used directly below and must exist.
    GetActiveChannelList();
    for (tamro::TvChannel* channel : m_pChannels->View()) {
        auto& group = (*groups)[GroupKey(*channel)];
        if (!group) {
            // The first channel of a key lends the group its quantity, range, id and extra
            // quantity; later ones only join.
            group = std::make_unique<tamro::TvChnGroup>(channel->GetQuantity(), channel->GetRange(),
                                                        channel->GetChannelIDNetworkType());
            group->AddChn(channel);
            group->SetExtraQuantity(channel->GetExtraQuantity());
        } else {
            group->AddChn(channel);
        }
    }
    m_pGroups = std::move(groups);
}

EVarnisErrors KorDevice::UpdateReceivedValues()
{
    CStackCS lock(m_Lock);
    EVarnisErrors result = VARNIS_OK;
    CKorQDevConnection* connection = GetConnection(true);
    std::unique_ptr<CMeasValMem> values;
    // With nothing fetched, no channel is touched or told, and the result is VARNIS_OK.
    if (!connection || connection->GetMeasValMem(values) != 0 || !values)
        return result;
    GetActiveChannelList();
    const kordev::RecordingEnv env = kordev::ReadRecordingEnv(this);
    const float firmware = GetFirmwareVersion();
    if (kordev::DumpSwitchSet())
        DumpReceivedValue(GetDescription(), *values, firmware, env.net.NetMode);
    long index = 0;
    SReceivedValue value;
    while (values->GetNextValue(index, value)) {
        const uint8_t flags = kordev::ReceivedValueFlags(value.QuantityGroup, firmware, env);
        const tamro::SChannelIDNetworkType id = kordev::ConvertDeviceId(value.QuantityGroup, value.SubIndex, flags);
        // Values for which no active channel exists are dropped.
        if (tamro::TvChannel* channel = m_pChannels->Find(id.GetChannelID().GetDWORD()))
            Keep(result, channel->AddValue(value.Value));
        // Reset so that no field of the preceding value is carried into the next read.
        value = SReceivedValue();
    }
    // Reports go to each channel in the list, also to those that got no value in this block.
    for (tamro::TvChannel* channel : m_pChannels->View())
        Keep(result, channel->ReportUpdateReceivedValues());
    return result;
}

EVarnisErrors KorDevice::UpdateReceivedValuesFinished()
{
    CStackCS lock(m_Lock);
    EVarnisErrors result = VARNIS_OK;
    if (!m_pChannels)
        return result;
    for (tamro::TvChannel* channel : m_pChannels->View())
        Keep(result, channel->ReportUpdateReceivedValuesFinished());
    return result;
}
