// The device clock and the recording: start now, at a time, in an interval;
// stop, stop and clear.
#include "command/CommandFrame.h"
#include "command/TimeText.h"

#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/operate/PcTime.h"

#include "Comm/CommResults.h"
#include "Tamro32/Log.h"

namespace kordev {
namespace {

// The length comes from the buffer's size, so the bytes need no terminating zero; one that is
// counted in the size becomes part of the text.
std::string BufferText(const CGlbMem& buffer)
{
    return {reinterpret_cast<const char*>(buffer.GetPtr()), buffer.GetSize()};
}

// Takes the six fields as UTC, unlike the start and interval texts below, which are local times of
// the PC. A text that does not parse returns kBadTimeText before the device is touched.
uint32_t SetTimeFromText(CKorQDevConnection& conn, const std::string& text)
{
    const auto fields = ParseTimeText(text, 0, kTimeToSet);
    if (!fields)
        return kBadTimeText;
    const CPQUTCTimeStamp stamp = UtcOf(*fields);
    tamro::LogMsgLn("%s", SetTimeText(stamp).c_str());
    return conn.SetDeviceTime(stamp);
}

// Two steps can fail with the same kBadTimeText: the parse, and the conversion from local time
// when no 32-bit stamp holds the result. The second argument stays empty, so the recording gets a
// start but no duration.
uint32_t StartAtFromText(CKorQDevConnection& conn, const std::string& text)
{
    const auto fields = ParseTimeText(text, 0, kTimeToStart);
    const auto start = fields ? UtcOfLocal(*fields) : std::nullopt;
    if (!start)
        return kBadTimeText;
    return conn.StartRecording(*start, std::nullopt);
}

// Both times come in one string: the start key must stand at position 0, the stop key is searched
// for, and whatever lies between the start's seconds and the stop key is ignored.
// "TimeToStartIntervall:2024:03:01:08:00:00TimeToStopIntervall:2024:03:01:09:30:00" gives a start
// of 08:00 local time and a duration of 90 minutes.
uint32_t IntervalFromText(CKorQDevConnection& conn, const std::string& text)
{
    const auto startFields = ParseTimeText(text, 0, kTimeToStartInterval);
    const size_t stopAt = text.find(kTimeToStopInterval);
    if (!startFields || stopAt == std::string::npos || stopAt == 0)
        return kBadTimeText;
    const auto endFields = ParseTimeText(text, stopAt, kTimeToStopInterval);
    // Both ends become UTC before they are compared and subtracted, so a daylight saving change
    // between them counts in the duration.
    const auto start = UtcOfLocal(*startFields);
    const auto end = endFields ? UtcOfLocal(*endFields) : std::nullopt;
    if (!start || !end)
        return kBadTimeText;
    // An end not after the start is no interval: nothing goes to the device.
    if (*end <= *start)
        return comm::kErrParam;
    CPQMSecTimeSpan duration;
    CPQUTCTimeStamp::CalculateTimeSpan(*start, *end, duration);
    return conn.StartRecording(*start, duration);
}

} // namespace

// Turns the dialog's answer into the same text a host would send, so both ways share
// SetTimeFromText. With no dialog set, a default SendTimeAnswer goes through the same switch.
std::optional<std::string> AskedSetTimeText()
{
    TimeAsk* ask = GetTimeAsk();
    const SendTimeAnswer answer = ask ? ask->AskSendTime() : SendTimeAnswer{};
    std::optional<CPQUTCTimeStamp> stamp;
    switch (answer.Choice) {
    case SendTimeChoice::PcTime: stamp = FirstStampOfNextSecond(); break;
    case SendTimeChoice::ManualTime:
        // The user types local time, but the set-time text is UTC, so it is converted here.
        stamp = UtcOfLocal(answer.Manual);
        if (!stamp)
            return std::string(); // a time no stamp holds: refused as a bad text
        break;
    case SendTimeChoice::Close: return std::nullopt;
    }
    return SetTimeText(*stamp);
}

} // namespace kordev

using namespace kordev;

// With the flag set and no buffer there is nothing to send and nobody to ask, so 0 is returned
// before the frame is entered. A buffer is used whatever the flag says; the dialog is asked only
// when there is none.
uint32_t CCommCmdInterface::SendTime(bool flag, CGlbMem* buffer)
{
    if (flag && !buffer)
        return 0;
    return RunFramed(*this, flag, [buffer](CKorQDevConnection& conn) -> uint32_t {
        if (buffer)
            return SetTimeFromText(conn, BufferText(*buffer));
        const std::optional<std::string> text = AskedSetTimeText();
        // A closed dialog ends with 0 and sends nothing. The empty string of an unrepresentable
        // manual time does go on, and fails in the parser with kBadTimeText.
        return text ? SetTimeFromText(conn, *text) : 0;
    });
}

uint32_t CCommCmdInterface::StartRecording(bool flag)
{
    return RunFramed(*this, flag,
                     [](CKorQDevConnection& conn) { return conn.StartRecording(std::nullopt, std::nullopt); });
}

// Follows the pattern of SendTime, except that a dialog without an answer, or no dialog at all,
// returns kDialogCancelled instead of 0.
uint32_t CCommCmdInterface::StartRecordingAt(bool flag, CGlbMem* buffer)
{
    if (flag && !buffer)
        return 0;
    return RunFramed(*this, flag, [buffer](CKorQDevConnection& conn) -> uint32_t {
        if (buffer)
            return StartAtFromText(conn, BufferText(*buffer));
        TimeAsk* ask = GetTimeAsk();
        const auto start = ask ? ask->AskStartTime() : std::nullopt;
        if (!start)
            return kDialogCancelled;
        // The answer is formatted and parsed again, so a dialog time passes the same checks as a
        // host's text.
        return StartAtFromText(conn, FormatTimeText(kTimeToStart, *start));
    });
}

uint32_t CCommCmdInterface::RecordInterval(bool flag, CGlbMem* buffer)
{
    if (flag && !buffer)
        return 0;
    return RunFramed(*this, flag, [buffer](CKorQDevConnection& conn) -> uint32_t {
        if (buffer)
            return IntervalFromText(conn, BufferText(*buffer));
        TimeAsk* ask = GetTimeAsk();
        const auto times = ask ? ask->AskStartEndTime() : std::nullopt;
        if (!times)
            return kDialogCancelled;
        // The two texts are joined without a separator; IntervalFromText finds the second one by
        // its key.
        return IntervalFromText(conn, FormatTimeText(kTimeToStartInterval, times->first) +
                                          FormatTimeText(kTimeToStopInterval, times->second));
    });
}

uint32_t CCommCmdInterface::StopRecording(bool flag)
{
    return RunFramed(*this, flag, [](CKorQDevConnection& conn) { return conn.StopRecording(false); });
}

uint32_t CCommCmdInterface::StopRecordingAndClear(bool flag)
{
    return RunFramed(*this, flag, [](CKorQDevConnection& conn) { return conn.StopRecording(true); });
}
