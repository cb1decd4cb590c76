// The PROFIBUS automatic mode of a device connection: posted records are
// kept until the device takes them; a post reports them at once while a
// second thread takes records as well; the simulated device posts records
// through the port's automatic mode, reported with no port or mode lock held.
#include "DpTestSupport.h"

#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/PBConnectionCfg.h"
#include "KorQDev/connection/KorQAutoMode.h"
#include "KorQDev/connection/KorQDevPBConnection.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "dpsim/PBDevice.h"
#include "testsupport/Timing.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A 13-byte record: group, kind, float, seconds since 1970, milliseconds.
Bytes Record(uint16_t group, uint8_t kind, float value, uint32_t seconds, uint16_t ms)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes r{uint8_t(group), uint8_t(group >> 8), kind};
    for (uint32_t v : {bits, seconds})
        for (int i = 0; i < 4; ++i)
            r.push_back(uint8_t(v >> (8 * i)));
    r.push_back(uint8_t(ms));
    r.push_back(uint8_t(ms >> 8));
    return r;
}

// An unbound PROFIBUS connection with a mode active on it.
class PBAutoMode : public testing::Test {
protected:
    void SetUp() override
    {
        conn = std::make_unique<CKorQDevPBConnection>();
        mode = new CKorQPBAutoMode(conn.get(), 0); // removed with Destroy
        ASSERT_EQ(conn->ActivateAutoMode(mode, false), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(mode->Destroy(), 0u);
        conn.reset();
    }
    static size_t Records(const std::unique_ptr<CMeasValMem>& values)
    {
        return values ? values->GetSize() / CPBMeasValMem::kRecordSize : 0;
    }

    std::unique_ptr<CKorQDevPBConnection> conn;
    CKorQPBAutoMode* mode = nullptr;
};

TEST_F(PBAutoMode, PostedRecordsAreKeptUntilTaken)
{
    Bytes two = Record(0x0102, 7, 1.5f, 1000000000, 250);
    const Bytes second = Record(3, 1, -2.0f, 1000000060, 999);
    two.insert(two.end(), second.begin(), second.end());
    mode->PostMeasuredValues(two.data(), 26);
    const Bytes one = Record(4, 2, 0.25f, 1, 0);
    mode->PostMeasuredValues(one.data(), 13);
    EXPECT_EQ(mode->GetValueCount(), 3u);

    std::unique_ptr<CMeasValMem> values;
    ASSERT_EQ(conn->GetMeasValMem(values), 0u);
    EXPECT_EQ(mode->GetValueCount(), 0u);
    ASSERT_EQ(Records(values), 3u);
    long index = 0;
    SReceivedValue value;
    ASSERT_TRUE(values->GetNextValue(index, value));
    EXPECT_EQ(value.QuantityGroup, 0x0102);
    EXPECT_EQ(value.SubIndex, 7);
    EXPECT_EQ(value.Value.GetValue(), 1.5f);
    EXPECT_EQ(value.Value.GetPQUTCTimeStamp(), CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 9, 9, 1, 46, 40, 250));
    ASSERT_TRUE(values->GetNextValue(index, value));
    EXPECT_EQ(value.Value.GetValue(), -2.0f);
    ASSERT_TRUE(values->GetNextValue(index, value));
    EXPECT_FALSE(values->GetNextValue(index, value));
    EXPECT_EQ(index, 3);

    ASSERT_EQ(conn->GetMeasValMem(values), 0u);
    EXPECT_EQ(Records(values), 0u) << "an empty buffer once taken";
}

TEST_F(PBAutoMode, APartRecordIsHandedOutButNotDecoded)
{
    const Bytes bytes = [] {
        Bytes b = Record(9, 1, 3.0f, 5, 0);
        b.resize(20, 0xAA);
        return b;
    }();
    mode->PostMeasuredValues(bytes.data(), 20);
    EXPECT_EQ(mode->GetValueCount(), 1u);
    std::unique_ptr<CMeasValMem> values;
    ASSERT_EQ(conn->GetMeasValMem(values), 0u);
    EXPECT_EQ(values->GetSize(), 20u);
    long index = 0;
    SReceivedValue value;
    EXPECT_TRUE(values->GetNextValue(index, value));
    EXPECT_FALSE(values->GetNextValue(index, value));
}

TEST(PBAutoModePeriod, PeriodInTheUpperBitsOfTheFlags)
{
    CKorQDevPBConnection conn;
    const uint32_t plain = [&] {
        auto* mode = new CKorQPBAutoMode(&conn, 0);
        const uint32_t flags = mode->GetFlags();
        EXPECT_EQ(mode->Destroy(), 0u);
        return flags;
    }();
    EXPECT_EQ(plain >> 16, 0u) << "period 0 leaves the flags";
    auto* mode = new CKorQPBAutoMode(&conn, 15);
    EXPECT_EQ(mode->GetFlags() >> 16, 15u);
    EXPECT_EQ(mode->GetFlags() & 0xFFFF, plain & 0xFFFF);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod2), 0u);
    EXPECT_EQ(mode->GetFlags() >> 16, 15u) << "kept when the transfer starts";
    EXPECT_EQ(mode->DisableTransfer(nullptr), 0u);
    EXPECT_EQ(mode->Destroy(), 0u);
}

TEST_F(PBAutoMode, WithoutAModeNothingIsHandedOut)
{
    CKorQDevPBConnection other;
    std::unique_ptr<CMeasValMem> values;
    EXPECT_EQ(other.GetMeasValMem(values), 0u);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(other.ReadMeasuredValues(), 0u);
}

// Takes the records when the connection reports them, as the device does;
// with a device lock, it holds that lock first (as the device model does).
class Taker : public tamro::GvUpdateReceiver {
public:
    Taker(CKorQDevConnection& conn, std::mutex* device)
        : GvUpdateReceiver(conn.GetUpdSnd(), 0), m_Conn(conn), m_pDevice(device)
    {
    }
    EVarnisErrors OnUpdateReceivedValues(tamro::GvUpdateMessage*) override
    {
        std::unique_lock<std::mutex> lock;
        if (m_pDevice)
            lock = std::unique_lock(*m_pDevice);
        std::unique_ptr<CMeasValMem> values;
        m_Conn.GetMeasValMem(values);
        taken += values ? values->GetSize() / CPBMeasValMem::kRecordSize : 0;
        return VARNIS_OK;
    }
    std::atomic<size_t> taken{0};

private:
    CKorQDevConnection& m_Conn;
    std::mutex* m_pDevice;
};

// 2000 posts while a second thread takes records as well, both takers
// holding `device` first when there is one: every record is taken once and
// neither thread is stuck.
void PostAgainstATaker(CKorQDevPBConnection& conn, CKorQPBAutoMode& mode, std::mutex* device)
{
    Taker reporter(conn, device);
    constexpr int kPosts = 2000;
    std::atomic<bool> posting{true};
    std::atomic<size_t> takenAside{0};
    auto poster = std::async(std::launch::async, [&] {
        const Bytes r = Record(1, 1, 1.0f, 1, 1);
        for (int i = 0; i < kPosts; ++i)
            mode.PostMeasuredValues(r.data(), 13);
        posting = false;
    });
    auto taker = std::async(std::launch::async, [&] {
        while (posting) {
            std::unique_lock<std::mutex> lock;
            if (device)
                lock = std::unique_lock(*device);
            std::unique_ptr<CMeasValMem> values;
            conn.GetMeasValMem(values);
            takenAside += values ? values->GetSize() / CPBMeasValMem::kRecordSize : 0;
        }
    });
    const bool ended = poster.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                       taker.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        ADD_FAILURE() << "deadlock";
        std::abort(); // the threads cannot be joined
    }
    EXPECT_EQ(reporter.taken + takenAside, size_t(kPosts));
    EXPECT_EQ(mode.GetValueCount(), 0u);
}

TEST_F(PBAutoMode, PostsAgainstConcurrentTakersNeitherDeadlockNorLoseRecords)
{
    PostAgainstATaker(*conn, *mode, nullptr);
}

TEST_F(PBAutoMode, ATakerHoldingTheDeviceLockDoesNotDeadlockAPost)
{
    std::mutex device;
    PostAgainstATaker(*conn, *mode, &device);
}

// The simulated device posts its records through the port's automatic mode.
class PBAutoModeOnBoard : public DpTest {
protected:
    void SetUp() override
    {
        DpTest::SetUp();
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
    }
    void TearDown() override
    {
        device.reset();
        cfg.reset();
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
        DpTest::TearDown();
    }

    // A device at address 4 and an active mode on its connection.
    void AttachDevice()
    {
        device.emplace(sim.AddSlave(1, 4, CProfiBusDPPort::kIdentDeviceV2, dpsim::PBDevice::Config(32)));
        cfg->SetAddress(4);
        conn = cfg->GetConnection(false);
        ASSERT_NE(conn, nullptr);
        mode = CKorQPBAutoMode::Create(conn, 0);
        cfg->SetAMO(mode);
        ASSERT_EQ(conn->ActivateAutoMode(mode, false), 0u);
    }

    CKorQDevLinkManager manager;
    tamro::RecordingMessageSeam messages;
    std::unique_ptr<CPBConnectionCfg> cfg = std::make_unique<CPBConnectionCfg>();
    std::optional<dpsim::PBDevice> device;
    CKorQDevConnection* conn = nullptr;
    CKorQPBAutoMode* mode = nullptr;
};

TEST_F(PBAutoModeOnBoard, TheDevicesRecordsArriveAsPosts)
{
    ASSERT_NO_FATAL_FAILURE(AttachDevice());
    // 15 June 2005: records of 12:30:01.500 and 12:31:00.000 on the 14th.
    device->PostRecords(15, 6, 5, {{0x02, 0x01, 7, 0, 0, 0xC0, 0x3F, 0xDC, 0x05, 30, 12, 14},
                                  {0x03, 0x00, 1, 0, 0, 0, 0x40, 0, 0, 31, 12, 14}});
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return mode->GetValueCount() == 2; }));
    std::unique_ptr<CMeasValMem> values;
    ASSERT_EQ(conn->GetMeasValMem(values), 0u);
    long index = 0;
    SReceivedValue value;
    ASSERT_TRUE(values->GetNextValue(index, value));
    EXPECT_EQ(value.QuantityGroup, 0x0102);
    EXPECT_EQ(value.Value.GetValue(), 1.5f);
    EXPECT_EQ(value.Value.GetPQUTCTimeStamp(), CPQUTCTimeStamp::CreateUTCTimeStamp(2005, 6, 14, 12, 30, 1, 500));
    ASSERT_TRUE(values->GetNextValue(index, value));
    EXPECT_EQ(value.Value.GetValue(), 2.0f);
    EXPECT_EQ(device->PendingPosts(), 0u);
    // The configuration stops and destroys the mode with its connection.
    cfg->RemoveConnection();
    EXPECT_EQ(cfg->GetAMO(), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
}

// Takes the lock `take` names from another thread while the report runs
// (at most 2 s): a device that locks itself and then the mode or the port,
// as a transfer does, is never kept waiting by the port's worker.
class LockProbe : public tamro::GvUpdateReceiver {
public:
    LockProbe(CKorQDevConnection& conn, std::function<void()> take)
        : GvUpdateReceiver(conn.GetUpdSnd(), 0), m_Take(std::move(take))
    {
    }
    // Off the sender before the takers go: a report may be running.
    ~LockProbe() override { GetSender()->DeleteReceiver(this); }
    EVarnisErrors OnUpdateReceivedValues(tamro::GvUpdateMessage*) override
    {
        // Kept: a taker still waiting ends once the report has returned.
        m_Takers.push_back(std::async(std::launch::async, m_Take));
        if (m_Takers.back().wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            held = true;
        reports++;
        return VARNIS_OK;
    }
    std::atomic<bool> held{false};
    std::atomic<int> reports{0};

private:
    std::function<void()> m_Take;
    std::vector<std::future<void>> m_Takers; // the worker's only
};

TEST_F(PBAutoModeOnBoard, RecordsAreReportedWithNeitherTheModesNorThePortsLockHeld)
{
    ASSERT_NO_FATAL_FAILURE(AttachDevice());
    CPort* port = nullptr;
    conn->GetInfo(port);
    ASSERT_NE(port, nullptr);
    struct Case {
        const char* lock;
        std::function<void()> take;
    };
    const Case cases[] = {
        {"the mode's", [this] { CAutoModeLock lock(*mode); }},
        {"the port's", [port] { port->GetActJob(); }},
    };
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    for (const Case& c : cases) {
        LockProbe probe(*conn, c.take);
        device->PostRecords(15, 6, 5, {{0x03, 0x00, 1, 0, 0, 0, 0x40, 0, 0, 31, 12, 14}});
        ASSERT_TRUE(testsupport::Eventually([&] { return probe.reports > 0; })) << c.lock;
        EXPECT_FALSE(probe.held) << c.lock << " lock was held while the records were reported";
        std::unique_ptr<CMeasValMem> values;
        conn->GetMeasValMem(values);
    }
    cfg->RemoveConnection();
}

} // namespace
