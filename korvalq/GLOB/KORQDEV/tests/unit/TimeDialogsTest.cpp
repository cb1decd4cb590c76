// The time dialogs' logic on controls in memory: the date tests of both
// rule sets, test-and-restore on losing the focus, the nesting of the
// send-time test, the PC-time tick, and the interval dialog's OK.
#include "common/ScopedZone.h"

#include "KorQDev/operate/TimeDialogs.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace kordev;

namespace {

// 2026-03-10 08:05:09 UTC.
constexpr int64_t kNowSeconds = 1773129909;

// The wall clock starts at 08:05:09 UTC, which the fixture's Berlin zone shows as 09:05:09, since
// summer time has not begun on 10 March.
sys::FakeClock MakeClock()
{
    return sys::FakeClock(0, std::chrono::system_clock::time_point(std::chrono::seconds(kNowSeconds)));
}

// Controls with the edits of one or both groups and the PC-time text; a
// message box may run a hook (the focus moving on while it shows).
class TimeControls : public tamro::MemoryPageControls {
public:
    TimeControls()
    {
        // An id that occurs in more than one group is added once, thanks to the Find check, so one
        // set of controls can serve all three dialogs.
        for (const TimeFieldIds& ids : {kSendTimeFields, kStartFields, kEndFields})
            for (int id : ids.All())
                if (!Find(id))
                    AddControl(id);
        // The placeholder lets the tick test tell whether the model has written the PC time yet.
        AddControl(kPcTimeText, "STATIC").text = "PC-Datum";
    }
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override
    {
        if (onMessage) {
            // The hook is moved out and the member cleared before the call, so a message box
            // opened from inside the hook can't start it again. It runs before the base class is
            // called, that is, while the outer box still counts as open.
            const std::function<void()> hook = std::move(onMessage); // runs once
            onMessage = nullptr;
            hook();
        }
        return MemoryPageControls::MessageBox(text, caption, style);
    }
    // This only sets texts. The tests call OnKillFocus themselves when a model is to check what
    // was typed, so a test can also leave a field changed but unchecked.
    void Type(const TimeFieldIds& ids, const char* day, const char* month, const char* year, const char* hour,
              const char* minute)
    {
        SetText(ids.day, day);
        SetText(ids.month, month);
        SetText(ids.year, year);
        SetText(ids.hour, hour);
        SetText(ids.minute, minute);
    }
    // Relies on All() giving day, month, year, hour, minute in that order and no more than five
    // ids, because the result array has a fixed size and is compared with Fields by position.
    std::array<std::string, 5> Texts(const TimeFieldIds& ids) const
    {
        std::array<std::string, 5> texts;
        const auto all = ids.All();
        for (size_t i = 0; i < all.size(); ++i)
            texts[i] = GetText(all[i]);
        return texts;
    }
    std::function<void()> onMessage;
};
using Fields = std::array<std::string, 5>;

// The member order matters: the zone is set first, and the clock is declared before the
// ScopedClock that refers to it, so it also outlives it on destruction.
class TimeDialogsTest : public ::testing::Test {
protected:
    kortest::ScopedZoneAndLocale zone{"Europe/Berlin", "C"};
    sys::FakeClock clock = MakeClock();
    sys::ScopedClock scoped{clock};
    TimeControls c;
};

struct DateCase {
    const char *day, *month, *year, *hour, *minute;
    bool send, recording; // passes the send-time test, the recording test
};

} // namespace

TEST(TimeFieldNumber, ReadsAsTheCLibrary)
{
    // Leading digits count and the rest is dropped, so "5x" is 5. Text without leading digits
    // gives 0, which means an empty field and a typed 0 look the same to the date tests.
    EXPECT_EQ(FieldNumber("7"), 7);
    EXPECT_EQ(FieldNumber("07"), 7);
    EXPECT_EQ(FieldNumber("5x"), 5);
    EXPECT_EQ(FieldNumber(""), 0);
    EXPECT_EQ(FieldNumber("x5"), 0);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2004, 2), 29);
    EXPECT_EQ(DaysInMonth(2001, 2), 28);
    // A month outside the calendar has 0 days rather than an error.
    EXPECT_EQ(DaysInMonth(2001, 13), 0);
}

TEST(TimeDateTests, BothRuleSets)
{
    // Sending accepts the years 1998 to 2038 and needs a real day. Recording also takes day 0 and
    // years such as 0, 1997 or 2039, but still refuses month 0 or 13, hour 24 or -1, minute 60,
    // and 29 February in a year that isn't a leap year. An empty day therefore passes for
    // recording, while an empty month fails both.
    const DateCase cases[] = {
        {"29", "2", "2000", "12", "0", true, true},   {"29", "02", "2004", "0", "59", true, true},
        {"29", "2", "2001", "12", "0", false, false}, {"1", "1", "1997", "12", "0", false, true},
        {"1", "1", "2039", "12", "0", false, true},   {"0", "5", "2010", "12", "0", false, true},
        {"1", "1", "1998", "0", "0", true, true},     {"31", "12", "2038", "23", "59", true, true},
        {"0", "5", "0", "0", "0", false, true},       {"1", "13", "2010", "12", "0", false, false},
        {"1", "12", "2010", "24", "0", false, false}, {"1", "12", "2010", "23", "60", false, false},
        {"31", "4", "2010", "1", "1", false, false},  {"5x", "5", "2010", "1", "1", true, true},
        {"", "5", "2010", "1", "1", false, true},     {"1", "", "2010", "1", "1", false, false},
        {"1", "1", "2010", "-1", "1", false, false},
    };
    for (const DateCase& k : cases) {
        auto n = [](const char* t) { return FieldNumber(t); };
        SCOPED_TRACE(std::string(k.day) + "." + k.month + "." + k.year + " " + k.hour + ":" + k.minute);
        EXPECT_EQ(IsValidDate(n(k.day), n(k.month), n(k.year), n(k.hour), n(k.minute), DateRules::SendTime), k.send);
        EXPECT_EQ(IsValidDate(n(k.day), n(k.month), n(k.year), n(k.hour), n(k.minute), DateRules::Recording),
                  k.recording);
    }
}

TEST_F(TimeDialogsTest, SendTimeStartsWithThePcTimeWithoutLeadingZeros)
{
    SendTimeDlgModel model(c);
    model.OnInitDialog();
    EXPECT_EQ(c.Texts(kSendTimeFields), (Fields{"10", "3", "2026", "9", "5"})); // CET
    EXPECT_EQ(model.Nesting(), 0);
}

TEST_F(TimeDialogsTest, SendTimeTickShowsThePcTime)
{
    SendTimeDlgModel model(c);
    model.OnInitDialog();
    EXPECT_EQ(c.GetText(kPcTimeText), "PC-Datum");
    // A tick with another timer id must leave the text alone.
    model.OnTimer(kSendTimeTimer + 1);
    EXPECT_EQ(c.GetText(kPcTimeText), "PC-Datum");
    // Half a second keeps the display at second 09. The further 1000 ms bring the clock to 10.5 s,
    // shown as 10, so fractions are cut off and not rounded.
    clock.Advance(500);
    model.OnTimer(kSendTimeTimer);
    EXPECT_EQ(c.GetText(kPcTimeText), "10.03.2026 09:05:09");
    clock.Advance(1000);
    model.OnTimer(kSendTimeTimer);
    EXPECT_EQ(c.GetText(kPcTimeText), "10.03.2026 09:05:10");
}

TEST_F(TimeDialogsTest, SendTimeRefusedFieldGetsItsAcceptedTextBackAndTheFocus)
{
    SendTimeDlgModel model(c);
    model.OnInitDialog();
    c.Type(kSendTimeFields, "29", "2", "2000", "10", "30");
    // Each field is left once so that its new text becomes the accepted one. All five texts are
    // set beforehand, so every check sees the complete date 29.2.2000.
    for (int id : kSendTimeFields.All())
        model.OnKillFocus(id);
    EXPECT_TRUE(c.Messages().empty());

    // 2001 has no 29 February, so changing the year alone makes the date invalid, and it is the
    // year that falls back to 2000.
    c.SetText(kSendTimeFields.year, "2001");
    model.OnKillFocus(kSendTimeFields.year);
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Bitte geben Sie ein gültiges Datum ein");
    EXPECT_EQ(c.Messages()[0].style, tamro::MB_ICONWARNING);
    EXPECT_EQ(c.GetText(kSendTimeFields.year), "2000");
    EXPECT_EQ(c.Focus(), kSendTimeFields.year);

    // Reads as 2004, a leap year, so the date passes without a second message and the trailing x
    // does not reach the resulting time.
    c.SetText(kSendTimeFields.year, "2004x");
    model.OnKillFocus(kSendTimeFields.year);
    EXPECT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(model.OnSendManualTime(), kSendManualTime);
    EXPECT_EQ(model.GetTime(), COleDateTime(2004, 2, 29, 10, 30, 0));
}

TEST_F(TimeDialogsTest, SendTimeNestedTestStaysSilent)
{
    SendTimeDlgModel model(c);
    model.OnInitDialog();
    int nestedSeen = 0;
    // While the box shows, the focus leaves the next (also refused) field.
    c.onMessage = [&] {
        // Captured while the outer check is waiting in its message box. The depth of 1 is what
        // keeps the check of the month field below from opening a box of its own.
        nestedSeen = model.Nesting();
        model.OnKillFocus(kSendTimeFields.month);
    };
    c.SetText(kSendTimeFields.day, "0");
    model.OnKillFocus(kSendTimeFields.day);
    EXPECT_EQ(nestedSeen, 1);
    EXPECT_EQ(c.Messages().size(), 1u);
    // The depth must return to 0, or later checks would stay silent too.
    EXPECT_EQ(model.Nesting(), 0);
    EXPECT_EQ(c.GetText(kSendTimeFields.day), "10");
}

TEST_F(TimeDialogsTest, SendPcTimeEndsWithAnUnacceptedField)
{
    SendTimeDlgModel model(c);
    model.OnInitDialog();
    c.SetText(kSendTimeFields.month, "13");
    // 61 seconds after 09:05:09 is 09:06:10. The result has to come from the clock at the moment
    // of sending, not from the fields, which still hold the start time and the invalid month.
    clock.Advance(61000);
    EXPECT_EQ(model.OnSendPcTime(), kSendPcTime);
    EXPECT_EQ(model.GetTime(), COleDateTime(2026, 3, 10, 9, 6, 10));
    EXPECT_TRUE(c.Messages().empty());
    EXPECT_FALSE(model.OnOK()); // a command 1 tests the fields
}

TEST_F(TimeDialogsTest, StartTimeFieldsWithLeadingZerosAndItsRules)
{
    StartTimeDlgModel model(c);
    model.OnInitDialog();
    EXPECT_EQ(c.Texts(kStartFields), (Fields{"10", "03", "2026", "09", "05"}));

    // Day 0 and year 0 are accepted here, though the send-time dialog would refuse them. The texts
    // typed here are also the ones the refused fields below fall back to.
    c.Type(kStartFields, "0", "1", "0", "0", "0");
    for (int id : kStartFields.All())
        model.OnKillFocus(id);
    EXPECT_TRUE(c.Messages().empty());

    const std::tuple<int, const char*, const char*> refused[] = {
        {kStartFields.month, "13", "1"}, {kStartFields.hour, "24", "0"}, {kStartFields.minute, "60", "0"}};
    // Each refused text is put back before the next one is tried, so every round starts from a
    // valid date and fails because of its own field alone.
    for (const auto& [id, text, accepted] : refused) {
        c.SetText(id, text);
        model.OnKillFocus(id);
        EXPECT_EQ(c.GetText(id), accepted) << text;
        EXPECT_EQ(c.Focus(), id);
    }
    ASSERT_EQ(c.Messages().size(), 3u);
    EXPECT_EQ(c.Messages()[2].style, tamro::MB_OK); // no icon, every time

    // No OnKillFocus follows, so OnOK has to read the field itself, and "5x" counts as minute 5.
    c.SetText(kStartFields.minute, "5x"); // taken as typed on OK
    model.OnOK();
    EXPECT_EQ(model.GetTime(), COleDateTime(0, 1, 0, 0, 5, 0));
}

TEST_F(TimeDialogsTest, IntervalEndStartsSevenDaysOnAcrossTheClockChange)
{
    StartEndTimeDlgModel model(c);
    model.OnInitDialog();
    COleDateTime start, end;
    model.GetTimes(start, end);
    // The fields have no seconds, so 09:05:09 becomes 09:05:00.
    EXPECT_EQ(start, COleDateTime(2026, 3, 10, 9, 5, 0));
    // Summer time starts on 29 March: seven days of 24 hours read 10:05 then.
    clock.Advance(14 * 86400 * 1000u);
    // Initialising again reads the clock anew. The start is now 24 March 09:05 in winter time, and
    // 7 * 24 hours later the local clock reads 10:05 on 31 March.
    model.OnInitDialog();
    model.GetTimes(start, end);
    EXPECT_EQ(start, COleDateTime(2026, 3, 24, 9, 5, 0));
    EXPECT_EQ(end, COleDateTime(2026, 3, 31, 10, 5, 0));
    // The interval dialog fills in the month without a leading zero, unlike the start dialog,
    // which shows "03".
    EXPECT_EQ(c.GetText(kEndFields.month), "3");
}

TEST_F(TimeDialogsTest, IntervalOkSelectsTheEndFieldThatShowsWhy)
{
    StartEndTimeDlgModel model(c);
    model.OnInitDialog();
    // The last member is what OnOK returns: 0 when the interval is accepted, otherwise the id of
    // the end field that gets the focus. The field is the largest unit in which the end lies
    // before the start, so end day 09 is reported although its hour 13 is later than 12. Equal
    // times are refused at the minute.
    struct Case {
        const char *startDay, *startHour, *endDay, *endHour, *endMinute;
        int field;
    } cases[] = {
        {"10", "12", "10", "12", "00", kEndFields.minute}, // equal
        {"10", "12", "09", "13", "00", kEndFields.day},
        {"10", "12", "10", "11", "30", kEndFields.hour},
        {"10", "12", "10", "12", "30", 0},
    };
    for (const Case& k : cases) {
        c.Type(kStartFields, k.startDay, "05", "2006", k.startHour, "00");
        c.Type(kEndFields, k.endDay, "05", "2006", k.endHour, k.endMinute);
        EXPECT_EQ(model.OnOK(), k.field) << k.endDay << " " << k.endHour;
        if (k.field) {
            EXPECT_EQ(c.Focus(), k.field);
        }
    }
    // A refused interval is shown by the focus alone, without a message box.
    EXPECT_TRUE(c.Messages().empty());
    // The start is still 10.05.2006 12:00 from the last case. A later year wins over the earlier
    // hour 11, and below, an earlier year or month is reported even though the hour or day is
    // later.
    c.Type(kEndFields, "10", "05", "2007", "11", "00");
    EXPECT_EQ(model.OnOK(), 0);
    c.Type(kEndFields, "10", "05", "2005", "13", "00");
    EXPECT_EQ(model.OnOK(), kEndFields.year);
    c.Type(kEndFields, "11", "04", "2006", "13", "00");
    EXPECT_EQ(model.OnOK(), kEndFields.month);
}

TEST_F(TimeDialogsTest, HelpOpensTheDialogsTopic)
{
    // The three models share one set of controls, and help works without OnInitDialog. The calls
    // are recorded in order, so each index below belongs to one dialog.
    SendTimeDlgModel send(c);
    StartTimeDlgModel start(c);
    StartEndTimeDlgModel interval(c);
    send.OnHelp();
    start.OnHelp();
    interval.OnHelp();
    ASSERT_EQ(c.HelpCalls().size(), 3u);
    EXPECT_EQ(c.HelpCalls()[0].data, 141202u);
    EXPECT_EQ(c.HelpCalls()[1].data, 141206u);
    EXPECT_EQ(c.HelpCalls()[2].data, 141211u);
    EXPECT_EQ(c.HelpCalls()[0].command, tamro::HELP_CONTEXT);
}
