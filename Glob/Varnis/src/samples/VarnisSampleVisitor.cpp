/*
 * Turns a sample into report lines, appended to the caller's list. The dump frames its data with
 * separators, puts format, count and times first and can be cut to a number of lines, while the
 * print gives one tab-separated line per record in local time. Both choose the layout by format id
 * and read the sample through its typed accessors. Float values have no time of their own, so
 * theirs is worked out from start and interval; other records bring a time stamp.
 */
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/samples/VarnisSample.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "channel/ReportLines.h"

#include <algorithm>

namespace {

constexpr unsigned kLocalTimeFormat = 81; // "%d.%m.%Y %H:%M:%S"


// The line of a kind without readable values; empty for a readable kind.
std::string NoDataLine(EFormatId kind, bool dump)
{
    // Only the dump reports digits; the print handles them before it would ask for this line.
    if (kind == FID_Digit && dump)
        return "     Read data not implemented for this FormatId";
    if (kind == FID_Undefined)
        return "     Cannot read data for 'Undefined' FormatId";
    if (kind > FID_Undefined)
        return "     Cannot read data for unknown FormatId";
    return {};
}

// Shared by the byte, word and double word records, which differ only in the width of their value.
// Widening to unsigned makes one %u fit all three.
template <class T>
void BinaryLines(const T* values, uint32_t count, uint32_t limit, std::vector<std::string>& lines)
{
    for (uint32_t i = 0; i < count && i < limit; ++i)
        lines.push_back(ReportLine("      Data %5ld : %s %u", long(i), values[i].GetTimeStamp().Dump().c_str(),
                             unsigned(values[i].GetValue())));
}

// The zone is passed in so that it is set up once per sample and not once per record.
template <class T>
void PrintBinary(const T* values, uint32_t count, const CPQTimeZoneInformation& zone,
                 std::vector<std::string>& lines)
{
    for (uint32_t i = 0; i < count; ++i)
        lines.push_back(ReportLine("%s\t%u", values[i].GetTimeStamp().ToLocalTime(zone).Format(kLocalTimeFormat).c_str(),
                             unsigned(values[i].GetValue())));
}

} // namespace

void CVarnisSampleVisitor::VisitAndDumpContent(CVarnisSample& sample, std::vector<std::string>& lines,
                                               unsigned long maxLines)
{
    const EFormatId kind = sample.GetFormatID();
    const uint32_t n = sample.GetNrOfValues();
    // A maxLines of 0 means no limit. Otherwise the smaller number counts: 100 with 30 records
    // gives 30. Taking the minimum before the cast keeps a large limit from being cut to 32 bits.
    // The header still shows the full count.
    const uint32_t limit = maxLines == 0 ? n : static_cast<uint32_t>(std::min<unsigned long>(maxLines, n));
    lines.push_back(ReportSeparator());
    lines.push_back(ReportLine("    FormatId     : %08lx = %s", static_cast<unsigned long>(kind),
                         CVarnisTextManager::GetText(kind).c_str()));
    lines.push_back(ReportLine("    NrOfValues   : %08lx = %d", static_cast<unsigned long>(n), int(n)));
    lines.push_back(ReportLine("    StartTime    : %s", sample.GetStartTime().Dump().c_str()));
    lines.push_back(ReportLine("    EndTime      : %s", sample.GetEndTime().Dump().c_str()));
    lines.push_back(" ");
    switch (kind) {
    case FID_Float: {
        const CPQMSecTimeSpan interval = sample.GetIntervaltime();
        // Value i belongs to start + i * interval, so value 3 of 10 over 10 s is shown at 3 s.
        // Multiplying afresh for each line avoids adding up steps.
        for (uint32_t i = 0; i < limit; ++i)
            lines.push_back(ReportLine("      Data %5ld : %f\t    %s", long(i), double(sample.GetFLOATArray()[i]),
                                 (sample.GetStartTime() + interval * i).Dump().c_str()));
        break;
    }
    case FID_Event:
        for (uint32_t i = 0; i < limit; ++i) {
            const SEvent& e = sample.GetEvent(i);
            // The previous value comes before the actual one, as in the printed form.
            lines.push_back(ReportLine("      Data %5ld : %s %10.5f  %10.5f", long(i), e.GetTimeStamp().Dump().c_str(),
                                 double(e.GetPreviousValue()), double(e.GetActualValue())));
        }
        break;
    case FID_BinaryByte: BinaryLines(sample.GetSBinaryArrayByte(), n, limit, lines); break;
    case FID_BinaryWord: BinaryLines(sample.GetSBinaryArrayWord(), n, limit, lines); break;
    case FID_BinaryDWord: BinaryLines(sample.GetSBinaryArrayDWord(), n, limit, lines); break;
    case FID_Message:
        for (uint32_t i = 0; i < limit; ++i) {
            const SBinary_Text& t = sample.GetSBinaryArrayText()[i];
            lines.push_back(ReportLine("      Data %5ld : %s %s", long(i), t.GetTimeStamp().Dump().c_str(),
                                 t.GetValue().c_str()));
        }
        break;
    // Formats without a case of their own, digits among them, get an explanation in place of data.
    default: lines.push_back(NoDataLine(kind, true)); break;
    }
    lines.push_back(ReportSeparator());
}

void CVarnisSampleVisitor::VisitAndPrintContent(CVarnisSample& sample, std::vector<std::string>& lines)
{
    const EFormatId kind = sample.GetFormatID();
    const uint32_t n = sample.GetNrOfValues();
    // Names the system's own time zone, used for all records of this sample.
    const CPQTimeZoneInformation zone("localtime");
    // Returns a string by value; the temporary lives until the end of the full expression, so
    // c_str() on it is valid while ReportLine runs.
    auto local = [&](const CPQUTCTimeStamp& t) { return t.ToLocalTime(zone).Format(kLocalTimeFormat); };
    switch (kind) {
    case FID_Float: {
        const CPQMSecTimeSpan interval = sample.GetIntervaltime();
        // All values are printed; there is no limit here as in the dump.
        for (uint32_t i = 0; i < n; ++i)
            lines.push_back(ReportLine("%s\t%f", local(sample.GetStartTime() + interval * i).c_str(),
                                 double(sample.GetFLOATArray()[i])));
        break;
    }
    case FID_Event:
        for (uint32_t i = 0; i < n; ++i) {
            const SEvent& e = sample.GetEvent(i);
            lines.push_back(ReportLine("%s\t%10.5f\t-> %10.5f", local(e.GetTimeStamp()).c_str(),
                                 double(e.GetPreviousValue()), double(e.GetActualValue())));
        }
        break;
    case FID_BinaryByte: PrintBinary(sample.GetSBinaryArrayByte(), n, zone, lines); break;
    case FID_BinaryWord: PrintBinary(sample.GetSBinaryArrayWord(), n, zone, lines); break;
    case FID_BinaryDWord: PrintBinary(sample.GetSBinaryArrayDWord(), n, zone, lines); break;
    case FID_Message:
        for (uint32_t i = 0; i < n; ++i) {
            const SBinary_Text& t = sample.GetSBinaryArrayText()[i];
            lines.push_back(ReportLine("%s\t%s", local(t.GetTimeStamp()).c_str(), t.GetValue().c_str()));
        }
        break;
    case FID_Digit: break; // reading never gives digits
    // An undefined or unknown format adds a single line even when the sample is empty.
    default: lines.push_back(NoDataLine(kind, false)); break;
    }
}
