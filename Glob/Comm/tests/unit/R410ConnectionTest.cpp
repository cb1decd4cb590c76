// The R410 connection over an in-memory line: the telegrams it sends for
// each kind, the checks before anything is sent, setting the clock on the
// injected wall clock and sleeper, the disk directory's telegrams and
// progress, and what never reaches the log.
#include "Comm/CommResults.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "common/LogCapture.h"
#include "common/PortFixture.h"
#include "common/Recorders.h"
#include "common/TelquistFrame.h"
#include "common/WallClock.h"
#include "platform/sys/Settings.h"
#include "sibling/telquist/TelquistFields.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using namespace comm;
using namespace commtest;
using namespace TelquistInternas;

namespace {

const std::string kAck = "\x02\x06\x03";

// A disk entry whose time is 2024-03-15 12:`minute`, second `second`.
std::string DiskEntry(int minute, int second)
{
    return "P2-0102.DAT" + WriteH4L(DosTime(12, minute, 0)) + WriteH4L(DosDate(2024, 3, 15)) +
           WriteH2(static_cast<uint32_t>(second)) + "0000" "01" "00" "00" "  ";
}

class R410Conn : public PortFixture {
protected:
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, settings.Path().c_str()};
    CTelqR410Connection* conn = nullptr;
    int id = 16;
    int addr = 1;

    void Connect(int protocolId, int address, const char* password)
    {
        id = protocolId;
        addr = address;
        OpenPort();
        conn = new CTelqR410Connection;
        ASSERT_EQ(conn->Init(port.get(), static_cast<unsigned long>(protocolId), address, 0), 0u);
        port->AddConn(conn);
        conn->SetTypeAndPassword(password != nullptr, password ? password : "");
        conn->SetTimeouts(2000, 2000);
    }
    // The time request that resynchronises the line ahead of the first
    // job, with `header` in its password field.
    std::string Resync(const std::string& header = {}) const
    {
        return TelquistFrame(id, "00" + WriteH2(static_cast<uint32_t>(addr)) + "z" + header);
    }
    // Answers the line's first write with the device's time when it is the
    // resync, every other write with `responder`; a later resync gets no
    // answer of its own.
    void Respond(std::function<std::string(const std::string&)> responder)
    {
        port->Line().SetResponder([this, responder](const std::string& written) {
            if (resyncDue.exchange(false) && written.size() > 5 && written[5] == 'z')
                return TelquistFrame(id, "z" + WriteH2(static_cast<uint32_t>(addr)) + "240315120000");
            return responder(written);
        });
    }
    void AnswerAll(const std::string& reply)
    {
        Respond([reply](const std::string&) { return reply; });
    }
    void SetCommandCode(const char* code)
    {
        sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey)->SetString(kCommandCodeValue, code);
    }

private:
    std::atomic<bool> resyncDue{true};
};

} // namespace

TEST_F(R410Conn, TriggerGroupOnEachKind)
{
    Connect(16, 1, "secret12");
    AnswerAll(kAck);
    EXPECT_EQ(conn->TriggerGroup(3), 0u);
    EXPECT_EQ(port->Line().Written(), Resync("secret12") + "\x02"
                                                          "0001nsecret1203BE49\x03");
    conn->SetTypeAndPassword(false, "ignored");
    EXPECT_TRUE(conn->Is8BitDevice());
}

TEST_F(R410Conn, TriggerGroupOfThe8BitKindWithSum)
{
    Connect(17, 1, nullptr);
    AnswerAll(kAck);
    EXPECT_EQ(conn->TriggerGroup(3), 0u);
    EXPECT_EQ(port->Line().Written(), Resync() + "\x02"
                                                "0001n03\x32\x03");
}

TEST_F(R410Conn, GetAddrIsThePortsGetAddressRequest)
{
    Connect(16, 0, "");
    AnswerAll(TelquistFrame(16, "i07"));
    uint32_t address = 99;
    EXPECT_EQ(conn->GetAddr(&address), 0u);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(port->Line().Written(), Resync("        ") + "\x02"
                                                        "0000i        681A\x03");
}

TEST_F(R410Conn, ChecksBeforeAnythingIsSent)
{
    Connect(17, 1, nullptr);
    AnswerAll(kAck);
    R410DAUParamsTp dau;
    R410TrigMatrix m;
    uint32_t address = 0;
    EXPECT_EQ(conn->TriggerGroup(0), kErrParam);
    EXPECT_EQ(conn->TriggerGroup(16), kErrParam);
    EXPECT_EQ(conn->GetDAUParams(32, &dau), kErrParam);
    EXPECT_EQ(conn->GetDAUParams(0, &dau), kErrParam);
    EXPECT_EQ(conn->FormatHardDisk(), kErrTqNotOffered);
    EXPECT_EQ(conn->GetAddr(&address), kErrTqNotOffered);
    EXPECT_EQ(conn->GetGroupTrigMatrix(&m), kErrTqNotOffered);
    EXPECT_EQ(conn->KillPrintJob(), kErrTqNotOffered);
    EXPECT_EQ(conn->SetPassword("abc"), kErrTqNotOffered);
    EXPECT_EQ(conn->PrintFaultDisk("P2-0101.DAT", 4), kErrParam);
    EXPECT_EQ(conn->SetTime(false, nullptr), kErrParam);
    CGlbMem dir;
    R410TimeTp from{};
    from.year = 2024;
    from.month = from.day = 1;
    EXPECT_EQ(conn->GetDirDisk(0, 0, 0, &from, &dir), kErrParam);
    EXPECT_EQ(conn->GetDirDisk(1, 100, 0, &from, &dir), kErrParam);
    EXPECT_EQ(conn->GetDirDisk(1, 0, 16, &from, &dir), kErrParam);
    from.year = 1979;
    EXPECT_EQ(conn->GetDirDisk(1, 0, 0, &from, &dir), kErrParam);
    EXPECT_EQ(port->Line().Written(), "") << "nothing sent";
}

TEST_F(R410Conn, PasswordIsBlankPaddedAndCut)
{
    Connect(16, 1, "ab");
    EXPECT_EQ(conn->GetPassword(), "ab      ");
    EXPECT_TRUE(conn->Is12BitDevice());
    conn->SetTypeAndPassword(true, "0123456789");
    EXPECT_EQ(conn->GetPassword(), "01234567");
    conn->SetTypeAndPassword(true, "");
    EXPECT_EQ(conn->GetPassword(), "        ");
    conn->SetTypeAndPassword(true, "äöü");
    EXPECT_EQ(conn->GetPassword(), "äöü     ") << "characters, not bytes";
}

TEST_F(R410Conn, PasswordsInTheOEMCodePage)
{
    Connect(16, 1, "ä");
    AnswerAll(kAck);
    EXPECT_EQ(conn->TriggerGroup(1), 0u);
    const std::vector<std::string> writes = port->Line().Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Resync("\x84       "));
    EXPECT_EQ(writes[1].substr(6, 8), "\x84       ") << "CP850";
    conn->SetTypeAndPassword(true, "€");
    EXPECT_EQ(conn->TriggerGroup(1), kErrParam) << "not in CP850";
}

TEST_F(R410Conn, SetPasswordNeedsTheCommandCodeAndLogsNoSecret)
{
    LogCapture log;
    Connect(16, 1, "oldpass1");
    AnswerAll(kAck);
    EXPECT_EQ(conn->SetPassword("newpass"), kErrNotSupported) << "no command code set";
    EXPECT_EQ(port->Line().Written(), "");
    EXPECT_EQ(conn->SetPassword("toolong12"), kErrParam);
    SetCommandCode("73519264");
    EXPECT_EQ(conn->SetPassword("newpass"), 0u);
    const std::vector<std::string> writes = port->Line().Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Resync("oldpass1"));
    EXPECT_EQ(writes[1].substr(1, 21), "0001C73519264newpass ");
    EXPECT_EQ(conn->GetPassword(), "newpass ");
    // A device that refuses: the old password stays.
    AnswerAll("\x02\x15\x03");
    EXPECT_EQ(conn->SetPassword("other"), kErrTqNAK);
    EXPECT_EQ(conn->GetPassword(), "newpass ");
    const std::string text = log.Text();
    for (const char* secret : {"73519264", "oldpass1", "newpass", "other"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(R410Conn, SetTimeSleepsToTheFullSecond)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    Connect(17, 1, nullptr);
    AnswerAll(kAck);
    {
        WallClock clock(Utc(2024, 3, 15, 12, 30, 10, 100));
        sys::ScopedClock installed(clock);
        EXPECT_EQ(conn->SetTime(true, nullptr), 0u);
        EXPECT_EQ(clock.SleptMs(), 880u);
    }
    ASSERT_EQ(port->Line().Writes().size(), 2u);
    EXPECT_EQ(port->Line().Writes()[0], Resync());
    EXPECT_EQ(port->Line().Writes()[1].substr(1, 17), "0001Z240315123011");
    port->Line().Flush();
    const size_t before = port->Line().Written().size();
    WallClock clock(Utc(2024, 3, 15, 12, 30, 59, 500));
    sys::ScopedClock installed(clock);
    EXPECT_EQ(conn->SetTime(true, nullptr), 0u);
    EXPECT_EQ(clock.SleptMs(), 1000u + 480u);
    EXPECT_EQ(port->Line().Written().substr(before + 1, 17), "0001Z240315123101");
}

TEST_F(R410Conn, DiskDirectoryInBlocksWithProgress)
{
    Connect(16, 1, "secret12");
    // 12 entries: 5, 5 and 2, the later ones older.
    Respond([](const std::string& written) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(written.substr(14, 4), nullptr, 16));
        const int count = n < 2 ? 5 : 2;
        std::string entries;
        for (int k = 0; k < count; ++k)
            entries += DiskEntry(50 - static_cast<int>(n) * 10, 10 - k);
        return TelquistFrame(16, "I01" + WriteH4(n) + WriteH2(static_cast<uint32_t>(entries.size())) + entries);
    });
    RecordingTarget target;
    WndMsgTp wnd{&target, 0x4711};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    R410TimeTp from{};
    from.year = 2024;
    from.month = from.day = 1;
    CGlbMem dir;
    ASSERT_EQ(conn->GetDirDisk(1, 0, 0, &from, &dir), 0u);
    const std::vector<std::string> writes = port->Line().Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], Resync("secret12"));
    EXPECT_EQ(writes[1].substr(14, 22), "000000P2-???? " + WriteH4L(DosTime(0, 0, 0)) +
                                            WriteH4L(DosDate(2024, 1, 1)));
    EXPECT_EQ(writes[3].substr(14, 4), "0002");
    ASSERT_EQ(dir.GetSize(), 12 * sizeof(R410DirEntryTp));
    const auto* e = reinterpret_cast<const R410DirEntryTp*>(dir.GetPtr());
    for (int k = 1; k < 12; ++k)
        EXPECT_LE(e[k - 1].minute * 60 + e[k - 1].second, e[k].minute * 60 + e[k].second) << k;
    EXPECT_EQ(+e[0].minute, 30);
    EXPECT_EQ(+e[0].second, 9);
    const auto msgs = target.Msgs();
    ASSERT_EQ(msgs.size(), 4u);
    for (uintptr_t k = 0; k < 3; ++k) {
        EXPECT_EQ(+msgs[k].message, 0x4711u);
        EXPECT_EQ(+msgs[k].wParam, 0x8001u + k);
        EXPECT_EQ(+msgs[k].lParam, 1000);
    }
    EXPECT_EQ(+msgs[3].wParam, 1000u);
    EXPECT_EQ(+msgs[3].lParam, 1000);
    // The single telegrams report nothing of their own, and the message is
    // the connection's again afterwards.
    EXPECT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
}

TEST_F(R410Conn, FailedDirectoryStillEndsItsProgress)
{
    Connect(17, 1, nullptr);
    AnswerAll(TelquistFrame(17, "I0100002A"));
    RecordingTarget target;
    WndMsgTp wnd{&target, 7};
    conn->SetCallbackInfo(&wnd, nullptr);
    CGlbMem dir;
    EXPECT_EQ(conn->GetDirDisk(3, 0, 0, nullptr, &dir), kErrTqFormat);
    EXPECT_EQ(dir.GetSize(), 0u);
    const auto msgs = target.Msgs();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(+msgs[0].wParam, 1000u);
}

namespace {

// Cancels the connection's synchronous job when the first block is in;
// no job runs then, so the cancel is noted for the directory read.
class CancelOnFirstBlock : public comm::IMsgTarget {
public:
    CTelqR410Connection* conn = nullptr;
    std::vector<std::pair<uintptr_t, intptr_t>> msgs;
    uint32_t cancelResult = 0xFFFFFFFF;
    void post(uint32_t, uintptr_t wParam, intptr_t lParam) override
    {
        msgs.emplace_back(wParam, lParam);
        if (wParam == 0x8001)
            cancelResult = conn->CancelSyncJob();
    }
};

} // namespace

TEST_F(R410Conn, CancelBetweenBlocksEndsAfterTheRunningTelegram)
{
    Connect(17, 1, nullptr);
    Respond([](const std::string& written) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(written.substr(6, 4), nullptr, 16));
        std::string entries;
        for (int k = 0; k < 5; ++k)
            entries += DiskEntry(10, k);
        return TelquistFrame(17, "I01" + WriteH4(n) + WriteH2(static_cast<uint32_t>(entries.size())) + entries);
    });
    CancelOnFirstBlock target;
    target.conn = conn;
    WndMsgTp wnd{&target, 1};
    conn->SetCallbackInfo(&wnd, nullptr);
    R410TimeTp from{};
    from.year = 2024;
    from.month = from.day = 1;
    CGlbMem dir;
    EXPECT_EQ(conn->GetDirDisk(1, 0, 0, &from, &dir), kErrCancelled);
    EXPECT_EQ(+target.cancelResult, 0u) << "noted";
    const std::vector<std::string> writes = port->Line().Writes();
    EXPECT_EQ(writes.size(), 2u) << "the resync and the first block's, no second telegram";
    EXPECT_EQ(writes.front(), Resync());
    ASSERT_EQ(target.msgs.size(), 2u);
    EXPECT_EQ(target.msgs[1], (std::pair<uintptr_t, intptr_t>{1000, 1000}));
    EXPECT_EQ(dir.GetSize(), 0u);
    EXPECT_EQ(conn->CancelSyncJob(), kErrNoSyncJob) << "not noted when idle";
}
