/*
 * Builds a tree with the continuous recordings and the work recording, and captures what they
 * write, print and make. Components belong to the tree, and the raw pointers beside it serve for
 * access. For channels, a recording calls the maker, which notes the arguments and hands the
 * finished channel back; the helpers at the top turn those notes into comparable strings.
 */
#include "common/RecTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"

#include <fstream>

namespace kortest {

std::vector<std::string> ChannelIds(const std::vector<MadeChannel>& made)
{
    std::vector<std::string> ids;
    for (const auto& m : made) {
        // Number and subindex are joined by a slash, so 120 and 3 become "120/3".
        const auto key = kordev::DeviceIdConverter().GetPNUSubIndex(m.channel->GetChannelIDNetworkType());
        ids.push_back(std::to_string(key.GetPNU()) + "/" + std::to_string(key.GetSubIndex()));
    }
    return ids;
}

std::vector<std::string> ChannelTexts(const std::vector<MadeChannel>& made)
{
    std::vector<std::string> texts;
    for (const auto& m : made)
        texts.push_back(m.channel->GetExtraQuantity());
    return texts;
}

uint32_t ChannelId(uint16_t type, uint8_t phase, uint8_t valueType)
{
    SChannelID id;
    id.m_wType = type;
    id.m_bPhase = phase;
    id.m_bValueType = valueType;
    return id.GetDWORD();
}

kordev::ChannelMaker RecordingMaker::Maker()
{
    // The function keeps a pointer to this RecordingMaker, which must live until the last channel
    // is made.
    return [this](tamro::TvQuantity* q, tamro::TvRange range, tamro::SChannelIDNetworkType& id) {
        MadeChannel made;
        made.resourceId = q->GetResID();
        made.powerFactor = q->IsPowerFactor();
        made.min = range.Min();
        made.max = range.Max();
        made.channelId = id.GetChannelID().GetDWORD();
        made.networkType = id.GetNetworkType();
        made.powerMode = id.GetPowerMode();
        made.flickerMode = id.GetFlickerMode();
        auto channel = std::make_unique<tamro::TvChannel>(q, range, id, nullptr);
        made.channel = channel.get();
        // The note holds only a raw pointer, as ownership goes to the caller with the return; it
        // dangles once that channel is destroyed.
        calls.push_back(made);
        return channel;
    };
}

RecTree::RecTree()
{
    kordev::EnsureStarted();
    root = std::make_unique<RootCtr>(&manager);
    auto n = std::make_unique<KorPrConnection>(&manager);
    n->SetName(kordev::LoadString(kordev::kNetworkNameId));
    net = n.get();
    root->Add(std::move(n));
    AddCommon();
    for (int index : kordev::kContinuousIndices) {
        auto r = std::make_unique<KorContinuousRecording>(&manager);
        r->SetIndex(index);
        r->SetName("Aufzeichnung " + std::to_string(index));
        // The map entry must be set before the move, after which r is null.
        recs[index] = r.get();
        root->Add(std::move(r));
    }
    auto w = std::make_unique<KorWorkRecording>(&manager);
    w->SetName(kordev::LoadString(kordev::kWorkNameId));
    // Channels tells the work recording from the others by this same number.
    w->SetIndex(15);
    work = w.get();
    root->Add(std::move(w));
    // Comes last, when all components are attached.
    root->Initialize();
}

void RecTree::AddCommon()
{
    auto c = std::make_unique<KorCommon>(&manager);
    c->SetName(kordev::LoadString(kordev::kCommonNameId));
    common = c.get();
    root->Add(std::move(c));
}

void RecTree::SetPowerMode(int mode)
{
    // Changes the stored values in place, so later calls on the tree work with the new mode.
    static_cast<KorCfgCommon*>(common->GetCfgData())->Values()->PowerMode = mode;
}

void RecTree::SetFlickerMode(int mode)
{
    static_cast<KorCfgCommon*>(common->GetCfgData())->Values()->FlickerMode = mode;
}

std::string RecTree::File(const std::string& name, const std::string& text)
{
    return files_.File(name, text);
}

std::string RecTree::Read(const std::string& path, const char* section, const char* key)
{
    return TempFiles::Value(path, section, key);
}

std::vector<std::string> RecTree::Keys(const std::string& path, const std::string& section)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> keys;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // The file is read as binary, so a carriage return stays on the line and would make the
        // section comparison below fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each header decides anew: for section "A", "[A]" starts collecting and a following
            // "[B]" stops it.
            inside = line == "[" + section + "]";
            continue;
        }
        // The whole line is kept, value included, so "x=1" is returned as "x=1".
        if (inside && line.find('=') != std::string::npos)
            keys.push_back(line);
    }
    return keys;
}

std::vector<std::string> RecTree::Print(TvCfgComp& comp)
{
    return PrintedLines(comp);
}

std::vector<MadeChannel> RecTree::Channels(int index)
{
    RecordingMaker maker;
    // Only the channels of this call remain in the list; do not use pointers from earlier results.
    list.clear();
    // The work recording is kept outside recs, so its index has to be handled before the lookup.
    if (index == 15)
        work->AddChannels(&list, maker.Maker());
    else
        Rec(index).AddChannels(&list, maker.Maker());
    return maker.calls;
}

} // namespace kortest
