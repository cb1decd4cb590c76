#pragma once
// A device tree with the network parameters, the thirteen continuous
// recordings and the work recording, files in a temporary directory, and a
// channel maker that records each call.
#include "common/KorTestFiles.h"
#include "common/KorTestTree.h"

#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/KorContinuousRecording.h"
#include "KorQDev/rec/KorWorkRecording.h"

#include <map>
#include <string>
#include <vector>

namespace kortest {

// One call of the channel maker and what the recording set afterwards.
struct MadeChannel {
    int resourceId = 0;
    int powerFactor = 0;
    double min = 0, max = 0;
    uint32_t channelId = 0;
    int networkType = 0, powerMode = 0, flickerMode = 0;
    tamro::TvChannel* channel = nullptr;
};

// "group/sub-index" of each channel, through the reverse lookup; the extra
// texts; an archive channel id.
std::vector<std::string> ChannelIds(const std::vector<MadeChannel>& made);
std::vector<std::string> ChannelTexts(const std::vector<MadeChannel>& made);
uint32_t ChannelId(uint16_t type, uint8_t phase, uint8_t valueType);

class RecordingMaker {
public:
    kordev::ChannelMaker Maker();
    std::vector<MadeChannel> calls;
};

class RecTree {
public:
    RecTree();
    RecTree(const RecTree&) = delete;
    RecTree& operator=(const RecTree&) = delete;

    KorContinuousRecording& Rec(int index) { return *recs.at(index); }
    KorCfgContinuousRecordingDataStorage& Stored(int index) { return *Rec(index).Storage(); }
    KorPrConnectionValues& Net() { return *static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values(); }
    void SetPowerMode(int mode);
    void SetFlickerMode(int mode);

    // A file of the temporary directory with that text.
    std::string File(const std::string& name, const std::string& text = {});
    // A key of a file; "<none>" when missing.
    static std::string Read(const std::string& path, const char* section, const char* key);
    // The keys of a section in file order.
    static std::vector<std::string> Keys(const std::string& path, const std::string& section);
    // The print lines of a component.
    static std::vector<std::string> Print(TvCfgComp& comp);

    // Channels of a recording: the maker's calls and the list.
    std::vector<MadeChannel> Channels(int index);

    XCfgManager manager;
    std::unique_ptr<RootCtr> root;
    KorPrConnection* net = nullptr;
    std::map<int, KorContinuousRecording*> recs;
    KorWorkRecording* work = nullptr;
    TvCfgComp* common = nullptr;
    kordev::ChannelList list;

private:
    void AddCommon();

    TempFiles files_;
};

} // namespace kortest
