// The measured-values and calibration dialogs' logic on controls in memory,
// over a link to the simulated device, and the commands that host them.
#include "command/CommandLink.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/command/MeasureDialogs.h"
#include "KorQDev/operate/KalibrateDlg.h"
#include "KorQDev/operate/MeasureDlg.h"

#include "Varnis/PQUTCTimeStamp.h"
#include "testsupport/ProcessLocale.h"

#include <algorithm>
#include <memory>
#include <regex>
#include <vector>

using namespace kordev;
using kortest::CommandLink;

namespace {

// The five trailing blanks belong to the request. Requests are compared as whole strings, so
// trimming them would break the comparisons.
constexpr const char* kLogon = "L00008abc     ";

// Works on its own copy and removes every equal entry, so an empty result means that nothing but
// the dropped request was sent.
std::vector<std::string> Without(std::vector<std::string> requests, const std::string& dropped)
{
    std::erase(requests, dropped);
    return requests;
}

class OperateLink : public CommandLink {
protected:
    // The dialogs expect a link that is open and logged on, in that order. The last call empties
    // the request record, so a test sees only what its dialog sends.
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        ASSERT_EQ(Cmd().Open(false), 0u);
        ASSERT_EQ(Cmd().Logon(false), 0u);
        Requests();
    }
    // Keeps the order of the ids, so the result can be compared with a list of six texts in one
    // go.
    std::vector<std::string> Texts(const std::array<int, 6>& ids) const
    {
        std::vector<std::string> texts;
        for (int id : ids)
            texts.push_back(controls.GetText(id));
        return texts;
    }

    // Held in the base fixture, so the controls are destroyed after the dialog models in the
    // derived fixtures that refer to them.
    tamro::MemoryPageControls controls;
};

class MeasureValues : public OperateLink {
protected:
    // The controls are added before OnInitDialog, which already writes to them: the frequency text
    // reads "xx Hz" before any poll.
    void SetUp() override
    {
        OperateLink::SetUp();
        for (int id : kMomentaryEdits)
            controls.AddControl(id);
        controls.AddControl(kMeasureTimeEdit);
        controls.AddControl(kFrequencyText, "STATIC");
        dlg = std::make_unique<MeasureDlgModel>(controls, timer, device.get());
        // Does what the window's timer message would do. It looks dlg up at the tick, so it must
        // not fire once dlg is gone.
        timer.SetHandler([this](unsigned id) { dlg->OnTimer(id); });
        dlg->OnInitDialog();
    }

    // Declared before dlg and so destroyed after it, because the model keeps using the timer.
    FakePollTimer timer;
    std::unique_ptr<MeasureDlgModel> dlg;
};

} // namespace

TEST_F(MeasureValues, BeforeTheFirstPollThenEverySecond)
{
    EXPECT_EQ(controls.GetText(kFrequencyText), "xx Hz");
    EXPECT_EQ(Texts(kMomentaryEdits), std::vector<std::string>(6, ""));
    EXPECT_EQ(controls.GetText(kMeasureTimeEdit), "");
    EXPECT_TRUE(Requests().empty());
    // Advance returns the number of ticks fired. At 999 ms there is none; the one millisecond
    // further down makes it 1000 and gives the first.
    EXPECT_EQ(timer.Advance(999), 0);

    // After the head e00030 come six fields of five digits: three voltages with two decimals and
    // three currents with four. So 23012 is shown as 230.12 and 04999 as 0.4999.
    sim.SetAnswer("E00000", "e00030230122301223012049990499904999");
    EXPECT_EQ(timer.Advance(1), 1);
    // The frequency is asked first and the values second. AFailedFrequencyReadSendsNoValueRequest
    // relies on this order.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"G00000", "E00000"}));
    EXPECT_EQ(controls.GetText(kFrequencyText), "50 Hz");
    EXPECT_EQ(Texts(kMomentaryEdits),
              (std::vector<std::string>{"230.12", "230.12", "230.12", "0.4999", "0.4999", "0.4999"}));
    // The time shown comes from the running clock, so only its form is checked: dd.mm.yyyy
    // hh:mm:ss.
    EXPECT_TRUE(std::regex_match(controls.GetText(kMeasureTimeEdit),
                                 std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
        << controls.GetText(kMeasureTimeEdit);
    EXPECT_TRUE(timer.Armed(kMeasureTimer));
    // The timer is armed again after each poll, so three more seconds give three more ticks.
    EXPECT_EQ(timer.Advance(3000), 3);
}

TEST_F(MeasureValues, ValuesMoveWithTheDevice)
{
    // The last argument is the step between two readings. The first poll shows the start values;
    // the second shows 23001 as 230.01 and 10001 as 1.0001.
    sim.Model().SetMomentary({23000, 23000, 23000, 10000, 10000, 10000}, 1);
    timer.Advance(1000);
    EXPECT_EQ(controls.GetText(kMomentaryEdits[0]), "230.00");
    timer.Advance(1000);
    EXPECT_EQ(controls.GetText(kMomentaryEdits[0]), "230.01");
    EXPECT_EQ(controls.GetText(kMomentaryEdits[5]), "1.0001");
}

TEST_F(MeasureValues, FrequencyRenewsWhileValuesAndTimeStay)
{
    sim.SetAnswer("E00000", "e00030230122301223012049990499904999");
    timer.Advance(1000);
    const std::vector<std::string> shown = Texts(kMomentaryEdits);
    const std::string time = controls.GetText(kMeasureTimeEdit);

    // The frequency changes together with an unusable value answer, which shows that the two
    // halves of a poll are taken over separately.
    sim.SetFrequency(60);
    sim.SetAnswer("E00000", "e00000"); // another head: not the values
    timer.Advance(1000);
    EXPECT_EQ(controls.GetText(kFrequencyText), "60 Hz");
    EXPECT_EQ(Texts(kMomentaryEdits), shown);
    EXPECT_EQ(controls.GetText(kMeasureTimeEdit), time);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"G00000", "E00000", "G00000", "E00000"}));
}

TEST_F(MeasureValues, AFailedFrequencyReadSendsNoValueRequest)
{
    sim.SetAnswer("G00000", "b00000"); // busy until the connection gives up
    timer.Advance(1000);
    const std::vector<std::string> sent = Requests();
    // Without this the next check would also pass if the tick had sent nothing at all.
    ASSERT_FALSE(sent.empty());
    // The busy answer may make the connection repeat G00000 any number of times. All of them are
    // dropped, and nothing may remain, above all no E00000.
    EXPECT_EQ(Without(sent, "G00000"), std::vector<std::string>{});
    EXPECT_EQ(controls.GetText(kFrequencyText), "xx Hz");
    EXPECT_EQ(Texts(kMomentaryEdits), std::vector<std::string>(6, ""));
    EXPECT_TRUE(timer.Armed(kMeasureTimer)) << "the next tick tries again";
}

TEST_F(MeasureValues, ZeroFields)
{
    // Step 0 keeps the readings at zero. The currents show no leading blank because four decimals
    // already make them six characters long.
    sim.Model().SetMomentary({0, 0, 0, 0, 0, 0}, 0);
    timer.Advance(1000);
    // "%5.2f" pads to five characters; the edits are right-aligned.
    EXPECT_EQ(Texts(kMomentaryEdits), (std::vector<std::string>{" 0.00", " 0.00", " 0.00", "0.0000", "0.0000", "0.0000"}));
}

TEST_F(MeasureValues, ASlowPollIsFollowedByOneTickNotAQueue)
{
    int polls = 0;
    // Replaces the handler from SetUp, so it has to pass the tick on to the dialog itself.
    timer.SetHandler([this, &polls](unsigned id) {
        ++polls;
        timer.Spend(3000); // the exchanges take three seconds, then the timer is armed again
        dlg->OnTimer(id);
    });
    // The poll begun at 1 s ends at 4 s and arms the timer for 5 s; that one ends at 8 s and leads
    // to 9 s. The third ends at 12 s, beyond the ten seconds. Three polls of two requests give the
    // six below.
    EXPECT_EQ(timer.Advance(10000), 3) << "ticks at 1 s, 5 s and 9 s";
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(Requests().size(), 6u);
}

TEST_F(MeasureValues, CloseStopsThePollAndOtherTimersAreNotOurs)
{
    // A tick with a foreign id is ignored, so nothing is sent for it.
    dlg->OnTimer(kMeasureTimer + 1);
    EXPECT_TRUE(Requests().empty());
    dlg->OnOK();
    EXPECT_FALSE(timer.Armed(kMeasureTimer));
    EXPECT_EQ(timer.Advance(5000), 0);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(MeasureValues, Help)
{
    dlg->OnHelp();
    EXPECT_TRUE(dlg->OnHelpInfo(false));
    // Both ways to help were tried, yet one help call is recorded: OnHelp and OnHelpInfo(false) do
    // not each open it.
    ASSERT_EQ(controls.HelpCalls().size(), 1u);
    EXPECT_EQ(controls.HelpCalls()[0].data, 0x20000u + 10135u);
    EXPECT_EQ(controls.HelpCalls()[0].command, tamro::HELP_CONTEXT);
}

// ---- calibration

namespace {

class Calibration : public OperateLink {
protected:
    // Stops short of OnInitDialog, so a test can still script the device's answers before the
    // dialog reads from it.
    void SetUp() override
    {
        OperateLink::SetUp();
        for (int id : {kVoltageSetPoint, kCurrentSetPoint})
            controls.AddControl(id);
        controls.AddControl(kCalibrateFrequency, "STATIC");
        controls.AddControl(kCalibrateButton, "BUTTON");
        dlg = std::make_unique<KalibrateDlgModel>(controls, device.get());
    }
    // Starts the dialog and then drops the requests it made, so that later checks see only those
    // of the calibration.
    void Init()
    {
        dlg->OnInitDialog();
        Requests();
    }
    // The texts in the order shown, from all runs so far. Messages are not cleared between runs,
    // which is why some tests note the count first.
    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& m : controls.Messages())
            texts.push_back(m.text);
        return texts;
    }

    std::unique_ptr<KalibrateDlgModel> dlg;
};

} // namespace

TEST_F(Calibration, TheDefaultsCalibrateInTwoSteps)
{
    Init();
    EXPECT_EQ(controls.GetText(kCalibrateFrequency), "50 Hz");
    EXPECT_EQ(controls.GetText(kVoltageSetPoint), "170");
    EXPECT_EQ(controls.GetText(kCurrentSetPoint), "3.6");
    EXPECT_TRUE(controls.IsEnabled(kCalibrateButton));

    // The voltage object carries the time to the minute. The minute may change during the run, so
    // the time is taken before and after and either is accepted.
    const CPQUTCTimeStamp before = CPQUTCTimeStamp::GetCurrentUTCTime();
    EXPECT_EQ(dlg->OnCalibrate(), 0u);
    const CPQUTCTimeStamp after = CPQUTCTimeStamp::GetCurrentUTCTime();
    const auto taken = sim.Model().Calibrations();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0], "D00000");
    // The current goes out in hundredths of an ampere: 3.6 A becomes 360 after the head C00003.
    EXPECT_EQ(taken[1], "C00003360");
    EXPECT_TRUE(taken[2] == "B00015170" + before.Format("%d%m%Y%H%M") ||
                taken[2] == "B00015170" + after.Format("%d%m%Y%H%M"))
        << taken[2];
    EXPECT_EQ(taken[3], "A00000");

    const auto texts = MessageTexts();
    // One prompt before the zero step, one before the amplitude step, and the final result.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], LoadString(kZeroPrompt));
    EXPECT_NE(texts[1].find("Spannung:  170 V \n\tStrom:     3.60 A"), std::string::npos) << texts[1];
    EXPECT_EQ(texts[2], "KORVAL Q kalibriert!");
    EXPECT_EQ(controls.Messages()[0].style, tamro::MB_OKCANCEL | tamro::MB_ICONWARNING);
    EXPECT_EQ(controls.Messages()[2].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
}

// The set points take a decimal comma as every settings page does, in any
// process locale.
TEST_F(Calibration, SetPointsTakeACommaAsADot)
{
    for (const char* name : {"C", "de_DE.UTF-8"}) {
        testsupport::ScopedProcessLocale locale(name);
        // A locale missing on the machine is skipped, so there the test covers fewer cases instead
        // of failing.
        if (!locale.Installed())
            continue;
        SCOPED_TRACE(name);
        Init();
        // Messages of the previous round are still in the list, so new ones are counted from here.
        // The number of calibrations is noted below for the same reason.
        const size_t told = controls.Messages().size();
        controls.SetText(kCurrentSetPoint, "3,6");
        // Leaving the field is what takes its text over into the value, so each SetText is
        // followed by it.
        dlg->OnKillFocus(kCurrentSetPoint);
        controls.SetText(kVoltageSetPoint, "230,4");
        dlg->OnKillFocus(kVoltageSetPoint);
        ASSERT_EQ(controls.Messages().size(), told) << controls.Messages().back().text;
        EXPECT_DOUBLE_EQ(dlg->Current(), 3.6);
        EXPECT_DOUBLE_EQ(dlg->Voltage(), 230.4);
        const size_t took = sim.Model().Calibrations().size();
        EXPECT_EQ(dlg->OnCalibrate(), 0u);
        const auto taken = sim.Model().Calibrations();
        ASSERT_EQ(taken.size(), took + 4);
        EXPECT_EQ(taken[took + 1], "C00003360");
        // The object carries whole volts: 230.4 is sent as 230. Only the head and the three digits
        // are compared, as the time follows them.
        EXPECT_EQ(taken[took + 2].substr(0, 9), "B00015230");
    }
}

TEST_F(Calibration, ObjectsOfTheSetPoints)
{
    const CPQUTCTimeStamp t = CPQUTCTimeStamp::GetCurrentUTCTime();
    EXPECT_EQ(CurrentObject(3.6), "C00003360");
    EXPECT_EQ(CurrentObject(1.0), "C00003100");
    // The voltage is filled up to three digits, so 50 V gives 050. The length is 6 for the head, 3
    // for the volts and 12 for ddmmyyyyhhmm, together 21.
    EXPECT_EQ(VoltageObject(50.0, t), "B00015050" + t.Format("%d%m%Y%H%M"));
    EXPECT_EQ(VoltageObject(50.0, t).size(), 21u);
    // The inserts go by their number and not by their position, and one may be used twice.
    EXPECT_EQ(FormatInserts("%2 V, %1 A, %2", "1", "2"), "2 V, 1 A, 2");
}

TEST_F(Calibration, SetPointsOutOfRangeAreRefusedAndTheOldValueReturns)
{
    Init();
    struct Case {
        int id;
        const char* text;
        const char* message; // null: accepted
    };
    // The refused rows come first, while the defaults 170 V and 3.6 A still stand. The limits
    // themselves are accepted, and the last accepted rows leave 280 V and 5 A for the checks after
    // the loop.
    const Case cases[] = {
        {kVoltageSetPoint, "49.9", "Die Kalibrierspannung muß im Bereich von 50 V bis 280 V sein!"},
        {kVoltageSetPoint, "280.1", "Die Kalibrierspannung muß im Bereich von 50 V bis 280 V sein!"},
        {kCurrentSetPoint, "0.99", "Der Kalibrierstrom muß im Bereich von 1 A bis 5 A sein!"},
        {kCurrentSetPoint, "5.01", "Der Kalibrierstrom muß im Bereich von 1 A bis 5 A sein!"},
        {kVoltageSetPoint, "50", nullptr},
        {kVoltageSetPoint, "280", nullptr},
        {kCurrentSetPoint, "1", nullptr},
        {kCurrentSetPoint, "5", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text before the edit, which must come back when the new one is refused.
        const std::string kept = controls.GetText(c.id);
        const size_t before = controls.Messages().size();
        controls.SetText(c.id, c.text);
        dlg->OnKillFocus(c.id);
        if (c.message) {
            ASSERT_EQ(controls.Messages().size(), before + 1);
            EXPECT_EQ(controls.Messages().back().text, c.message);
            EXPECT_EQ(controls.GetText(c.id), kept);
            // The focus returns to the field, so the user can correct the value at once.
            EXPECT_EQ(controls.Focus(), c.id);
        } else {
            EXPECT_EQ(controls.Messages().size(), before);
            EXPECT_EQ(controls.GetText(c.id), c.text);
        }
    }
    EXPECT_EQ(dlg->Voltage(), 280.0);
    EXPECT_EQ(dlg->Current(), 5.0);
    // Testing a field is done in the dialog alone; the device is not asked.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Calibration, AfterCloseNoFieldIsTested)
{
    Init();
    // 10 V is below the limit of 50 V and would bring a message if the field were still tested
    // after OnOK.
    controls.SetText(kVoltageSetPoint, "10");
    EXPECT_TRUE(dlg->OnOK());
    dlg->OnKillFocus(kVoltageSetPoint);
    EXPECT_TRUE(controls.Messages().empty());
}

TEST_F(Calibration, RefusedCurrentSetPointEndsTheRun)
{
    Init();
    // The zero step is still accepted, so the run breaks off between its two steps.
    sim.Model().RefuseCalibration('C');
    EXPECT_NE(dlg->OnCalibrate(), 0u);
    EXPECT_EQ(sim.Model().Calibrations(), std::vector<std::string>{"D00000"});
    const auto sent = Requests();
    // Looks at what was sent, not at what the device accepted, so that a later request the device
    // turned down would be noticed too.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& r) { return r[0] == 'B' || r[0] == 'A'; }),
              0);
    EXPECT_EQ(MessageTexts().back(), "Kalibrierung des KORVAL Q Fehlgeschlagen!");
}

TEST_F(Calibration, CancelAtEitherPromptFails)
{
    Init();
    // Scripted answers are used up one for each prompt. Here the first prompt, the one before the
    // zero step, is cancelled.
    controls.Answers() = {tamro::IDCANCEL};
    EXPECT_NE(dlg->OnCalibrate(), 0u);
    EXPECT_TRUE(Requests().empty()) << "nothing is sent";
    EXPECT_EQ(MessageTexts().back(), "Kalibrierung des KORVAL Q Fehlgeschlagen!");

    // The zero point done, the amplitude left: still a failure.
    controls.Answers() = {tamro::IDOK, tamro::IDCANCEL};
    EXPECT_NE(dlg->OnCalibrate(), 0u);
    EXPECT_EQ(Requests(), std::vector<std::string>{"D00000"});
    EXPECT_EQ(MessageTexts().back(), "Kalibrierung des KORVAL Q Fehlgeschlagen!");
    // The first run showed one prompt and the failure, the second two prompts and the failure: 2 +
    // 3 = 5.
    EXPECT_EQ(controls.Messages().size(), 5u);
}

TEST_F(Calibration, ASetPointThatIsNoNumberStartsNothing)
{
    Init();
    controls.SetText(kCurrentSetPoint, "drei");
    // The text is read again when the run starts, even though the field was never left. It fails
    // before the first prompt, so the message counted below is the only one.
    dlg->OnCalibrate();
    EXPECT_TRUE(Requests().empty());
    ASSERT_EQ(controls.Messages().size(), 1u) << "the exchange's own message";
    EXPECT_EQ(controls.Focus(), kCurrentSetPoint);
}

TEST_F(Calibration, NoIdentificationAtStartDisablesTheButton)
{
    // Set before the dialog starts, because the identification is read in OnInitDialog. This is
    // why Init is not used here.
    sim.SetAnswer("G00000", "b00000");
    dlg->OnInitDialog();
    EXPECT_EQ(controls.GetText(kCalibrateFrequency), "Kalibrierung nicht möglich ! Verbindung unterbrochen !");
    EXPECT_FALSE(controls.IsEnabled(kCalibrateButton));
    dlg->OnHelp();
    ASSERT_EQ(controls.HelpCalls().size(), 1u);
    EXPECT_EQ(controls.HelpCalls()[0].data, 0x20000u + 10132u);
}

// ---- commands 11 and 12

namespace {

// Stands in for the real windows and notes whether the device was logged on at the moment each
// would be shown. A dialog opened before the logon or after the logoff gives a different text.
class RecordingDialogs final : public kordev::MeasureDialogs {
public:
    explicit RecordingDialogs(devsim::Device& sim) : sim_(sim) {}
    void ShowMeasuredValues(KorDevice&) override { shown.push_back(sim_.LoggedOn() ? "values" : "values, logged off"); }
    void Calibrate(KorDevice&) override { shown.push_back(sim_.LoggedOn() ? "calibrate" : "calibrate, logged off"); }
    std::vector<std::string> shown;

private:
    // Not owned: the simulated device belongs to the fixture and has to outlive this object.
    devsim::Device& sim_;
};

class MeasureCommands : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        SetMeasureDialogs(&dialogs);
    }
    void TearDown() override
    {
        // The registration is shared by the whole process, so it is taken back before dialogs is
        // destroyed. Otherwise a later test could reach a dead object.
        SetMeasureDialogs(nullptr);
        CommandLink::TearDown();
    }
    RecordingDialogs dialogs{sim};
};

} // namespace

TEST_F(MeasureCommands, OpenLogOnDialogLogOff)
{
    EXPECT_EQ(device->ExecuteCommand(CmdShowMeasuredValues, false, nullptr), 0u);
    EXPECT_EQ(device->ExecuteCommand(CmdCalibrate, true, nullptr), 0u) << "the dialog whatever the flag";
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"values", "calibrate"}));
    // Each command has its own logon and logoff around the dialog, while the open link is shared
    // by both.
    EXPECT_EQ(Requests(), (std::vector<std::string>{kLogon, "L10000", kLogon, "L10000"}));
    EXPECT_FALSE(sim.LoggedOn());
    EXPECT_EQ(Opened(), 1) << "the link stays open";
}

TEST_F(MeasureCommands, RefusedLogonShowsNoDialog)
{
    // a10000 turns the logon down. The command must then end with 0x4000F before any dialog is
    // shown.
    sim.SetAnswer("L00008", "a10000", true);
    EXPECT_EQ(device->ExecuteCommand(CmdShowMeasuredValues, false, nullptr), 0x4000Fu);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MeasureCommands, WithoutDialogsTheLinkIsStillLoggedOnAndOff)
{
    // Undoes the registration from SetUp. The command still succeeds, and the logon and logoff
    // still frame the empty place of the dialog.
    SetMeasureDialogs(nullptr);
    EXPECT_EQ(device->ExecuteCommand(CmdCalibrate, false, nullptr), 0u);
    EXPECT_EQ(Requests(), (std::vector<std::string>{kLogon, "L10000"}));
}
