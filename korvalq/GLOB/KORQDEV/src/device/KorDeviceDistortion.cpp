/*
 * Adds the distortion recordings to their container while the tree is built, and later collects
 * their channels for the active list. Both sides use kDistortionRecordingNameIds, so a recording
 * is found again only under the name it was given here.
 */
#include "KorQDev/device/KorDevice.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

// The eleven distortion recordings (indices 16 to 26); the harmonic ones
// each get their harmonic triggers as a child.
void KorDevice::AddDistortionRecordings(TvCfgCtr& container)
{
    for (size_t i = 0; i < std::size(kordev::kDistortionIndices); ++i) {
        auto rec = std::make_unique<KorDistortionRecording>(GetManager());
        rec->SetName(kordev::LoadString(kordev::kDistortionRecordingNameIds[i]));
        rec->SetIndex(kordev::kDistortionIndices[i]);
        // A reference to the object itself, as rec gives up ownership in Add.
        KorDistortionRecording& added = *rec;
        container.Add(std::move(rec));
        if (!kordev::IsDistHarmonicRecording(added.GetIndex()))
            continue;
        auto harmonic = std::make_unique<DistHarmonic>(GetManager());
        harmonic->SetName(kordev::LoadString(added.GetIndex() == kordev::kDistHarmonicU ? kordev::kHarmonicUNameId
                                                                                        : kordev::kHarmonicINameId));
        harmonic->SetParent(&added);
        added.Add(std::move(harmonic));
    }
}

void KorDevice::AddDistortionChannels(TvCfgComp& container, kordev::ChannelList& list)
{
    // A missing recording is skipped; the table's order is the order of the channels.
    for (unsigned nameId : kordev::kDistortionRecordingNameIds)
        if (auto* rec = dynamic_cast<KorDistortionRecording*>(container.GetComp(kordev::LoadString(nameId))))
            rec->AddChannels(&list, m_fnCreateChannel);
}
