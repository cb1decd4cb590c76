#pragma once
// The logic of the three time dialogs without Qt: send time (10130), start
// a recording at a time (10134) and record in an interval (10139). Each date
// and time field is an edit holding a decimal number; a field is tested when
// it loses the focus and gets its last accepted text back when the date it
// makes is not valid. The dialogs run on tamro::PageControls; the Qt side
// only forwards the events.
#include "Tamro32/cfg/PageControls.h"

#include "Varnis/OleDateTime.h"

#include <array>
#include <string>

namespace kordev {

inline constexpr int kSendTimeTemplate = 10130, kStartTimeTemplate = 10134, kStartEndTimeTemplate = 10139;
// End codes of the send-time dialog: send the PC time, send the entered time.
inline constexpr int kSendPcTime = 11119, kSendManualTime = 11120;
inline constexpr int kPcTimeText = 11122;
inline constexpr unsigned kSendTimeTimer = 18844, kSendTimeTickMs = 500;
inline constexpr unsigned kInvalidDateText = 18855;
inline constexpr int kTimeHelpButton = 9;

// The edits of one time: day, month, year, hour, minute.
struct TimeFieldIds {
    int day, month, year, hour, minute;
    std::array<int, 5> All() const { return {day, month, year, hour, minute}; }
};
inline constexpr TimeFieldIds kSendTimeFields{11005, 11038, 11006, 11040, 11041};
inline constexpr TimeFieldIds kStartFields{11037, 11039, 11040, 11042, 11002};
inline constexpr TimeFieldIds kEndFields{11048, 11049, 11050, 11051, 11046};

// Which ranges a date test applies.
enum class DateRules {
    SendTime,  // year 1998..2038, day from 1
    Recording, // year from 0, day from 0
};

// A field's number as the C library reads it: "7", "07" and "7x" give 7,
// "" gives 0.
int FieldNumber(const std::string& text);
// Days in the month (Gregorian leap years); 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// Whether the five numbers make a valid date under `rules`.
bool IsValidDate(int day, int month, int year, int hour, int minute, DateRules rules);

// The five edits of one time and their accepted texts.
class TimeFieldGroup {
public:
    TimeFieldGroup(tamro::PageControls& controls, TimeFieldIds ids, DateRules rules);

    const TimeFieldIds& Ids() const { return ids_; }
    bool Holds(int id) const;
    // The date the edits hold now.
    bool TestControls() const;
    // The accepted texts from a local time; `padded`: day, month, hour and
    // minute with two digits. Into the edits as well.
    void Set(const COleDateTime& time, bool padded);
    // The edit's text becomes its accepted text / the edit gets it back.
    void Accept(int id);
    void Restore(int id);
    // Every edit's text becomes its accepted text.
    void AcceptAll();
    // The local time of the accepted texts, second 0.
    COleDateTime Time() const;
    const std::string& Accepted(int id) const;

private:
    int Index(int id) const;

    tamro::PageControls& controls_;
    TimeFieldIds ids_;
    DateRules rules_;
    std::array<std::string, 5> accepted_;
};

// The send-time dialog (10130).
class SendTimeDlgModel {
public:
    explicit SendTimeDlgModel(tamro::PageControls& controls);

    // The fields from the PC's local time, without leading zeros.
    void OnInitDialog();
    // Timer 18844: the PC's local time into text 11122.
    void OnTimer(unsigned id);
    // A field lost the focus: test, then accept or restore (focus back).
    void OnKillFocus(int id);
    // The buttons: the dialog's end code.
    int OnSendPcTime();
    int OnSendManualTime();
    // A command 1: true when the dialog may end (the date passes).
    bool OnOK();
    void OnHelp();

    // The date test; message 18855 with an exclamation icon only when it is
    // not nested in another test.
    bool DateTest();
    int Nesting() const { return nesting_; }
    COleDateTime GetTime() const { return chosen_; }

private:
    tamro::PageControls& controls_;
    TimeFieldGroup fields_;
    int nesting_ = 0;
    COleDateTime chosen_;
};

// The start-time dialog (10134).
class StartTimeDlgModel {
public:
    explicit StartTimeDlgModel(tamro::PageControls& controls);

    // The fields from the local time, with leading zeros but for the year.
    void OnInitDialog();
    void OnKillFocus(int id);
    // OK: takes the edits as typed; the dialog ends.
    void OnOK();
    void OnHelp();
    COleDateTime GetTime() const { return fields_.Time(); }

private:
    tamro::PageControls& controls_;
    TimeFieldGroup fields_;
};

// The interval dialog (10139).
class StartEndTimeDlgModel {
public:
    explicit StartEndTimeDlgModel(tamro::PageControls& controls);

    // Start: the local time; end: seven days later (both without leading
    // zeros).
    void OnInitDialog();
    void OnKillFocus(int id);
    // 0 when the start lies before the end (the dialog ends); else the id
    // of the end field that shows why, which gets the focus (the window
    // selects its text).
    int OnOK();
    void OnHelp();
    void GetTimes(COleDateTime& start, COleDateTime& end) const;

private:
    tamro::PageControls& controls_;
    TimeFieldGroup start_, end_;
};

// The current local time of the PC (the injected clock, the process's zone).
COleDateTime CurrentLocalTime();
// Orders two local times field by field.
bool Earlier(const COleDateTime& a, const COleDateTime& b);

} // namespace kordev
