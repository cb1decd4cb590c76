#include "Varnis/mpoint/VarnisMeasuringPointVisitor.h"

#include "Varnis/texts/VarnisTextManager.h"

#include <algorithm>
#include <cstdio>

namespace {

const std::string kSeparator(85, '-');
constexpr size_t kNameWidth = 50;

// `line` padded with blanks to 50 characters, then "= " and the value.
std::string Assignment(std::string line, const std::string& value)
{
    if (line.size() < kNameWidth)
        line.resize(kNameWidth, ' ');
    return line + "= " + value;
}

// The parameter lines of one map, in ascending order.
void AppendSorted(const char* form, const ParameterMap& params, std::vector<std::string>& lines)
{
    std::vector<std::string> block;
    for (const auto& [name, value] : params) {
        std::string line = Assignment(std::string(form) + "'" + name + "'", value);
        block.insert(std::lower_bound(block.begin(), block.end(), line), std::move(line));
    }
    lines.insert(lines.end(), block.begin(), block.end());
}

std::string Labelled(const char* label, const std::string& text)
{
    return std::string(label) + text;
}

void Head(const CVarnisMeasuringPoint& point, bool withGuid, std::vector<std::string>& lines)
{
    lines.push_back(kSeparator);
    lines.push_back("CVarnisMeasuringPoint");
    if (withGuid)
        lines.push_back(Labelled("GUID                  : ", GUIDToString(point.GetGUID())));
    lines.push_back(Labelled("Path                  : ", point.GetRootPath()));
}

void StartTime(uint32_t seconds, std::vector<std::string>& lines)
{
    lines.push_back(kSeparator);
    const CPQUTCTimeStamp time = SVarnisTimeStampInMsec(seconds, 0).GetUTCTimeStamp();
    lines.push_back(Labelled("StartTime             : ", time.Format("%c") + "(UTC)"));
}

} // namespace

void CVarnisMeasuringPointVisitor::VisitAndDumpContent(const CVarnisMeasuringPoint& point,
                                                       std::vector<std::string>& lines) const
{
    Head(point, true, lines);
    for (size_t i = 0; i < point.m_arrTimeStamps.size(); ++i) {
        StartTime(point.m_arrTimeStamps[i], lines);
        const ChannelMap* map = point.m_arrChannelMaps[i].get();
        if (!map)
            continue;
        if (auto own = map->find(0); own != map->end())
            AppendSorted("  MeasuringPoint-Parameter ", own->second, lines);
        for (const auto& [number, params] : *map) {
            if (number == 0)
                continue;
            const SChannelID id(static_cast<unsigned long>(number));
            char text[32];
            std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(number));
            lines.push_back(Labelled("ChannelID             : ", text));
            const auto name = [](auto part) { return CVarnisTextManager::GetText(part); };
            lines.push_back(Labelled("  CharacteristicType  : ", name(id.GetCharacteristicType())));
            lines.push_back(Labelled("  Phase               : ", name(id.GetPhase())));
            lines.push_back(Labelled("  MeasurementValueType: ", name(id.GetMeasurementValueType())));
            AppendSorted("  Channel-Parameter ", params, lines);
        }
    }
    lines.push_back(kSeparator);
}

void CVarnisMeasuringPointVisitor::VisitAndDumpContentPerChannel(const CVarnisMeasuringPoint& point,
                                                                 const SChannelID& id,
                                                                 std::vector<std::string>& lines) const
{
    Head(point, true, lines);
    for (size_t i = 0; i < point.m_arrTimeStamps.size(); ++i) {
        StartTime(point.m_arrTimeStamps[i], lines);
        const ChannelMap* map = point.m_arrChannelMaps[i].get();
        if (!map)
            continue;
        if (auto channel = map->find(id.GetDWORD()); channel != map->end())
            AppendSorted("  Channel-Parameter ", channel->second, lines);
    }
    lines.push_back(kSeparator);
}

void CVarnisMeasuringPointVisitor::VisitAndDumpOverview(const CVarnisMeasuringPoint& point,
                                                        std::vector<std::string>& lines) const
{
    Head(point, false, lines);
    for (size_t i = 0; i < point.m_arrTimeStamps.size(); ++i) {
        StartTime(point.m_arrTimeStamps[i], lines);
        const ChannelMap* map = point.m_arrChannelMaps[i].get();
        if (!map)
            continue;
        auto own = map->find(0);
        if (own == map->end())
            continue;
        if (auto name = own->second.find("MeasuringPointName"); name != own->second.end())
            lines.push_back(Assignment("  MeasuringPointName", name->second));
    }
    lines.push_back(kSeparator);
}
