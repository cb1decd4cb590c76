// Every answer belongs to its request: a protocol-97 connection on the
// operating system's serial port against a simulated device that answers
// late, behind stray bytes, or with objects of another type.
#include "common/SerialJobLink.h"

#include "Comm/CommResults.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <string>

using namespace comm;
using devsim::test::Data;

namespace {

// The reply time-out of the jobs; with the serial port's idle time (100 ms,
// twice) a try times out after 500 ms.
constexpr uint32_t kTimeoutMs = 300;
// An answer this late comes after its try timed out, before the last try does.
constexpr uint32_t kLateMs = 650;

class AnswerPairing : public devsim::test::SerialJobLink {
protected:
    void SetUp() override
    {
        SerialJobLink::SetUp();
        // Requests whose answers tell them apart, all of the acknowledge type.
        for (char i = '0'; i <= '9'; ++i)
            device.SetAnswer(std::string("M10001") + i, std::string("a00001") + i);
    }
    uint32_t Do(const std::string& object, CommResTp& rec) { return SerialJobLink::Do(object, rec, kTimeoutMs); }
    // Ten requests of three types; each must get its own answer.
    void TenCommandsGetTheirOwnAnswers()
    {
        for (int i = 0; i < 10; ++i) {
            std::string request = i % 3 == 1 ? "G00000" : std::string("M10001") + char('0' + i);
            std::string want =
                i % 3 == 1 ? devsim::IdentificationObject(1) : std::string("a00001") + char('0' + i);
            CommResTp rec;
            ASSERT_EQ(Do(request, rec), 0u) << "command " << i;
            ASSERT_EQ(Data(rec), want) << "command " << i;
        }
    }
};

} // namespace

TEST_F(AnswerPairing, AfterLateAnswersEachCommandGetsItsOwn)
{
    // One late answer (the resend is answered at once behind it) and two
    // (the device needs as long for the resend).
    for (int late : {1, 2}) {
        device.SetDelay(kLateMs, late);
        CommResTp logon;
        ASSERT_EQ(Do("L00008geheim  ", logon), 0u) << late;
        EXPECT_EQ(Data(logon), devsim::kAckObject) << late;
        TenCommandsGetTheirOwnAnswers();
        // The resends went out before the late answers came; the device reads
        // them once it is done with the first.
        EXPECT_TRUE(testsupport::Eventually([&] { return device.Logons() == 2 * late; }))
            << "the logon was sent again after its time-out: " << device.Logons();
    }
}

TEST_F(AnswerPairing, AnswersOfAnotherTypeAreHandedUp)
{
    // The caller judges what the device answered: an identification answered
    // by the acknowledge and a log-on by the identification.
    device.SetWrongAnswers(2);
    CommResTp id;
    ASSERT_EQ(Do("G00000", id), 0u);
    EXPECT_EQ(Data(id), devsim::kAckObject);
    CommResTp logon;
    ASSERT_EQ(Do("L00008geheim  ", logon), 0u);
    EXPECT_EQ(Data(logon), devsim::IdentificationObject(1));
    EXPECT_EQ(device.Requests(), 2u) << "nothing was sent twice";
    TenCommandsGetTheirOwnAnswers();
}

TEST_F(AnswerPairing, AfterAJobThatGotNoAnswerTheNextJobsNeverTakeItsAnswers)
{
    // The device needs longer than all three tries for the first request's
    // answers (and, answering in order, holds up everything behind them).
    // Four requests whose answers tell them apart, one job each, back to
    // back: each job ends with a code or with its own answer, never with an
    // answer owed to an earlier one.
    device.SetDelay(1700, 3);
    CommResTp first;
    EXPECT_EQ(Do("M100010", first), kErrReplyTimeout);
    for (char i = '1'; i <= '3'; ++i) {
        CommResTp rec;
        const uint32_t rc = Do(std::string("M10001") + i, rec);
        if (rc == 0)
            EXPECT_EQ(Data(rec), std::string("a00001") + i);
        else
            EXPECT_EQ(Data(rec), "") << std::hex << rc;
    }
    // Once the owed answers came, the line serves each request its own.
    TenCommandsGetTheirOwnAnswers();
}

TEST_F(AnswerPairing, StrayBytesBeforeEveryAnswerCostNoRetry)
{
    device.SetNoise(true);
    TenCommandsGetTheirOwnAnswers();
    EXPECT_EQ(device.Requests(), 10u) << "no request was sent twice";
}
