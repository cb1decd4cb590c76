/*
 * Builds a device tree around the distortion recordings and runs one recording at a time over it.
 * Each component is handed to its parent, while raw pointers to it are kept for direct access, so
 * those pointers hold only as long as root lives. Writing parameters and making channels both
 * start from the recording looked up by its index.
 */
#include "common/DistTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"

namespace kortest {

DistTree::DistTree()
{
    kordev::EnsureStarted();
    root = std::make_unique<RootCtr>(&manager);
    auto n = std::make_unique<KorPrConnection>(&manager);
    n->SetName(kordev::LoadString(kordev::kNetworkNameId));
    net = n.get();
    root->Add(std::move(n));
    auto c = std::make_unique<KorCommon>(&manager);
    c->SetName(kordev::LoadString(kordev::kCommonNameId));
    common = c.get();
    root->Add(std::move(c));
    auto container = std::make_unique<KorQContainer>(&manager);
    container->SetName(kordev::LoadString(kordev::kEventContainerNameId));
    events = container.get();
    for (int index : kordev::kDistortionIndices) {
        auto r = std::make_unique<KorDistortionRecording>(&manager);
        r->SetName(kordev::LoadString(kordev::DistortionNameId(index)));
        r->SetIndex(index);
        if (kordev::IsDistHarmonicRecording(index)) {
            auto h = std::make_unique<DistHarmonic>(&manager);
            h->SetName(kordev::LoadString(index == kordev::kDistHarmonicU ? kordev::kHarmonicUNameId
                                                                          : kordev::kHarmonicINameId));
            r->Add(std::move(h));
        }
        // Taken before the move below, which leaves r empty but the recording itself in place.
        recs[index] = r.get();
        events->Add(std::move(r));
    }
    root->Add(std::move(container));
    root->Initialize();
}

void DistTree::SetPowerMode(int mode)
{
    static_cast<KorCfgCommon*>(common->GetCfgData())->Values()->PowerMode = mode;
}

std::string DistTree::Write(int index)
{
    // Index 3 gives par3, which File first creates empty, dropping what an earlier call wrote
    // there.
    const std::string path = File("par" + std::to_string(index));
    Rec(index).MakeASCIIParams(path);
    return path;
}

std::vector<MadeChannel> DistTree::Channels(int index)
{
    RecordingMaker maker;
    // Treat the pointers in an earlier call's result as stale from here on.
    list.clear();
    Rec(index).AddChannels(&list, maker.Maker());
    return maker.calls;
}

} // namespace kortest
