/*
 * Turns the blocks of a channel into lines of text, either as bare rows of time and value or as a
 * dump with block headers and raw numbers. Both entry points walk the blocks in index order,
 * choose a reader by the block's format id and append to the caller's vector, which they do not
 * clear. Digit and Float blocks get their times computed from the block's start and a step, while
 * the other readable formats carry a time in each record. A block whose array cannot be read adds
 * no value rows, and the walk goes on with the next one.
 */
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "channel/ReportLines.h"

#include "Util/CNumbers.h"

#include <algorithm>

namespace {


// Called from the default branch of both switches, so it sees just the formats without a reader. A
// format value below FID_Undefined adds no line.
void NoDataLine(EFormatId format, std::vector<std::string>& lines)
{
    if (format == FID_Undefined)
        lines.push_back("     Cannot read data for 'Undefined' FormatId");
    else if (format > FID_Undefined)
        lines.push_back("     Cannot read data for unknown FormatId");
}

// The time between two values of a block that stores no time per value, derived from the block's
// start, end and number of values. PrintBlock and DumpValues add it once per value to the start
// time.
CPQMSecTimeSpan Step(const CVarnisChannel& c, long b)
{
    CPQMSecTimeSpan step;
    CPQUTCTimeStamp::CalculateIntervalTime(c.GetStartTime(b), c.GetEndTime(b), c.GetNrOfValues(b), step);
    return step;
}

// Records with their own times: "<prefix><time><separator><value>".
template <class T, class F>
void RecordLines(const CVarnisChannel& c, long b, std::vector<std::string>& lines, F&& line)
{
    // GetArray picks its overload by the element type T, so the caller's template argument must
    // fit the block's format. A result other than 0 leaves `lines` as it was.
    std::unique_ptr<T[]> v;
    uint32_t n = 0;
    if (c.GetArray(b, v, n) != 0)
        return;
    for (uint32_t i = 0; i < n; ++i)
        lines.push_back(line(i, v[i]));
}

// Binary byte, word and double-word records, as printed or dumped.
template <class T>
void BinaryLines(const CVarnisChannel& c, long b, std::vector<std::string>& lines, bool dump)
{
    // One template serves three record widths because the value is widened to int for the %d in
    // both layouts. The dump layout adds the record's index, which the printed one leaves out.
    RecordLines<T>(c, b, lines, [dump](uint32_t i, const T& r) {
        const std::string time = r.GetTimeStamp().Dump();
        return dump ? ReportLine("      Data %5ld : %s  :  %d", long(i), time.c_str(), int(r.GetValue()))
                    : ReportLine("%s\t%d", time.c_str(), int(r.GetValue()));
    });
}

// Appends one tab-separated row per value, without a header, so rows of successive blocks follow
// each other directly.
void PrintBlock(const CVarnisChannel& c, long b, std::vector<std::string>& lines)
{
    const EFormatId format = c.GetFormatId(b);
    switch (format) {
    case FID_Digit:
    case FID_Float: {
        // Digit shares this branch because GetArray can deliver its values as floats too. The raw
        // 16-bit numbers appear only in DumpValues.
        std::unique_ptr<float[]> v;
        uint32_t n = 0;
        if (c.GetArray(b, v, n) != 0)
            return;
        CPQUTCTimeStamp t = c.GetStartTime(b);
        const CPQMSecTimeSpan step = Step(c, b);
        // Value i gets start + i * step: with a start of 10:00:00.000 and a step of 200 ms, value
        // 3 is shown at 10:00:00.600.
        for (uint32_t i = 0; i < n; ++i, t += step)
            lines.push_back(ReportLine("%s\t%f", t.Dump().c_str(), double(v[i])));
        break;
    }
    case FID_Event:
        RecordLines<SEvent>(c, b, lines, [](uint32_t, const SEvent& e) {
            return ReportLine("%s\t%10.5f\t-> %10.5f", e.GetTimeStamp().Dump().c_str(), double(e.GetPreviousValue()),
                        double(e.GetActualValue()));
        });
        break;
    case FID_BinaryByte: BinaryLines<SBinary_BYTE>(c, b, lines, false); break;
    case FID_BinaryWord: BinaryLines<SBinary_WORD>(c, b, lines, false); break;
    case FID_BinaryDWord: BinaryLines<SBinary_DWORD>(c, b, lines, false); break;
    case FID_Message:
        RecordLines<SBinary_Text>(c, b, lines, [](uint32_t, const SBinary_Text& r) {
            return ReportLine("%s\t%s", r.GetTimeStamp().Dump().c_str(), r.GetValue().c_str());
        });
        break;
    default: NoDataLine(format, lines); break;
    }
}

// The detailed counterpart of PrintBlock: each row starts with the value's index in its block, and
// a Digit block also shows its scaling and raw numbers.
void DumpValues(const CVarnisChannel& c, long b, std::vector<std::string>& lines)
{
    const EFormatId format = c.GetFormatId(b);
    // Computed ahead of the switch for every format, though just the Float and Digit branches use
    // it.
    const CPQMSecTimeSpan step = Step(c, b);
    switch (format) {
    case FID_Float: {
        std::unique_ptr<float[]> v;
        uint32_t n = 0;
        if (c.GetArray(b, v, n) != 0)
            return;
        CPQUTCTimeStamp t = c.GetStartTime(b);
        for (uint32_t i = 0; i < n; ++i, t += step)
            lines.push_back(ReportLine("      Data %5ld : %f\t    %s", long(i), double(v[i]), t.Dump().c_str()));
        break;
    }
    case FID_Digit: {
        // Factor and offset are added before the arrays are read, so they stay in the dump even
        // when the read below fails.
        lines.push_back(ReportLine("    ValueFactor  : %f", double(c.GetValueFactor(b))));
        lines.push_back(ReportLine("    ValueOffset  : %f", double(c.GetValueOffset(b))));
        std::unique_ptr<int16_t[]> d;
        std::unique_ptr<float[]> v;
        uint32_t nd = 0, nv = 0;
        // The same block is read twice, raw and as floats, and a row needs both. The pointer tests
        // keep the loop from indexing an array that was not delivered despite a result of 0.
        if (c.GetArray(b, d, nd) != 0 || c.GetArray(b, v, nv) != 0 || !d || !v)
            return;
        CPQUTCTimeStamp t = c.GetStartTime(b);
        // The smaller count bounds the loop, so neither array is read past its end. The cast to
        // unsigned short makes a raw -1 appear as ffff.
        for (uint32_t i = 0; i < std::min(nd, nv); ++i, t += step)
            lines.push_back(ReportLine("      Data %5ld : %04hx     = %f\t    %s", long(i), static_cast<unsigned short>(d[i]),
                                 double(v[i]), t.Dump().c_str()));
        break;
    }
    case FID_Event:
        RecordLines<SEvent>(c, b, lines, [](uint32_t i, const SEvent& e) {
            return ReportLine("      Data %5ld : %s  : %10.5f  %10.5f", long(i), e.GetTimeStamp().Dump().c_str(),
                        double(e.GetPreviousValue()), double(e.GetActualValue()));
        });
        break;
    case FID_BinaryByte: BinaryLines<SBinary_BYTE>(c, b, lines, true); break;
    case FID_BinaryWord: BinaryLines<SBinary_WORD>(c, b, lines, true); break;
    case FID_BinaryDWord: BinaryLines<SBinary_DWORD>(c, b, lines, true); break;
    case FID_Message:
        RecordLines<SBinary_Text>(c, b, lines, [](uint32_t i, const SBinary_Text& r) {
            return ReportLine("      Data %5ld : %s  :  %s", long(i), r.GetTimeStamp().Dump().c_str(), r.GetValue().c_str());
        });
        break;
    default: NoDataLine(format, lines); break;
    }
}

} // namespace

// Formats without a reader add their notice among the rows, so a line is not bound to be a time
// and a value.
void CVarnisChannelVisitor::VisitAndPrintContent(const CVarnisChannel& channel, std::vector<std::string>& lines)
{
    for (long b = 0; b < channel.GetBlockCount(); ++b)
        PrintBlock(channel, b, lines);
}

// Writes the channel's identity first, then a header and the values of each block. With no blocks
// the dump ends after the count and a closing separator.
void CVarnisChannelVisitor::VisitAndDumpContent(const CVarnisChannel& channel, std::vector<std::string>& lines)
{
    const SChannelID& id = channel.GetChannelID();
    lines.push_back(ReportSeparator());
    lines.push_back(ReportLine("Path                  : %s", channel.GetMeasuringPointPath().c_str()));
    lines.push_back(ReportLine("ChannelID             : %08lx", static_cast<unsigned long>(id.GetDWORD())));
    lines.push_back(ReportLine("  CharacteristicType  : %s", CVarnisTextManager::GetText(id.GetCharacteristicType()).c_str()));
    lines.push_back(ReportLine("  Phase               : %s", CVarnisTextManager::GetText(id.GetPhase()).c_str()));
    lines.push_back(ReportLine("  MeasurementValueType: %s",
                         CVarnisTextManager::GetText(id.GetMeasurementValueType()).c_str()));
    lines.push_back(ReportSeparator());
    lines.push_back(ReportLine("BlockCount            : %d", channel.GetBlockCount()));
    // The header fields come before DumpValues, so a block with unreadable data still shows where
    // it lies and what it claims to hold.
    for (long b = 0; b < channel.GetBlockCount(); ++b) {
        const uint64_t position = channel.GetDataPosition(b);
        const EFormatId format = channel.GetFormatId(b);
        const uint32_t n = channel.GetNrOfValues(b);
        lines.push_back(ReportSeparator());
        lines.push_back(ReportLine("BlockNr:%5d    ", int(b)));
        lines.push_back(ReportLine("    DataPosition : %08lx = %d", static_cast<unsigned long>(position), int(position)));
        lines.push_back(ReportLine("    FormatId     : %08lx = %s", static_cast<unsigned long>(format),
                             CVarnisTextManager::GetText(format).c_str()));
        lines.push_back(ReportLine("    NrOfValues   : %08lx = %d", static_cast<unsigned long>(n), int(n)));
        lines.push_back(ReportLine("    StartTime    : %s", channel.GetStartTime(b).Dump().c_str()));
        lines.push_back(ReportLine("    EndTime      : %s", channel.GetEndTime(b).Dump().c_str()));
        lines.push_back(" ");
        DumpValues(channel, b, lines);
    }
    lines.push_back(ReportSeparator());
}

// Formats like printf, so the arguments must match the format's types exactly; callers cast for
// that reason. A std::string has to be passed as c_str().
std::string ReportLine(const char* format, ...)
{
    // Holds 511 characters and the terminating zero. vsnprintf cuts longer text, such as a long
    // message record, at that length.
    char buf[512];
    va_list args;
    va_start(args, format);
    // Must be in force while vsnprintf runs, because %f takes its decimal point from the current
    // locale.
    cnum::CLocaleScope c;
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const std::string& ReportSeparator()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string line(85, '-');
    return line;
}
