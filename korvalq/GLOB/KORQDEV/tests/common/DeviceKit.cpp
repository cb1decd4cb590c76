/*
 * Prepares a device's configuration for tests and reads back its active channels. The setters
 * reach into the component tree, write straight into the stored values and then drop the channel
 * list, so that the next one is not left over from the old settings. Settings therefore come
 * first; channels are looked up and given buffers afterwards.
 */
#include "common/DeviceKit.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorDistortionRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"

namespace kortest {

namespace {
// Walks the tree depth first: the component itself, then its children. A component that matches T
// is still searched for further matches below it.
template <class T, class F>
void ForEach(TvCfgComp& comp, F&& f)
{
    if (auto* t = dynamic_cast<T*>(&comp))
        f(*t);
    if (auto* ctr = dynamic_cast<TvCfgCtr*>(&comp))
        for (const auto& child : ctr->GetChildren())
            ForEach<T>(*child, f);
}
} // namespace

void EnableAll(KorDevice& device)
{
    ForEach<KorContinuousRecording>(device, [](KorContinuousRecording& rec) {
        rec.Storage()->RecordingMode.fill(kordev::kModeMinMax);
        rec.Storage()->Harmonics.fill(1);
    });
    ForEach<KorWorkRecording>(device, [](KorWorkRecording& rec) { rec.Storage()->RecordingMode.fill(1); });
    ForEach<KorDistortionRecording>(device, [](KorDistortionRecording& rec) {
        static_cast<KorCfgDistortionRecording*>(rec.GetCfgData())->Values()->RecordingMode.fill(1);
    });
    ForEach<DistHarmonic>(device, [](DistHarmonic& harmonic) {
        static_cast<KorCfgDistHarmonic*>(harmonic.GetCfgData())->Values()->HarmonicSelection.fill(1);
    });
    // Once, after all four walks, as each of them changes settings.
    device.DeleteChannelList();
}

void SetNetwork(KorDevice& device, int netMode, int frequency)
{
    // The device must contain this component; the result is used directly.
    auto* net = dynamic_cast<KorPrConnection*>(kordev::FindComp(&device, kordev::kNetworkNameId));
    auto* values = static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values();
    values->NetMode = netMode;
    values->Frequency = frequency;
    device.DeleteChannelList();
}

void SetModes(KorDevice& device, int powerMode, int flickerMode)
{
    auto* common = dynamic_cast<KorCommon*>(kordev::FindComp(&device, kordev::kCommonNameId));
    auto* values = static_cast<KorCfgCommon*>(common->GetCfgData())->Values();
    values->PowerMode = powerMode;
    values->FlickerMode = flickerMode;
    device.DeleteChannelList();
}

// Returns every match, since several channels may share an ID; no match gives an empty vector.
std::vector<tamro::TvChannel*> ChannelsOf(KorDevice& device, const SChannelID& id)
{
    std::vector<tamro::TvChannel*> found;
    for (tamro::TvChannel* channel : *device.GetActiveChannelList())
        if (channel->GetChannelIDNetworkType().GetChannelID() == id)
            found.push_back(channel);
    return found;
}

void ChannelBuffers::AttachAll(KorDevice& device)
{
    for (tamro::TvChannel* channel : *device.GetActiveChannelList()) {
        // m_Own keeps the buffers and the channels get plain pointers, so this object must live as
        // long as the channels use them.
        m_Own.push_back(std::make_unique<tamro::CArrayPQValueBufferValues>(
            &m_Buffer, channel->GetChannelIDNetworkType().GetChannelID(), CPQMSecTimeSpan(0, 0)));
        channel->SetArrayPQValueBufferValues(m_Own.back().get());
    }
}

size_t ChannelBuffers::CountOf(tamro::TvChannel* channel) const
{
    // A channel without a buffer counts as 0, the same as an empty one.
    auto* buffer = channel->GetArrayPQValueBufferValues();
    return buffer ? buffer->GetSize() : 0;
}

} // namespace kortest
