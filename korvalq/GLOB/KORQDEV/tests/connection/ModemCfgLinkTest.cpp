// The modem connection configurations over the fake modem on a pty, with
// the simulated device behind its CONNECT: dialling, a call taken over by a
// device with the same number, a call closed for another number, failed
// dials, the status window.
#include "CfgLink.h"

#include "KorQDev/config/ModemConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/Port.h"
#include "Util/ErrText.h"
#include "devsim/Device.h"
#include "fakemodem/Modem.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// The name under which the modem is entered in the settings; SetLine has to use the same one to
// find it.
constexpr const char* kLine = "FakeModem";
constexpr uint32_t kDeadlineMs = 10000;

// The process's telephony application reads its modem list once: the
// modem's device is a link in a directory of the process, which each test
// points at its own fake modem's pty.
struct ModemPlace {
    testsupport::TempDir dir;
    // Declared behind dir because its initial value is built from it.
    std::string link = dir / "modem";
};

ModemPlace& Place()
{
    // Made at the first call and kept to the end of the process, so that the path read once by the
    // telephony application stays valid for later tests.
    static ModemPlace place;
    return place;
}

using UnboundModemCfg = kortest::UnboundCfg<CModemConnectionCfg>;

class ModemCfgLink : public kortest::CfgLinkTest {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, Place().dir.Path().c_str(), 1);
        testsupport::AddModem(1, {{"Name", kLine}, {"Device", Place().link}, {"Init", "ATZ E0"}});
        ASSERT_EQ(modem.StartPty(pty), 0);
        // Creating a link fails when the name exists, and an earlier test in the process leaves
        // its link behind.
        std::filesystem::remove(Place().link);
        std::filesystem::create_symlink(pty, Place().link);
        CfgLinkTest::SetUp();
    }
    void TearDown() override
    {
        // The configurations are deleted and their ports given back while the modem still runs.
        CfgLinkTest::TearDown();
        modem.Stop();
    }

    // A listed configuration on the fake modem's line with its port.
    CModemConnectionCfg* Make(const std::string& number, int address = 1)
    {
        auto* cfg = CfgLinkTest::Make<CModemConnectionCfg>(address);
        cfg->SetLine(kLine);
        cfg->SetPhoneNr(number);
        // Asking for the connection also makes the port and counts as one use of the line; the
        // tests on use counts build on that.
        EXPECT_NE(cfg->GetConnection(false), nullptr);
        return cfg;
    }
    // The dial commands the modem got.
    std::vector<std::string> Dials() const
    {
        std::vector<std::string> dials;
        // Compares the start of each command only, so the initialisation and hang-up commands stay
        // out.
        for (const std::string& command : modem.Commands())
            if (command.rfind("ATD", 0) == 0)
                dials.push_back(command);
        return dials;
    }
    // A job over the configuration's connection to the device. A call's
    // line is the modem's with the number it calls, kept for the process:
    // only the process's first job on it opens with the resync.
    uint32_t SetTime(CModemConnectionCfg* cfg)
    {
        static std::set<std::string> called;
        // The insert succeeds only for a number not yet called in this process. Two tests use
        // 12345, and whichever runs first in a shared process sees the resync; run alone, each of
        // them does.
        lineWasNew = called.insert(cfg->GetPhoneNr()).second;
        const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
        return cfg->GetConnection(true)->SetDeviceTime(when);
    }
    static std::string Opened(const std::string& description)
    {
        return "Verbindung zum Gerät " + description + " aufgebaut.";
    }
    static std::string Closed(const std::string& description)
    {
        return "Verbindung zum Gerät " + description + " abgebaut.";
    }
    static std::string Lines(const std::vector<std::string>& lines)
    {
        std::string text;
        // CR LF goes between the lines and not behind the last, as in the status window's text:
        // "a" and "b" give "a\r\nb".
        for (const std::string& line : lines)
            text += (text.empty() ? "" : "\r\n") + line;
        return text;
    }

    devsim::Device device{1};
    // Behind device, which it is given at construction and which therefore has to be built first
    // and destroyed last.
    fakemodem::Modem modem{device};
    // Whether the last SetTime was the process's first job on its line.
    bool lineWasNew = false;
    std::string pty;
};

TEST_F(ModemCfgLink, DialsCarriesAJobAndHangsUp)
{
    CModemConnectionCfg* cfg = Make("12345");
    EXPECT_EQ(manager.GetUseCount(kLine), 1u);
    ASSERT_EQ(cfg->Open(false), 0u);
    EXPECT_EQ(Dials(), std::vector<std::string>{"ATDT12345"});
    EXPECT_EQ(SetTime(cfg), 0u);
    // The last fourteen digits are the time set by SetTime, day and month before the year: 03 02
    // 2001, 04:05:06.
    std::vector<std::string> sent{"K0001403022001040506"};
    if (lineWasNew)
        sent.insert(sent.begin(), "G00000");
    EXPECT_EQ(device.Received(), sent) << "the resync at the process's first job on the line only";
    ASSERT_EQ(cfg->Open(false), 0u) << "its own call: no dialling";
    EXPECT_EQ(Dials().size(), 1u);
    ASSERT_EQ(cfg->Close(false), 0u);
    // The hang-up reaches the modem through the pty, so it is waited for and not checked at once.
    EXPECT_TRUE(modem.WaitForHangUps(1, kDeadlineMs));
    EXPECT_FALSE(cfg->GetPort()->IsOpen());
    const std::string d = "FakeModem / 12345 / 1";
    // The second Open wrote its line too, although it did not dial.
    EXPECT_EQ(StatusText(), Lines({Opened(d), Opened(d), Closed(d)}));
    EXPECT_TRUE(messages.Messages().empty());
}

// Two configurations on one line share its port. With equal numbers the second Open makes its own
// connection the active one on the running call, and from then on only the second can end that
// call.
TEST_F(ModemCfgLink, TheSameNumberTakesTheCallOverWithoutDialling)
{
    CModemConnectionCfg* first = Make("12345", 1);
    CModemConnectionCfg* second = Make("12345", 1);
    ASSERT_EQ(first->GetPort(), second->GetPort());
    EXPECT_EQ(manager.GetUseCount(kLine), 2u);
    ASSERT_EQ(first->Open(true), 0u);
    ASSERT_EQ(second->Open(true), 0u);
    EXPECT_EQ(Dials(), std::vector<std::string>{"ATDT12345"}) << "taken over, not dialled";
    EXPECT_EQ(second->GetPort()->GetActiveConnection(), second->GetConnection(true));
    EXPECT_EQ(SetTime(second), 0u);
    // Succeeds without hanging up, because the first connection is no longer the active one.
    ASSERT_EQ(first->Close(true), 0u);
    EXPECT_TRUE(modem.Connected()) << "the second device keeps the call";
    EXPECT_EQ(modem.HangUps(), 0u);
    ASSERT_EQ(second->Close(true), 0u);
    EXPECT_TRUE(modem.WaitForHangUps(1, kDeadlineMs));
    const std::string d = "FakeModem / 12345 / 1";
    // The descriptions are equal, so the lines do not tell the devices apart: two opened, but one
    // closed, as the first Close writes nothing.
    EXPECT_EQ(StatusText(), Lines({Opened(d), Opened(d), Closed(d)}));
}

TEST_F(ModemCfgLink, AnotherNumberClosesTheFirstCallAndDials)
{
    CModemConnectionCfg* first = Make("111", 1);
    CModemConnectionCfg* second = Make("222", 1);
    ASSERT_EQ(first->Open(false), 0u);
    ASSERT_EQ(second->Open(false), 0u) << StatusText() << "|" << ::testing::PrintToString(modem.Commands());
    EXPECT_TRUE(modem.WaitForHangUps(1, kDeadlineMs)) << "the first call hung up";
    EXPECT_EQ(Dials(), (std::vector<std::string>{"ATDT111", "ATDT222"}));
    EXPECT_EQ(second->GetPort()->GetActiveConnection(), second->GetConnection(true));
    EXPECT_EQ(SetTime(second), 0u);
    // The first call's closing line comes before the second's opening: the shared line is freed
    // before the new number is dialled.
    EXPECT_EQ(StatusText(), Lines({Opened("FakeModem / 111 / 1"), Closed("FakeModem / 111 / 1"),
                                   Opened("FakeModem / 222 / 1")}));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ModemCfgLink, AFailedDialAfterAnotherCallGives0x40011)
{
    CModemConnectionCfg* first = Make("111");
    CModemConnectionCfg* second = Make("222");
    ASSERT_EQ(first->Open(true), 0u);
    // Set after the first call stands, so that only the second dial meets the busy line.
    modem.SetDialResult(fakemodem::DialResult::Busy);
    EXPECT_EQ(second->Open(true), CModemConnectionCfg::kErrOtherCall);
    EXPECT_EQ(Dials(), (std::vector<std::string>{"ATDT111", "ATDT222"}));
    // The first call was given up before the dial and is not restored: the port ends closed with
    // no active connection.
    EXPECT_FALSE(second->GetPort()->IsOpen());
    EXPECT_EQ(second->GetPort()->GetActiveConnection(), nullptr);
    EXPECT_EQ(StatusText(),
              Lines({Opened("FakeModem / 111 / 1"), Closed("FakeModem / 111 / 1"),
                     "Fehler beim Öffnen der Verbindung zum Gerät FakeModem / 222 / 1.", GetErrText(0x40011)}));
}

TEST_F(ModemCfgLink, AFailedDialOnAFreeLineGivesThePortsCode)
{
    CModemConnectionCfg* cfg = Make("111");
    modem.SetDialResult(fakemodem::DialResult::NoCarrier);
    const uint32_t rc = cfg->Open(false);
    EXPECT_NE(rc, 0u);
    // No other call stood in the way, so the dial's own error comes through, and its text is what
    // the status window shows.
    EXPECT_NE(rc, CModemConnectionCfg::kErrOtherCall);
    EXPECT_EQ(cfg->GetPort()->GetActiveConnection(), nullptr);
    EXPECT_EQ(StatusText(), Lines({"Fehler beim Öffnen der Verbindung zum Gerät FakeModem / 111 / 1.", GetErrText(rc)}));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ModemCfgLink, ACallWhoseOwnerIsGoneIsNotDialledOver)
{
    CModemConnectionCfg* first = Make("111");
    CModemConnectionCfg* second = Make("222");
    ASSERT_EQ(first->Open(true), 0u);
    // The first call's marker names a configuration that is gone.
    CModemConnectionCfg* gone = CfgLinkTest::Make<CModemConnectionCfg>(1);
    CGlbMem stale;
    // The marker is copied while its configuration still lives, because the deletion takes the
    // original with it.
    stale.AddTail(gone->GetMarker().GetSize(), gone->GetMarker().GetPtr());
    ASSERT_EQ(manager.DeleteConnectionCfg(gone), 0);
    // TearDown deletes whatever is listed in made, so the deleted configuration has to leave the
    // list.
    made.erase(std::find(made.begin(), made.end(), gone));
    first->GetConnection(true)->SetActiveInformation(true, &stale);

    // The marker on the active connection leads to no listed configuration, so there is none
    // through which the call could be closed; Open refuses without touching the line.
    EXPECT_EQ(second->Open(true), CModemConnectionCfg::kErrOtherCall);
    EXPECT_EQ(Dials(), std::vector<std::string>{"ATDT111"});
    EXPECT_TRUE(modem.Connected()) << "the call stays as it is";
    ASSERT_EQ(first->Close(true), 0u); // also clears the stale marker
    EXPECT_TRUE(modem.WaitForHangUps(1, kDeadlineMs));
}

TEST_F(ModemCfgLink, OpenWithoutAPortAndCloseWithoutOne)
{
    CModemConnectionCfg* cfg = CfgLinkTest::Make<CModemConnectionCfg>(1);
    // No line was set, so there is no port: Open reports that, while Close has nothing to do and
    // succeeds.
    EXPECT_EQ(cfg->Open(false), kordev::kErrNoPort);
    EXPECT_EQ(cfg->Close(false), 0u);
    EXPECT_EQ(StatusText(), "");
    EXPECT_TRUE(modem.Commands().empty());
}

TEST_F(ModemCfgLink, AFailingInitLeavesNoConnectionAndABoxOnlyWhenNotSilent)
{
    // Keeps the use count at 1, so a failed attempt that kept or gave back one use too many would
    // show.
    Make("111"); // holds the port
    for (bool silent : {true, false}) {
        UnboundModemCfg cfg;
        cfg.SetLine(kLine);
        EXPECT_EQ(cfg.GetConnection(silent), nullptr);
        EXPECT_EQ(cfg.GetPort(), nullptr);
        EXPECT_EQ(manager.GetUseCount(kLine), 1u);
        EXPECT_EQ(cfg.Open(silent), kordev::kErrNoPort);
    }
    // One box for both rounds together: the Open that follows the failed GetConnection adds none
    // of its own.
    ASSERT_EQ(messages.Messages().size(), 1u) << "a box only when not silent";
    EXPECT_EQ(messages.Messages()[0].text, GetErrText(kortest::RefusingConnection::kRefusal));
}

TEST_F(ModemCfgLink, ALineNoModemHasGivesNoPortAndABoxOnlyWhenNotSilent)
{
    CModemConnectionCfg* cfg = CfgLinkTest::Make<CModemConnectionCfg>(1);
    cfg->SetLine("No such modem");
    EXPECT_EQ(cfg->GetConnection(true), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
    // The same configuration is asked again: the silent failure is not remembered, so this attempt
    // can show its box.
    EXPECT_EQ(cfg->GetConnection(false), nullptr);
    EXPECT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(manager.GetUseCount("No such modem"), 0u);
}

} // namespace
