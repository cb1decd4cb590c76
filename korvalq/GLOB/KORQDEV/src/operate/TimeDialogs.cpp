/*
 * Provides the date and time fields of the dialogs that send a time or plan a recording. A
 * TimeFieldGroup ties five edit controls to the texts last accepted for them: when a field loses
 * the focus the whole date is tested, and the field's text is then either accepted or put back.
 * Time() builds its result from the accepted texts, so the dialogs call AcceptAll before they read
 * it. The start and end dialog also demands that the start lies before the end.
 */
#include "KorQDev/operate/TimeDialogs.h"

#include "KorQDev/KorQDev.h"

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"

#include <cstdio>
#include <cstdlib>

namespace kordev {

namespace {

constexpr uint32_t kSecondsPerWeek = 7 * 24 * 3600;

COleDateTime FromStamp(const CPQLocalTimeStamp& t)
{
    return COleDateTime(t.GetYear(), t.GetMonth(), t.GetDayOfMonth(), t.GetHour(), t.GetMinute(), t.GetSecond());
}

std::string Number(int value, bool padded)
{
    char text[16];
    std::snprintf(text, sizeof text, padded ? "%02d" : "%d", value);
    return text;
}

void Help(tamro::PageControls& controls, int templateId)
{
    controls.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + static_cast<unsigned long>(templateId));
}

} // namespace

// Text that does not begin with a number gives 0, and anything after the digits is ignored: "12x"
// gives 12.
int FieldNumber(const std::string& text)
{
    return std::atoi(text.c_str());
}

// Returns 0 for a month outside 1 to 12. Century years are leap years only if 400 divides them, so
// February has 29 days in 2000 and 28 in 1900.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// SendTime allows the years 1998 to 2038 and days from 1 on. The recording rules take any year
// from 0 on and let day 0 pass.
bool IsValidDate(int day, int month, int year, int hour, int minute, DateRules rules)
{
    const bool send = rules == DateRules::SendTime;
    if (minute < 0 || minute > 59 || hour < 0 || hour > 23 || month < 1 || month > 12)
        return false;
    if (send ? (year < 1998 || year > 2038) : year < 0)
        return false;
    return day >= (send ? 1 : 0) && day <= DaysInMonth(year, month);
}

COleDateTime CurrentLocalTime()
{
    return FromStamp(CPQLocalTimeStamp::GetCurrentLocalTime());
}

bool Earlier(const COleDateTime& a, const COleDateTime& b)
{
    const std::array<int, 6> x{a.GetYear(), a.GetMonth(), a.GetDay(), a.GetHour(), a.GetMinute(), a.GetSecond()};
    const std::array<int, 6> y{b.GetYear(), b.GetMonth(), b.GetDay(), b.GetHour(), b.GetMinute(), b.GetSecond()};
    // Arrays compare element by element from the front, so the year must come first and the second
    // last. Equal times are not earlier.
    return x < y;
}

// ---- TimeFieldGroup

TimeFieldGroup::TimeFieldGroup(tamro::PageControls& controls, TimeFieldIds ids, DateRules rules)
    : controls_(controls), ids_(ids), rules_(rules)
{
}

// The position found here also indexes accepted_, so -1 must be caught before it is used.
int TimeFieldGroup::Index(int id) const
{
    const auto all = ids_.All();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == id)
            return static_cast<int>(i);
    return -1;
}

bool TimeFieldGroup::Holds(int id) const
{
    return Index(id) >= 0;
}

// Tests what the controls show now, not the accepted texts, and always the date as a whole, since
// the valid days depend on month and year.
bool TimeFieldGroup::TestControls() const
{
    auto n = [this](int id) { return FieldNumber(controls_.GetText(id)); };
    return IsValidDate(n(ids_.day), n(ids_.month), n(ids_.year), n(ids_.hour), n(ids_.minute), rules_);
}

void TimeFieldGroup::Set(const COleDateTime& time, bool padded)
{
    // The order day, month, year, hour, minute must be that of ids_.All(); Time() relies on the
    // same positions. The year is never padded.
    accepted_ = {Number(time.GetDay(), padded), Number(time.GetMonth(), padded), Number(time.GetYear(), false),
                 Number(time.GetHour(), padded), Number(time.GetMinute(), padded)};
    const auto all = ids_.All();
    for (size_t i = 0; i < all.size(); ++i)
        controls_.SetText(all[i], accepted_[i]);
}

// Takes the text without a test, so callers that need a valid date test first. An id of another
// group is ignored.
void TimeFieldGroup::Accept(int id)
{
    if (const int i = Index(id); i >= 0)
        accepted_[i] = controls_.GetText(id);
}

void TimeFieldGroup::Restore(int id)
{
    if (const int i = Index(id); i >= 0) {
        controls_.SetText(id, accepted_[i]);
        controls_.SetFocus(id);
    }
}

void TimeFieldGroup::AcceptAll()
{
    for (int id : ids_.All())
        Accept(id);
}

// Works on the accepted texts, so text typed since the last Accept is missing from the result. The
// seconds are always 0.
COleDateTime TimeFieldGroup::Time() const
{
    return COleDateTime(FieldNumber(accepted_[2]), FieldNumber(accepted_[1]), FieldNumber(accepted_[0]),
                        FieldNumber(accepted_[3]), FieldNumber(accepted_[4]), 0);
}

const std::string& TimeFieldGroup::Accepted(int id) const
{
    // Gives the returned reference something to refer to when the id is not in the group.
    static const std::string kNone;
    const int i = Index(id);
    return i >= 0 ? accepted_[i] : kNone;
}

// ---- SendTimeDlgModel

SendTimeDlgModel::SendTimeDlgModel(tamro::PageControls& controls)
    : controls_(controls), fields_(controls, kSendTimeFields, DateRules::SendTime)
{
    EnsureStarted(); // string 18855 is ours
}

void SendTimeDlgModel::OnInitDialog()
{
    fields_.Set(CurrentLocalTime(), false);
    nesting_ = 0;
}

void SendTimeDlgModel::OnTimer(unsigned id)
{
    if (id != kSendTimeTimer)
        return;
    const COleDateTime now = CurrentLocalTime();
    char text[64];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", unsigned(now.GetDay()), unsigned(now.GetMonth()),
                  unsigned(now.GetYear()), unsigned(now.GetHour()), unsigned(now.GetMinute()),
                  unsigned(now.GetSecond()));
    controls_.SetText(kPcTimeText, text);
}

bool SendTimeDlgModel::DateTest()
{
    // The message box takes the focus, which can bring another focus event and a second call while
    // the first is still open. That call finds nesting_ at 2 and shows no further box.
    ++nesting_;
    const bool valid = fields_.TestControls();
    if (!valid && nesting_ == 1)
        controls_.MessageBox(LoadString(kInvalidDateText), "", tamro::MB_OK | tamro::MB_ICONWARNING);
    --nesting_;
    return valid;
}

void SendTimeDlgModel::OnKillFocus(int id)
{
    if (!fields_.Holds(id))
        return;
    // The whole date decides about the single field. With day 31, changing the month from 1 to 2
    // fails the test and sets the month back to 1.
    if (DateTest())
        fields_.Accept(id);
    else
        fields_.Restore(id);
}

int SendTimeDlgModel::OnSendPcTime()
{
    // The time is taken at the moment of the choice, not when the dialog opened.
    chosen_ = CurrentLocalTime();
    return kSendPcTime;
}

int SendTimeDlgModel::OnSendManualTime()
{
    // Comes before Time(), because text in a field that has not lost the focus is not yet
    // accepted.
    fields_.AcceptAll();
    chosen_ = fields_.Time();
    return kSendManualTime;
}

bool SendTimeDlgModel::OnOK()
{
    return DateTest();
}

void SendTimeDlgModel::OnHelp()
{
    Help(controls_, kSendTimeTemplate);
}

// ---- the recording dialogs

namespace {

// Test-and-restore with message 18855 (no icon) on every failure.
void TestRecordingField(tamro::PageControls& controls, TimeFieldGroup& group, int id)
{
    // Unlike SendTimeDlgModel::DateTest, this keeps no nesting count.
    if (group.TestControls()) {
        group.Accept(id);
        return;
    }
    controls.MessageBox(LoadString(kInvalidDateText), "", tamro::MB_OK);
    group.Restore(id);
}

} // namespace

StartTimeDlgModel::StartTimeDlgModel(tamro::PageControls& controls)
    : controls_(controls), fields_(controls, kStartFields, DateRules::Recording)
{
    EnsureStarted();
}

void StartTimeDlgModel::OnInitDialog()
{
    fields_.Set(CurrentLocalTime(), true);
}

void StartTimeDlgModel::OnKillFocus(int id)
{
    if (fields_.Holds(id))
        TestRecordingField(controls_, fields_, id);
}

void StartTimeDlgModel::OnOK()
{
    fields_.AcceptAll();
}

void StartTimeDlgModel::OnHelp()
{
    Help(controls_, kStartTimeTemplate);
}

StartEndTimeDlgModel::StartEndTimeDlgModel(tamro::PageControls& controls)
    : controls_(controls), start_(controls, kStartFields, DateRules::Recording),
      end_(controls, kEndFields, DateRules::Recording)
{
    EnsureStarted();
}

void StartEndTimeDlgModel::OnInitDialog()
{
    // Both times come from one reading of the clock. The week is added in UTC before the
    // conversion, so a change to or from summer time in between shifts the local hour of the end.
    const CPQUTCTimeStamp now = CPQUTCTimeStamp::GetCurrentUTCTime();
    start_.Set(FromStamp(now.ToLocalTime()), false);
    end_.Set(FromStamp((now + CPQMSecTimeSpan(kSecondsPerWeek, 0)).ToLocalTime()), false);
}

void StartEndTimeDlgModel::OnKillFocus(int id)
{
    if (start_.Holds(id))
        TestRecordingField(controls_, start_, id);
    else if (end_.Holds(id))
        TestRecordingField(controls_, end_, id);
}

// Returns 0 if the start is before the end. Otherwise it returns the id of the field that gets the
// focus.
int StartEndTimeDlgModel::OnOK()
{
    start_.AcceptAll();
    end_.AcceptAll();
    COleDateTime start, end;
    GetTimes(start, end);
    if (Earlier(start, end))
        return 0;
    // The minute is the choice when none of the larger parts differs, which includes equal times.
    int field = kEndFields.minute;
    // Here the start is not earlier, so the first part found greater is also the first that
    // differs. For 10.06.2024 08:00 and 03.06.2024 09:00, year and month are equal and the day
    // field is chosen.
    if (start.GetYear() > end.GetYear())
        field = kEndFields.year;
    else if (start.GetMonth() > end.GetMonth())
        field = kEndFields.month;
    else if (start.GetDay() > end.GetDay())
        field = kEndFields.day;
    else if (start.GetHour() > end.GetHour())
        field = kEndFields.hour;
    controls_.SetFocus(field);
    return field;
}

void StartEndTimeDlgModel::OnHelp()
{
    Help(controls_, kStartEndTimeTemplate);
}

// Gives the times as last accepted; OnOK accepts the fields before it calls this.
void StartEndTimeDlgModel::GetTimes(COleDateTime& start, COleDateTime& end) const
{
    start = start_.Time();
    end = end_.Time();
}

} // namespace kordev
