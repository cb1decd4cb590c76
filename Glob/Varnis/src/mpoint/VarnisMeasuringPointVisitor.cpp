/*
 * Turns the stored contents of a measuring point into text lines, appended to the caller's vector.
 * VisitTimeStamps writes the heading and, for each time stamp, a separator and a start time, then
 * hands that time's channel map to a callback. The three dumps differ mainly in the callback they
 * pass: all channels, one channel, or just the point's name. Map entry 0 is treated as the
 * parameters of the point itself, other keys as channel IDs. Values are printed as stored, without
 * parsing.
 */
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
    // Resizing only when shorter keeps long names whole: a 60-character name is followed directly
    // by "= " and its value column shifts right.
    if (line.size() < kNameWidth)
        line.resize(kNameWidth, ' ');
    return line + "= " + value;
}

// The parameter lines of one map, in ascending order.
void AppendSorted(const char* form, const ParameterMap& params, std::vector<std::string>& lines)
{
    // Sorting happens in a separate block, so lines already in the output keep their place. The
    // order is that of the finished lines, whatever order the map has.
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

} // namespace

void CVarnisMeasuringPointVisitor::VisitTimeStamps(const CVarnisMeasuringPoint& point, bool withGuid,
                                                   std::vector<std::string>& lines,
                                                   const std::function<void(const ChannelMap&)>& body)
{
    lines.push_back(kSeparator);
    lines.push_back("CVarnisMeasuringPoint");
    if (withGuid)
        lines.push_back(Labelled("GUID                  : ", GUIDToString(point.GetGUID())));
    lines.push_back(Labelled("Path                  : ", point.GetRootPath()));
    // The index couples m_arrTimeStamps and m_arrChannelMaps, so the second must hold at least as
    // many entries as the first. A null map still gets its start time, but no body.
    for (size_t i = 0; i < point.m_arrTimeStamps.size(); ++i) {
        lines.push_back(kSeparator);
        const CPQUTCTimeStamp time = SVarnisTimeStampInMsec(point.m_arrTimeStamps[i], 0).GetUTCTimeStamp();
        lines.push_back(Labelled("StartTime             : ", time.Format("%c") + "(UTC)"));
        if (const ChannelMap* map = point.m_arrChannelMaps[i].get())
            body(*map);
    }
    lines.push_back(kSeparator);
}

void CVarnisMeasuringPointVisitor::VisitAndDumpContent(const CVarnisMeasuringPoint& point,
                                                       std::vector<std::string>& lines) const
{
    VisitTimeStamps(point, true, lines, [&lines](const ChannelMap& map) {
        if (auto own = map.find(0); own != map.end())
            AppendSorted("  MeasuringPoint-Parameter ", own->second, lines);
        for (const auto& [number, params] : map) {
            // Entry 0 was written above, ahead of the channels.
            if (number == 0)
                continue;
            const SChannelID id(static_cast<unsigned long>(number));
            char text[32];
            // Pads to at least eight hex digits: 6699 becomes 00001a2b.
            std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(number));
            lines.push_back(Labelled("ChannelID             : ", text));
            const auto name = [](auto part) { return CVarnisTextManager::GetText(part); };
            lines.push_back(Labelled("  CharacteristicType  : ", name(id.GetCharacteristicType())));
            lines.push_back(Labelled("  Phase               : ", name(id.GetPhase())));
            lines.push_back(Labelled("  MeasurementValueType: ", name(id.GetMeasurementValueType())));
            AppendSorted("  Channel-Parameter ", params, lines);
        }
    });
}

void CVarnisMeasuringPointVisitor::VisitAndDumpContentPerChannel(const CVarnisMeasuringPoint& point,
                                                                 const SChannelID& id,
                                                                 std::vector<std::string>& lines) const
{
    VisitTimeStamps(point, true, lines, [&lines, &id](const ChannelMap& map) {
        // A time without this channel shows just its start time.
        if (auto channel = map.find(id.GetDWORD()); channel != map.end())
            AppendSorted("  Channel-Parameter ", channel->second, lines);
    });
}

void CVarnisMeasuringPointVisitor::VisitAndDumpOverview(const CVarnisMeasuringPoint& point,
                                                        std::vector<std::string>& lines) const
{
    VisitTimeStamps(point, false, lines, [&lines](const ChannelMap& map) {
        auto own = map.find(0);
        // Leaves the callback for this one time stamp; the loop in VisitTimeStamps goes on with
        // the next.
        if (own == map.end())
            return;
        if (auto name = own->second.find("MeasuringPointName"); name != own->second.end())
            lines.push_back(Assignment("  MeasuringPointName", name->second));
    });
}
