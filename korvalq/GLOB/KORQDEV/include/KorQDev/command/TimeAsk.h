#pragma once
// How the time commands ask the user for a time: one call per dialog
// (send the time, start at a time, record in an interval). Core code without
// Qt; the user interface installs its dialogs with SetTimeAsk, tests install
// FakeTimeAsk. Every call runs modally on the user-interface thread and
// must not call back into the command layer.
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kordev {

// A local time of the PC as the dialogs hold it (seconds 0 from the fields).
struct LocalTimeFields {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    bool operator==(const LocalTimeFields&) const = default;
};

// The end of the send-time dialog (its DoModal result).
enum class SendTimeChoice {
    Close = 2,          // "Schließen", Escape, close box: nothing is sent
    PcTime = 11119,     // "PC-Zeit senden"
    ManualTime = 11120, // "manuelle Zeit senden"
};

struct SendTimeAnswer {
    SendTimeChoice Choice = SendTimeChoice::Close;
    LocalTimeFields Manual; // the entered time; used with ManualTime only
};

class TimeAsk {
public:
    virtual ~TimeAsk() = default;
    // Dialog 10130 "Datum, Uhrzeit senden".
    virtual SendTimeAnswer AskSendTime() = 0;
    // Dialog 10134 "Aufzeichnung starten ab Zeitpunkt": the start, none
    // when the dialog ended without OK.
    virtual std::optional<LocalTimeFields> AskStartTime() = 0;
    // Dialog 10139 "Aufzeichnung in einem Zeitraum": start and end, none
    // when the dialog ended without OK.
    virtual std::optional<std::pair<LocalTimeFields, LocalTimeFields>> AskStartEndTime() = 0;
};

// Installs the dialogs (not owned; null: none). Without dialogs a command
// that would ask acts as if its dialog was closed without a choice.
void SetTimeAsk(TimeAsk* ask);
TimeAsk* GetTimeAsk();

// Installs a TimeAsk for the life of the object.
class ScopedTimeAsk {
public:
    explicit ScopedTimeAsk(TimeAsk& ask) { SetTimeAsk(&ask); }
    ~ScopedTimeAsk() { SetTimeAsk(nullptr); }
    ScopedTimeAsk(const ScopedTimeAsk&) = delete;
    ScopedTimeAsk& operator=(const ScopedTimeAsk&) = delete;
};

// Answers with what a test set and counts the questions.
class FakeTimeAsk final : public TimeAsk {
public:
    SendTimeAnswer SendTime;
    std::optional<LocalTimeFields> Start;
    std::optional<std::pair<LocalTimeFields, LocalTimeFields>> StartEnd;

    SendTimeAnswer AskSendTime() override { return Count(0), SendTime; }
    std::optional<LocalTimeFields> AskStartTime() override { return Count(1), Start; }
    std::optional<std::pair<LocalTimeFields, LocalTimeFields>> AskStartEndTime() override
    {
        return Count(2), StartEnd;
    }
    // How often each dialog was asked: send time, start, start and end.
    int Asked(int dialog) const
    {
        std::lock_guard lock(m_Lock);
        return m_Asked[dialog];
    }

private:
    void Count(int dialog)
    {
        std::lock_guard lock(m_Lock);
        ++m_Asked[dialog];
    }
    mutable std::mutex m_Lock;
    int m_Asked[3] = {0, 0, 0};
};

} // namespace kordev
