/*
 * Turns a measuring point connector or a channel connector into lines of a text report. The dump
 * methods write a head and then let CVarnisMeasuringPointVisitor add its part for each measuring
 * point, in the connector's order. The channel connector's dump goes up to its measuring point
 * connector to reach the parameters of that channel. Lines are appended to the caller's vector,
 * which is never cleared, so several reports can follow one another. Asking for the points or
 * channels may scan the archive's folders at first use, which is why the connectors are not const.
 */
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/mpoint/VarnisMeasuringPointVisitor.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "channel/ReportLines.h"
#include "texts/VarnisResources.h"

namespace {

// The id is printed as eight hexadecimal digits, the form its samples file has as a name; the
// three parts taken from it are printed as texts.
void ChannelLines(const SChannelID& id, std::vector<std::string>& lines)
{
    lines.push_back(ReportLine("ChannelID             : %08lx", static_cast<unsigned long>(id.GetDWORD())));
    lines.push_back("  CharacteristicType  : " + CVarnisTextManager::GetText(id.GetCharacteristicType()));
    lines.push_back("  Phase               : " + CVarnisTextManager::GetText(id.GetPhase()));
    lines.push_back("  MeasurementValueType: " + CVarnisTextManager::GetText(id.GetMeasurementValueType()));
}

// A separator, the title and the connector's GUID.
void Head(const char* title, const CVarnisMeasuringPointConnector& connector, std::vector<std::string>& lines)
{
    lines.push_back(ReportSeparator());
    lines.push_back(title);
    lines.push_back("GUID                  : " + GUIDToString(connector.GetGUID()));
}

} // namespace

void CVarnisMeasuringPointConnectorVisitor::VisitAndDumpContent(CVarnisMeasuringPointConnector& connector,
                                                                std::vector<std::string>& lines)
{
    Head("CVarnisMeasuringPointConnector", connector, lines);
    for (CVarnisMeasuringPoint* point : connector.GetArrayMeasuringPoints())
        CVarnisMeasuringPointVisitor().VisitAndDumpContent(*point, lines);
}

// Restricts the report to one channel. The id is not checked against the connector's channels, so
// the head and the channel lines appear for an unknown id too.
void CVarnisMeasuringPointConnectorVisitor::VisitAndDumpContentPerChannel(CVarnisMeasuringPointConnector& connector,
                                                                          const SChannelID& id,
                                                                          std::vector<std::string>& lines)
{
    Head("Channel Parameter", connector, lines);
    ChannelLines(id, lines);
    for (CVarnisMeasuringPoint* point : connector.GetArrayMeasuringPoints())
        CVarnisMeasuringPointVisitor().VisitAndDumpContentPerChannel(*point, id, lines);
}

void CVarnisMeasuringPointConnectorVisitor::VisitAndDumpOverview(CVarnisMeasuringPointConnector& connector,
                                                                 std::vector<std::string>& lines)
{
    Head("CVarnisMeasuringPointConnector", connector, lines);
    for (CVarnisMeasuringPoint* point : connector.GetArrayMeasuringPoints())
        CVarnisMeasuringPointVisitor().VisitAndDumpOverview(*point, lines);
}

// Writes the channel's lines twice: once under its own title and again within the per-channel
// report of the measuring point connector.
void CVarnisChannelConnectorVisitor::VisitAndDumpContent(CVarnisChannelConnector& connector,
                                                         std::vector<std::string>& lines)
{
    const SChannelID& id = connector.GetChannelID();
    lines.push_back(ReportSeparator());
    lines.push_back("CVarnisChannelConnector");
    ChannelLines(id, lines);
    lines.push_back(ReportSeparator());
    CVarnisMeasuringPointConnectorVisitor().VisitAndDumpContentPerChannel(connector.GetMeasuringPointConnector(),
                                                                          id, lines);
    lines.push_back(ReportSeparator());
}

// Reports the time range of the samples alone. Unlike the connector's GetTimeRange, it does not
// raise the start to the first parameter set and does not report unreadable files.
void CVarnisMeasuringPointConnectorVisitor::VisitAndPrintStatistic(CVarnisMeasuringPointConnector& connector,
                                                                   std::vector<std::string>& lines)
{
    enum : unsigned { kTextDataFrom = 79, kTextDataUntil = 80, kTextLocalTime = 81 };
    // Both begin as invalid stamps, which the channels then widen in turn. Without channels they
    // stay invalid and are formatted like that.
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = CPQUTCTimeStamp::InvalidTS();
    for (CVarnisChannelConnector* channel : connector.GetArrayChannels())
        if (channel)
            channel->GetTimeRange(start, end);
    // The format is itself a text resource, chosen by its number.
    const std::string from = start.ToLocalTime().Format(kTextLocalTime);
    const std::string until = end.ToLocalTime().Format(kTextLocalTime);
    lines.push_back(ReportLine("          %s:%s", varnis::LoadVarnisString(kTextDataFrom).c_str(), from.c_str()));
    lines.push_back(ReportLine("          %s:%s", varnis::LoadVarnisString(kTextDataUntil).c_str(), until.c_str()));
    lines.push_back(" ");
}
