#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/mpoint/VarnisMeasuringPointVisitor.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "channel/ReportLines.h"

namespace {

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
