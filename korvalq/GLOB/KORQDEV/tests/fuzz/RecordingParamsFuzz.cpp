// The recordings' keys of a device parameter file of any text: every
// recording reads it without failing badly, and what it reads stays in the
// ranges its storage allows (row modes 0 to 2, order switches 0 or 1). The
// distortion recordings also read the text as their device configuration
// file sections: their unit factors never become 0.
#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorDistortionRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"

#include "Tamro32/cfg/XCfgManager.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Each input is put into a memory file whose /proc path the parameter readers open like any other
// file. One tree of recordings is built for the first input and kept, so each later input meets
// the recordings as the last one left them. After reading, the stored values are checked and a
// value out of range aborts the run. The file is reused too and is cut to zero length first, so a
// short input keeps no tail of a longer one; if writing fails, the path is empty and the input is
// skipped.
std::string AsFile(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("recording-params-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return {};
    return "/proc/self/fd/" + std::to_string(fd);
}

class Root : public TvCfgCtr {
public:
    using TvCfgCtr::TvCfgCtr;
};

// The root owns all the components; recs, events and work only point into it. The manager is
// declared before the root, which is built with its address.
struct Tree {
    Tree()
    {
        kordev::EnsureStarted();
        auto n = std::make_unique<KorPrConnection>(&manager);
        n->SetName(kordev::LoadString(kordev::kNetworkNameId));
        root.Add(std::move(n));
        for (int index : kordev::kContinuousIndices) {
            auto r = std::make_unique<KorContinuousRecording>(&manager);
            r->SetIndex(index);
            r->SetName(std::to_string(index));
            // The plain pointer must be taken before the move, which leaves r empty.
            recs.push_back(r.get());
            root.Add(std::move(r));
        }
        for (int index : kordev::kDistortionIndices)
            AddDistortion(index);
        auto w = std::make_unique<KorWorkRecording>(&manager);
        work = w.get();
        root.Add(std::move(w));
        // Comes last, when the whole tree is in place, so that components which look each other up
        // can find their partners.
        root.Initialize();
    }
    // The harmonics child is added before the recording moves into the root. Only the two harmonic
    // indices get one, named for kDistHarmonicU or for the other of the two.
    void AddDistortion(int index)
    {
        auto r = std::make_unique<KorDistortionRecording>(&manager);
        r->SetIndex(index);
        r->SetName(kordev::LoadString(kordev::DistortionNameId(index)));
        if (kordev::IsDistHarmonicRecording(index)) {
            auto h = std::make_unique<DistHarmonic>(&manager);
            h->SetName(kordev::LoadString(index == kordev::kDistHarmonicU ? kordev::kHarmonicUNameId
                                                                          : kordev::kHarmonicINameId));
            r->Add(std::move(h));
        }
        events.push_back(r.get());
        root.Add(std::move(r));
    }
    XCfgManager manager;
    Root root{&manager};
    std::vector<KorContinuousRecording*> recs;
    std::vector<KorDistortionRecording*> events;
    KorWorkRecording* work = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tree tree;
    const std::string path = AsFile(data, size);
    if (path.empty())
        return 0;
    for (auto* rec : tree.recs) {
        rec->ReadASCIIParams(path);
        for (int mode : rec->Values().RecordingMode)
            if (mode < 0 || mode > 2)
                std::abort();
        for (int h : rec->Values().Harmonics)
            if (h != 0 && h != 1)
                std::abort();
    }
    for (auto* rec : tree.events) {
        rec->ReadASCIIParams(path);
        rec->Import(path);
        // Only the lower bound is checked here, unlike the 0 to 2 of the continuous recordings
        // above.
        for (int mode : rec->Values().RecordingMode)
            if (mode < 0)
                std::abort();
        // The exact comparison is intended: just zero is ruled out, and a very small factor
        // passes.
        for (const auto& row : rec->Values().UnitFactor)
            for (double f : row)
                if (f == 0.0)
                    std::abort();
        // Null for all recordings but the two harmonic ones.
        if (auto* h = rec->Harmonic())
            for (const auto& pair : h->Values().HarmonicUnitFactor)
                if (pair[0] == 0.0 || pair[1] == 0.0)
                    std::abort();
    }
    tree.work->ReadASCIIParams(path);
    // The work recording knows only off and on, so 2 is already out of range here.
    for (int mode : tree.work->Values().RecordingMode)
        if (mode != 0 && mode != 1)
            std::abort();
    return 0;
}
