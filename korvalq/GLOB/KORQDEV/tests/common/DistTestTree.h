#pragma once
// A device tree with the network parameters, the common settings and the
// event container holding the eleven distortion recordings (the harmonic
// ones with their children) as the device builds them, files in a temporary
// directory, and the print lines and channels of a recording.
#include "common/KorTestFiles.h"
#include "common/KorTestTree.h"
#include "common/RecTestTree.h"

#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/DistHarmonic.h"
#include "KorQDev/rec/KorDistortionRecording.h"

#include <map>
#include <string>
#include <vector>

namespace kortest {

class DistTree {
public:
    DistTree();
    DistTree(const DistTree&) = delete;
    DistTree& operator=(const DistTree&) = delete;

    KorDistortionRecording& Rec(int index) { return *recs.at(index); }
    KorCfgDistortionRecordingDataStorage& Stored(int index) { return *Rec(index).Storage(); }
    KorCfgDistHarmonicDataStorage& Harmonic(int index) { return *Rec(index).Harmonic()->Storage(); }
    KorPrConnectionValues& Net() { return *static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values(); }
    void SetPowerMode(int mode);

    // A file of the temporary directory with that text.
    std::string File(const std::string& name, const std::string& text = {}) { return files_.File(name, text); }
    // A parameter file with that text in section "EventRecording".
    std::string Params(const std::string& text) { return File("in", "[EventRecording]\r\n" + text); }
    // The parameter file that one recording writes.
    std::string Write(int index);
    // A key of a file; "<none>" when missing.
    static std::string Read(const std::string& path, const char* section, const char* key)
    {
        return TempFiles::Value(path, section, key);
    }
    std::vector<MadeChannel> Channels(int index);

    XCfgManager manager;
    std::unique_ptr<RootCtr> root;
    KorPrConnection* net = nullptr;
    TvCfgComp* common = nullptr;
    TvCfgCtr* events = nullptr;
    std::map<int, KorDistortionRecording*> recs;
    kordev::ChannelList list;

private:
    TempFiles files_;
};

} // namespace kortest
