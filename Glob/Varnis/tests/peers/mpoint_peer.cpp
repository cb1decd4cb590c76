// A measuring point's writer for the crash tests.
//   mpoint_peer save <root> <guid>   loads the measuring point, then stores and
//                                    saves version n + 1, n + 2 ... until
//                                    killed, confirming each after Save returned
#include "common/CrashHarness.h"
#include "common/TestMeasuringPoint.h"

#include <cstdio>

namespace {

int Save(const std::string& root, const std::string& guid)
{
    varnistest::TestMeasuringPoint mp;
    if (mp.Init(StringToGUID(guid), root) != VARNIS_OK) {
        std::printf("failed\n");
        return 1;
    }
    uint32_t version = 0;
    mp.GetCompleteParameterSet().GetParameter("Version", version);
    varnistest::StepReporter steps;
    steps.Ready();
    for (unsigned long v = version + 1ul;; ++v) {
        varnistest::StoreMeasuringPointVersion(mp, v);
        if (mp.Save() != VARNIS_OK)
            return 1;
        steps.Confirm(std::to_string(v));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "save" && argc == 4)
            return Save(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: mpoint_peer save <root> <guid>\n");
    return 2;
}
