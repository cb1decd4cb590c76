// Answers the link's framing never lets through, on a connection whose jobs
// a script answers in memory: the transfer's own checks behind the
// protocol's.
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "KorQDev/connection/KorvalFile.h"

#include "Comm/CommResults.h"
#include "Util/File.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Every job ends at once with the script's answer from the connection's
// own address.
class ScriptedConnection : public CKorQDevSerialConnection {
public:
    using Script = std::function<std::string(const std::string& request)>;
    explicit ScriptedConnection(Script script) : m_Script(std::move(script)) {}

    // Takes the place of the real job start, so the base class's transfer code runs unchanged on
    // scripted answers. The job is already finished with result 0 on return; errors the tests
    // expect therefore come from the transfer's own checks.
    uint32_t StartJob(const void* data, uint32_t length, const char*, CommResTp& record, uint32_t,
                      const WndMsgTp*, int, int, bool, CRedirConnection*, uint16_t) override
    {
        const std::string request(static_cast<const char*>(data), length);
        requests.push_back(request);
        const std::string answer = m_Script(request);
        // Emptied first, or bytes of an earlier answer would stand before this one.
        record.m_Data.Recycle();
        record.m_Data.AddTail(static_cast<unsigned long>(answer.size()), answer.data());
        int address = 0, portParam = 0;
        GetInfo(address, portParam);
        record.m_UserValue = static_cast<uint64_t>(address);
        record.SetEndResult(0);
        return 0;
    }

    std::vector<std::string> requests;

private:
    Script m_Script;
};

// The opening answer is accepted, but the block's length field does not fit the four characters
// "abcd". The transfer still sends its XA request before it returns the error, as the third
// recorded request shows.
TEST(ScriptedTransfer, ABlockWithAWrongLengthFieldIsAWrongAnswer)
{
    ScriptedConnection connection([](const std::string& request) -> std::string {
        if (request.rfind("XS", 0) == 0)
            return "xF001001B0000004";
        if (request.rfind("XR", 0) == 0)
            return "xD0099000000abcd";
        return "a00000";
    });
    // Declared before the file, so the file object is destroyed before the directory.
    testsupport::TempDir dir;
    CFile destination((dir / "rcv").c_str(), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(connection.RcvFile(KorQFileDeviceParams, destination, 0, 512, nullptr), kordev::kErrAnswerKind);
    EXPECT_EQ(connection.requests, (std::vector<std::string>{"XS000301B", "XR00010", "XA000200"}));
}

// Six characters in place of a block are accepted only as the end answer; "xZ0000" is not one, so
// the result is kErrEndAnswer.
TEST(ScriptedTransfer, ASixByteBlockAnswerMustBeTheEnd)
{
    ScriptedConnection connection([](const std::string& request) -> std::string {
        return request.rfind("XS", 0) == 0 ? "xF001001B0000004" : "xZ0000";
    });
    testsupport::TempDir dir;
    CFile destination((dir / "rcv").c_str(), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(connection.RcvFile(KorQFileDeviceParams, destination, 0, 512, nullptr), kordev::kErrEndAnswer);
}

TEST(ScriptedTransfer, AFirstAnswerOfAnotherLengthIsRefused)
{
    ScriptedConnection connection([](const std::string&) -> std::string { return "a00000"; });
    testsupport::TempDir dir;
    CFile destination((dir / "rcv").c_str(), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(connection.RcvFile(KorQFileDeviceParams, destination, 0, 512, nullptr), kordev::kErrAnswerLength);
    // A refused first answer ends the transfer at once: unlike after a bad block, no XA request
    // follows.
    EXPECT_EQ(connection.requests.size(), 1u);
}

// The lock is tested before any job starts, so the script sees no request. After Unlock the same
// call gives 0, which shows that the lock alone stood in the way.
TEST(ScriptedTransfer, AReservedConnectionRefusesATransfer)
{
    ScriptedConnection connection([](const std::string&) -> std::string { return "xE0000"; });
    ASSERT_EQ(connection.Lock(), 0u);
    testsupport::TempDir dir;
    CFile destination((dir / "rcv").c_str(), CFile::modeCreate | CFile::modeReadWrite);
    EXPECT_EQ(connection.RcvFile(KorQFileDeviceParams, destination, 0, 512, nullptr), comm::kErrConnLocked);
    EXPECT_TRUE(connection.requests.empty());
    connection.Unlock();
    EXPECT_EQ(connection.RcvFile(KorQFileDeviceParams, destination, 0, 512, nullptr), 0u);
}

} // namespace
