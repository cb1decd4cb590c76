// The redirector command interface against a server on loopback that
// answers through the test.
#include "KorQDev/command/StatusDialogs.h"
#include "KorQDev/command/TimeAsk.h"
#include "KorQDev/operate/RedirSources.h"
#include "common/ScopedZone.h"
#include "redir/FakeServer.h"
#include "redir/RedirLink.h"

#include "Comm/Port.h"
#include "common/TcpHelpers.h"
#include "Comm/RPCPacket.h"

namespace kortest {
namespace {

using Ids = std::vector<uint32_t>;

// Reads at an offset of a raw block without checking the length, so a caller must know that at + 4
// lies within the block.
uint32_t U32At(const std::string& block, size_t at)
{
    return rpc::GetU32(reinterpret_cast<const unsigned char*>(block.data()) + at);
}

// The job id of a block (0 for another kind).
uint32_t JobOf(const std::string& block)
{
    // Twenty bytes are the fixed part of a job block: kind 0x0227 low byte first, a length at 4,
    // the device id at 8, the job at 12 and the payload's size at 16. The size is tested first, so
    // the reads behind it stay inside the block.
    return block.size() >= 20 && block[0] == 0x27 && block[1] == 0x02 ? U32At(block, 12) : 0;
}

// Each test runs commands on a device whose link leads to the fake server, then compares the
// blocks that arrived there. An answerer set by a test decides how the jobs end.
class RedirCommandTest : public RedirLinkTest {
protected:
    void SetUp() override
    {
        RedirLinkTest::SetUp();
        // The port is known once the server listens, so the start comes before the manager is
        // given the port. If it fails, the assertion leaves SetUp and the test body does not run.
        ASSERT_TRUE(server.Start());
        manager.serverPort = server.Port();
        // The 7 is the device id that the job blocks must carry at offset 8.
        MakeDevice(7);
    }
    void TearDown() override
    {
        // The base part is taken down while the server still runs; the server stops last.
        RedirLinkTest::TearDown();
        server.Stop();
    }
    // The payload of the last job `id` received.
    std::string PayloadOf(uint32_t id)
    {
        // Stays empty when no such job came, which looks the same as a job without payload. Pass a
        // real job id: 0 would match blocks of other kinds, and substr(20) throws on one shorter
        // than that.
        std::string found;
        for (const std::string& block : server.Blocks())
            if (JobOf(block) == id)
                found = block.substr(20);
        return found;
    }
    // With flag true the command runs unattended on the caller's data; with false the time and
    // status commands go through the installed dialogs. The return value is the command's code, 0
    // for success.
    uint32_t Run(CommCmdTp command, bool flag = true, CGlbMem* data = nullptr)
    {
        return device->ExecuteCommand(command, flag, data);
    }

    FakeServer server;
};

TEST(RedirBlocks, ByteForByte)
{
    EXPECT_EQ(Hex(CReDirCommCmdInterface::ControlBlock(0x0204)), "04 02 00 00 00 00 00 00");
    // The two bytes behind the header are the 16-bit value 1, and the length field counts just
    // these 2 bytes; block 0x0204 has none and says 0.
    EXPECT_EQ(Hex(CReDirCommCmdInterface::ControlBlock(0x0203)), "03 02 00 00 02 00 00 00 01 00");
    // In order: kind 0x0227, length 12, device 7, job 6, payload size 0.
    EXPECT_EQ(Hex(CReDirCommCmdInterface::JobBlock(7, 6, nullptr)),
              "27 02 00 00 0C 00 00 00 07 00 00 00 06 00 00 00 00 00 00 00");
    CGlbMem payload;
    payload.SetSize(1000);
    const std::string job3 = CReDirCommCmdInterface::JobBlock(7, 3, &payload);
    // 20 fixed bytes and 1000 of payload. The length at offset 4 counts what follows the first 8
    // bytes, so it is 12 + 1000 = 1012, while offset 16 holds the payload's size alone.
    EXPECT_EQ(job3.size(), 1020u);
    EXPECT_EQ(U32At(job3, 4), 1012u);
    EXPECT_EQ(U32At(job3, 16), 1000u);
}

TEST(RedirBlocks, Judging)
{
    // `job` is the result the link gave for the job and `answer` the bytes behind the reply's
    // 12-byte header. The two flags are the arguments of Judge.
    struct Case {
        uint32_t job;
        std::string answer;
        bool answerFirst, withData;
        uint32_t expected;
    };
    // Cuts off the reply's header, since Judge gets the answer without it.
    const std::string ok = AnswerReply(0).substr(12);
    const std::string failed = AnswerReply(0x1000A).substr(12);
    // The order flag matters when the job failed and the answer is missing: answer first gives
    // 0x40006, otherwise the job's 0x10022 comes through. Seven bytes are no answer, eight are
    // enough without data, and eleven are too few when data is expected. A failed job is not
    // hidden by an answer that says 0.
    const Case cases[] = {
        {0, "", true, false, 0x40006},          {0x10022, "", true, false, 0x40006},
        {0x10022, "", false, false, 0x10022},   {0, ok.substr(0, 7), true, false, 0x40006},
        {0, ok.substr(0, 8), true, false, 0},   {0, ok.substr(0, 11), true, true, 0x40006},
        {0, failed, true, false, 0x1000A},      {0, failed, false, false, 0x1000A},
        {0x10022, ok, true, false, 0x10022},    {0x10022, ok, false, false, 0x10022},
    };
    for (const Case& c : cases) {
        CGlbMem answer;
        SetText(answer, c.answer);
        EXPECT_EQ(CReDirCommCmdInterface::Judge(c.job, answer, c.answerFirst, c.withData), c.expected)
            << Hex(c.answer) << " job " << c.job;
    }
}

TEST_F(RedirCommandTest, SupportedCommands)
{
    for (CommCmdTp command : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 18, 19, 20, 21, 22, 1000, 1001})
        EXPECT_TRUE(device->CanExecuteCommand(command)) << command;
    // The numbers beside the gaps and ends of the supported range are tried too, such as 0, 23,
    // 999 and 1002.
    for (CommCmdTp command : {0, 11, 12, 13, 15, 16, 17, 23, 999, 1002})
        EXPECT_FALSE(device->CanExecuteCommand(command)) << command;
}

TEST_F(RedirCommandTest, CommandsNotCarriedOutSendNothing)
{
    // These are the gaps in the supported numbers. They must be refused before the link is opened,
    // which the call count of 0 below shows.
    for (CommCmdTp command : {11, 12, 13, 15, 16, 17}) {
        CGlbMem data;
        EXPECT_EQ(Run(command, true, &data), 0x4000Au) << command;
    }
    EXPECT_EQ(Cmd().SendFirmware(true, nullptr), 0x4000Au);
    EXPECT_EQ(server.Calls(), 0);
    EXPECT_TRUE(server.Blocks().empty());
}

TEST_F(RedirCommandTest, InterruptAndResumeOpenTheLinkAndSendTheirBlocks)
{
    EXPECT_EQ(Run(1000), 0u);
    EXPECT_EQ(Run(1001), 0u);
    ASSERT_EQ(server.Blocks().size(), 2u);
    EXPECT_EQ(Hex(server.Blocks()[0]), "04 02 00 00 00 00 00 00");
    EXPECT_EQ(Hex(server.Blocks()[1]), "03 02 00 00 02 00 00 00 01 00");
    // One link serves both commands: the first opens it and the second finds it open.
    EXPECT_EQ(server.Calls(), 1);
}

TEST_F(RedirCommandTest, JobsCarryTheDeviceIdAndTheCommand)
{
    EXPECT_EQ(Run(6), 0u);
    // Jobs 1 and 18 are the logon and 1 and 19 the logoff; the command's own job stands between
    // them. Job 1 goes ahead of 18 and of 19 each time.
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 6, 1, 19}));
    for (const std::string& block : server.Blocks()) {
        EXPECT_EQ(U32At(block, 8), 7u);
        // No payload, so the length covers just the three fields of 4 bytes behind the header.
        EXPECT_EQ(U32At(block, 4), 12u);
        EXPECT_EQ(U32At(block, 16), 0u);
    }
}

TEST_F(RedirCommandTest, FailedJobOneEndsThePairedJob)
{
    // Job 1 fails with an empty reply. The missing answer outweighs the job's own code, so the
    // expected result is 0x40006 and not 0x10022.
    server.SetAnswerer([](const std::string& block) {
        return JobOf(block) == 1 ? ServerAnswer{0x10022, ""} : ServerAnswer{0, AnswerReply(0)};
    });
    EXPECT_EQ(Run(18), 0x40006u);
    // Job 18 must not follow once the job 1 before it has failed.
    EXPECT_EQ(server.JobIds(), (Ids{1}));
    server.ClearBlocks();
    EXPECT_EQ(Run(6), 0x40006u) << "the logon fails: no step, no logoff";
    EXPECT_EQ(server.JobIds(), (Ids{1}));
}

TEST_F(RedirCommandTest, AnswerResultIsTheCommandsResult)
{
    // The link reports success for each job; the failure is in the answer's result field alone,
    // and the command has to return it from there.
    server.SetAnswerer([](const std::string& block) {
        return ServerAnswer{0, AnswerReply(JobOf(block) == 21 || JobOf(block) == 6 ? 0x1000A : 0)};
    });
    EXPECT_EQ(Run(21), 0x1000Au);
    EXPECT_EQ(Run(6), 0x1000Au);
    // Without an answerer the server gives replies that let the command succeed.
    server.SetAnswerer(nullptr);
    EXPECT_EQ(Run(21), 0u);
}

TEST_F(RedirCommandTest, ShortAnswersAreNoAnswers)
{
    server.SetAnswerer([](const std::string& block) {
        // 19 bytes are the 12-byte header and 7 of the answer, one short of the 8 that a result
        // needs.
        return ServerAnswer{0, JobOf(block) == 9 ? AnswerReply(0).substr(0, 19) : AnswerReply(0)};
    });
    EXPECT_EQ(Run(9), 0x40006u);
    server.SetAnswerer([](const std::string&) { return ServerAnswer{0, std::string(12, '\0')}; });
    EXPECT_EQ(Run(10), 0x40006u) << "nothing behind the reply's header";
}

TEST_F(RedirCommandTest, StartTimesAreSentInTheirExactForm)
{
    CGlbMem data;
    SetText(data, "TimeToStart:2003:2:1:9:5:0");
    EXPECT_EQ(Run(7, true, &data), 0u);
    // Single digits are padded to two, so 2:1:9:5:0 leaves as 02:01:09:05:00.
    EXPECT_EQ(PayloadOf(7), "TimeToStart:2003:02:01:09:05:00");
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 7, 1, 19}));
    server.ClearBlocks();
    // The start and stop texts follow each other with no separator, and the sent form keeps it
    // that way.
    SetText(data, "TimeToStartIntervall:2003:2:1:9:5:0TimeToStopIntervall:2003:2:1:10:5:0");
    EXPECT_EQ(Run(8, true, &data), 0u);
    EXPECT_EQ(PayloadOf(8), "TimeToStartIntervall:2003:02:01:09:05:00TimeToStopIntervall:2003:02:01:10:05:00");
}

TEST_F(RedirCommandTest, BadTimeTextsAreRefusedAfterTheLogoff)
{
    CGlbMem data;
    // Command 8 needs a start and a stop time; here the stop is missing.
    SetText(data, "TimeToStartIntervall:2003:2:1:9:5:0");
    EXPECT_EQ(Run(8, true, &data), 0x40002u);
    // The text is checked between logon and logoff. Job 8 is not sent, but the logoff still is, so
    // a refused text does not leave the device logged on.
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 1, 19}));
    server.ClearBlocks();
    // The leading blank alone is enough for a refusal.
    SetText(data, " TimeToStart:2003:2:1:9:5:0");
    EXPECT_EQ(Run(7, true, &data), 0x40002u);
    SetText(data, "TimeToSet:2003");
    EXPECT_EQ(Run(5, true, &data), 0x40002u);
    // Two refused commands since the blocks were cleared, each with its logon and logoff and no
    // job 7 or 5.
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 1, 19, 1, 18, 1, 19}));
}

TEST_F(RedirCommandTest, UnattendedTimeCommandsWithoutDataDoNothing)
{
    // Missing data counts as success here, and the link is not even opened.
    for (CommCmdTp command : {5, 7, 8})
        EXPECT_EQ(Run(command, true, nullptr), 0u);
    EXPECT_EQ(server.Calls(), 0);
}

TEST_F(RedirCommandTest, SendTimeSendsTheCallersTextUnchanged)
{
    CGlbMem data;
    SetText(data, "TimeToSet:2003:2:1:9:5:0");
    EXPECT_EQ(Run(5, true, &data), 0u);
    // Unlike the start times of commands 7 and 8, this text is not padded.
    EXPECT_EQ(PayloadOf(5), "TimeToSet:2003:2:1:9:5:0");
}

TEST_F(RedirCommandTest, DialogSetTimeIsUtcAndStartTimeLocal)
{
    // The sign in Etc/GMT-1 is reversed by convention: the zone is one hour ahead of UTC. The
    // fixed zone makes 10:30 local time 09:30 UTC wherever the test runs.
    ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    kordev::FakeTimeAsk ask;
    kordev::ScopedTimeAsk installed(ask);
    ask.SendTime = {kordev::SendTimeChoice::ManualTime, {2003, 2, 1, 10, 30, 0}};
    ask.Start = kordev::LocalTimeFields{2003, 2, 1, 10, 30, 0};
    EXPECT_EQ(Run(5, false), 0u);
    // The time to set went from 10:30 to 09:30, while the start time below keeps its 10:30.
    EXPECT_EQ(PayloadOf(5), "TimeToSet:2003:02:01:09:30:00");
    EXPECT_EQ(Run(7, false), 0u);
    EXPECT_EQ(PayloadOf(7), "TimeToStart:2003:02:01:10:30:00");
    ask.SendTime = {kordev::SendTimeChoice::Close, {}};
    ask.Start.reset();
    server.ClearBlocks();
    EXPECT_EQ(Run(5, false), 0u) << "closed without sending";
    // A start time dialog left without a time gives a code of its own, whereas closing the set
    // time dialog counts as success.
    EXPECT_EQ(Run(7, false), 0x40010u);
    // The dialogs stand between logon and logoff, so both pairs are sent though no time is.
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 1, 19, 1, 18, 1, 19}));
}

TEST_F(RedirCommandTest, ParametersBothWays)
{
    const std::string file = "[Allgemein]\r\nName=Test\r\n";
    server.SetAnswerer([&file](const std::string& block) {
        return ServerAnswer{0, JobOf(block) == 4 ? AnswerReply(0, file) : AnswerReply(0)};
    });
    CGlbMem data;
    EXPECT_EQ(Run(4, true, &data), 0u);
    EXPECT_EQ(TextOf(data), file);
    // Parameter jobs follow a single job 1, with no jobs 18 and 19 around them.
    EXPECT_EQ(server.JobIds(), (Ids{1, 4}));
    server.ClearBlocks();
    // Sends back the memory just read, so the payload must equal the file byte for byte.
    EXPECT_EQ(Run(3, true, &data), 0u);
    EXPECT_EQ(server.JobIds(), (Ids{1, 3}));
    EXPECT_EQ(PayloadOf(3), file);
}

TEST_F(RedirCommandTest, SendParametersJudgesTheJobFirst)
{
    server.SetAnswerer([](const std::string& block) {
        // The answer reads as success but the job itself failed, and the job's code has to win.
        return JobOf(block) == 3 ? ServerAnswer{0x10022, AnswerReply(0)} : ServerAnswer{0, AnswerReply(0)};
    });
    CGlbMem data;
    SetText(data, "x");
    EXPECT_EQ(Run(3, true, &data), 0x10022u);
}

TEST_F(RedirCommandTest, IdentificationAndStatusAreAppended)
{
    server.SetAnswerer([](const std::string& block) {
        switch (JobOf(block)) {
        // The explicit length 20 keeps the zero byte and the four bytes behind it in the string.
        // The text ends at that zero.
        case 14: return ServerAnswer{0, AnswerReply(0, std::string("g00062 KORVAL Q\0junk", 20))};
        // The length field says 12 though more bytes follow, so the status ends after
        // STATUS-BYTES.
        case 20: return ServerAnswer{0, AnswerReply(0, "STATUS-BYTES+trailing", 12)};
        default: return ServerAnswer{0, AnswerReply(0)};
        }
    });
    CGlbMem data;
    // The mark in front shows that the read appends to the caller's memory and does not replace
    // it.
    SetText(data, "<");
    EXPECT_EQ(Run(14, true, &data), 0u);
    EXPECT_EQ(TextOf(data), "<g00062 KORVAL Q");
    SetText(data, "<");
    EXPECT_EQ(Run(20, true, &data), 0u);
    EXPECT_EQ(TextOf(data), "<STATUS-BYTES");
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 14, 1, 19, 1, 18, 20, 1, 19}));
}

TEST_F(RedirCommandTest, AHostsStatusReadThatFailsGivesItsCode)
{
    server.SetAnswerer([](const std::string& block) {
        return ServerAnswer{0, JobOf(block) == 20 ? AnswerReply(0x1000A) : AnswerReply(0)};
    });
    CGlbMem data;
    SetText(data, "<");
    EXPECT_EQ(Run(20, true, &data), 0x1000Au);
    // A failed read leaves the caller's memory as it was, and the logoff is still sent.
    EXPECT_EQ(TextOf(data), "<");
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 20, 1, 19}));
}

// Reads through the redirector dialogs' sources, as the dialogs' buttons do.
class ReadingDialogs final : public kordev::StatusDialogs {
public:
    // Counts calls of the dialogs for directly connected devices; a redirector device must not
    // reach them.
    void ShowIdentification(KorDevice&) override { ++direct; }
    void ShowDeviceState(KorDevice&) override { ++direct; }
    void ShowIdentificationRedir(KorDevice&, CReDirCommCmdInterface& commands) override
    {
        kordev::RedirIdentificationSource source(commands);
        identificationCode = source.ReadIdentification(identification);
    }
    void ShowDeviceStateRedir(KorDevice&, CReDirCommCmdInterface& commands) override
    {
        kordev::RedirDeviceStatusSource source(commands);
        statusCode = source.ReadDeviceStatus(status, true);
    }
    int direct = 0;
    std::string identification = "<kept>", status = "<kept>";
    // Starts at a code other than 0, so a read that never ran cannot pass for a success.
    uint32_t identificationCode = 1, statusCode = 1;
};

TEST_F(RedirCommandTest, TheUsersIdentificationAndStatusComeFromTheServersJobs)
{
    ReadingDialogs dialogs;
    // The dialogs are a local object behind a global pointer, so the pointer must be reset before
    // the test returns.
    kordev::SetStatusDialogs(&dialogs);
    server.SetAnswerer([](const std::string& block) {
        switch (JobOf(block)) {
        case 14: return ServerAnswer{0, AnswerReply(0, std::string("g00062 KORVAL Q\0junk", 20))};
        case 20: return ServerAnswer{0, AnswerReply(0, "STATUS-BYTES+trailing", 12)};
        default: return ServerAnswer{0, AnswerReply(0)};
        }
    });
    EXPECT_EQ(Run(14, false), 0u);
    EXPECT_EQ(dialogs.identificationCode, 0u);
    EXPECT_EQ(dialogs.identification, "g00062 KORVAL Q");
    EXPECT_EQ(Run(20, false), 0u);
    EXPECT_EQ(dialogs.statusCode, 0u);
    EXPECT_EQ(dialogs.status, "STATUS-BYTES");
    EXPECT_EQ(dialogs.direct, 0) << "not the serial dialogs";
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 14, 1, 19, 1, 18, 20, 1, 19}));

    // A non-zero result field is the read's code; the text stays.
    server.SetAnswerer([](const std::string& block) {
        return ServerAnswer{0, JobOf(block) == 14 ? AnswerReply(0x1000A) : AnswerReply(0)};
    });
    // The command still returns 0: the failed read is known to the dialog's source, not to the
    // command's result.
    EXPECT_EQ(Run(14, false), 0u);
    EXPECT_EQ(dialogs.identificationCode, 0x1000Au);
    EXPECT_EQ(dialogs.identification, "g00062 KORVAL Q");
    kordev::SetStatusDialogs(nullptr);
}

TEST_F(RedirCommandTest, StatusLengthBeyondTheAnswerReadsNothing)
{
    server.SetAnswerer([](const std::string& block) {
        // The answer claims 4000 bytes and carries 3. Trusting the field would read past its end.
        return ServerAnswer{0, JobOf(block) == 20 ? AnswerReply(0, "abc", 4000) : AnswerReply(0)};
    });
    // Calls on the command interface itself need the link opened first.
    ASSERT_EQ(Cmd().Open(true), 0u);
    CGlbMem status;
    EXPECT_EQ(Cmd().ReadDeviceStatusInto(status), 0x40006u);
    EXPECT_EQ(status.GetSize(), 0u);
    std::string text;
    // 20 bytes leave 8 behind the header: enough for a result, too few for a read that expects
    // data.
    server.SetAnswerer([](const std::string&) { return ServerAnswer{0, AnswerReply(0).substr(0, 20)}; });
    EXPECT_EQ(Cmd().ReadIdentificationText(text), 0x40006u);
}

TEST_F(RedirCommandTest, ReadStatusGivesAllBitsAndTheYear2000)
{
    // All bits set is the expected return value here, not a failure code. Without memory for the
    // result, the server is not called.
    EXPECT_EQ(Run(22, true, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(server.Calls(), 0);
    CGlbMem data;
    SetText(data, "old");
    EXPECT_EQ(Run(22, true, &data), 0xFFFFFFFFu);
    // Eight 16-bit values in the order of a SYSTEMTIME: 0x07D0 = 2000, month 1, weekday 6, day 1,
    // then zeros for the time. The earlier content is replaced, not added to.
    EXPECT_EQ(Hex(TextOf(data)), "D0 07 01 00 06 00 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(server.JobIds(), (Ids{1, 18, 1, 19}));
    // A pointer that is not null and is never followed: finding null afterwards proves that the
    // call wrote it.
    KorQStatus* status = reinterpret_cast<KorQStatus*>(1);
    EXPECT_EQ(Cmd().GetStatus(&status), 0x4000Au);
    EXPECT_EQ(status, nullptr);
}

TEST_F(RedirCommandTest, OpenOnAnOpenLinkSendsNothingAndCloseEndsTheLink)
{
    EXPECT_EQ(Run(1), 0u);
    // Kept across the close, so that the same port can be checked before and after.
    CPort* port = Cfg().GetPort();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(Run(1), 0u);
    EXPECT_TRUE(server.Blocks().empty());
    EXPECT_EQ(server.Calls(), 1);
    EXPECT_EQ(Run(2), 0u);
    // Closing sends job 2 alone, with no logon or logoff around it.
    EXPECT_EQ(server.JobIds(), (Ids{2}));
    EXPECT_FALSE(port->IsOpen());
    // The next command opens the link again.
    EXPECT_EQ(Run(21), 0u);
    EXPECT_EQ(server.Calls(), 2);
}

TEST_F(RedirCommandTest, NoServerGivesTheLinksError)
{
    // Replaces the port after the device was made but before its link is opened, so the open finds
    // no listener. Any code but 0 will do.
    manager.serverPort = commtest::FreeTcpPort();
    EXPECT_NE(Run(6), 0u);
    EXPECT_NE(Run(1000), 0u);
}

} // namespace
} // namespace kortest
