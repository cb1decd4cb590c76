// Measured values fetched from the simulated device: reported block by
// block to a receiver on the connection's sender, cancelled from another
// thread.
#include "connection/DeviceLink.h"

#include "KorQDev/connection/KorvalFile.h"

#include "Comm/CommResults.h"

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

using namespace kortest;

namespace {

// Takes the values out of the connection whenever it reports some.
class ValueReceiver : public tamro::GvUpdateReceiver {
public:
    // The receiver keeps a bare pointer to the connection and is attached to its sender, so it has
    // to go first; as a local of the test it does, before TearDown destroys the port.
    explicit ValueReceiver(CKorQDevConnection* connection)
        : tamro::GvUpdateReceiver(connection->GetUpdSnd(), 0), m_pConnection(connection)
    {
    }
    EVarnisErrors OnUpdateReceivedValues(tamro::GvUpdateMessage*) override
    {
        // The connection hands over the memory it has filled so far, and each report adds only
        // what came since the last one. A null memory adds no values but still counts as a report.
        std::unique_ptr<CMeasValMem> values;
        EXPECT_EQ(m_pConnection->GetMeasValMem(values), 0u);
        long index = 0;
        SReceivedValue value;
        std::lock_guard lock(m_Lock);
        while (values && values->GetNextValue(index, value))
            m_Values.push_back(value);
        ++m_Reports;
        return VARNIS_OK;
    }
    EVarnisErrors OnUpdateReceivedValuesFinished(tamro::GvUpdateMessage*) override
    {
        ++finished;
        return VARNIS_OK;
    }
    std::vector<SReceivedValue> Values()
    {
        std::lock_guard lock(m_Lock);
        return m_Values;
    }
    int Reports()
    {
        std::lock_guard lock(m_Lock);
        return m_Reports;
    }
    // Atomic because it is read without the lock.
    std::atomic<int> finished{0};

private:
    CKorQDevConnection* m_pConnection;
    // Guards the values and the report count, since a transfer may run on another thread than the
    // test that reads them; the readers get copies.
    std::mutex m_Lock;
    std::vector<SReceivedValue> m_Values;
    int m_Reports = 0;
};

// `count` records from `first` on: id, kind, value and stamp vary.
std::vector<devsim::MeasRecord> Records(size_t first, size_t count)
{
    std::vector<devsim::MeasRecord> records;
    for (size_t i = first; i < first + count; ++i) {
        devsim::MeasRecord r;
        r.id = static_cast<uint16_t>(1000 + i);
        r.kind = static_cast<uint8_t>(i % 7);
        // Steps of a quarter are exact in a float, so values can be compared for equality. Record
        // 8, for example, has id 1008, kind 1, value -8, minute 24 and 296 ms.
        r.SetValue(static_cast<float>(i) * 0.25f - 10.0f);
        r.minutes = static_cast<uint32_t>(i * 3);
        r.ms = static_cast<uint16_t>(i * 37 % 60000);
        records.push_back(r);
    }
    return records;
}

void ExpectSame(const SReceivedValue& got, const devsim::MeasRecord& sent)
{
    EXPECT_EQ(got.QuantityGroup, sent.id);
    EXPECT_EQ(got.SubIndex, sent.kind);
    EXPECT_EQ(got.Value.GetValue(), sent.Value());
    // The stamp is the minutes since the start of 1999, handed over as three bytes with the
    // highest first, plus milliseconds: minute 300 goes in as 0, 1, 44.
    EXPECT_EQ(got.Value.GetPQUTCTimeStamp(),
              CPQUTCTimeStamp::CreateUTCTimeStamp1999() + CPQMSecTimeSpan::CreateFromKORVALQ(
                                                              uint8_t(sent.minutes >> 16), uint8_t(sent.minutes >> 8),
                                                              uint8_t(sent.minutes), sent.ms));
}

using MeasuredValues = DeviceLink;

TEST_F(MeasuredValues, AThousandRecordsReachTheReceiver)
{
    std::vector<devsim::MeasRecord> records = Records(0, 1000);
    // The largest finite float marks a missing value and arrives as NaN. NaN equals nothing, so
    // the loop over the records below starts at 1.
    records[0].valueBits = 0x7F7FFFFF;
    records[1].minutes = 1;
    // More milliseconds than a minute holds: they are carried over, and minute 1 plus 61.5 s
    // becomes 00:02:01.500.
    records[1].ms = 61500;
    ASSERT_TRUE(Model().AddRecords(records));
    ValueReceiver receiver(conn);
    ASSERT_EQ(conn->ReadMeasuredValues(), 0u);
    EXPECT_EQ(Requests().front(), "XS000303B");
    const std::vector<SReceivedValue> values = receiver.Values();
    ASSERT_EQ(values.size(), 1000u);
    EXPECT_TRUE(std::isnan(values[0].Value.GetValue())) << "the missing-value mark";
    EXPECT_EQ(values[1].Value.GetPQUTCTimeStamp(), CPQUTCTimeStamp::CreateUTCTimeStamp(1999, 1, 1, 0, 2, 1, 500));
    for (size_t i = 1; i < values.size(); ++i)
        ExpectSame(values[i], records[i]);
    EXPECT_EQ(receiver.Reports(), 25) << "one report per block of 40 records";
    EXPECT_EQ(receiver.finished.load(), 1);

    ASSERT_EQ(conn->ReadMeasuredValues(), 0u) << "nothing new: the device ends at once";
    // The receiver still holds the first fetch's values, so an unchanged count means that no
    // record came twice.
    EXPECT_EQ(receiver.Values().size(), 1000u);
    EXPECT_EQ(receiver.finished.load(), 2);
}

TEST_F(MeasuredValues, ABlockOfThirteenBytesAppendsNothing)
{
    ASSERT_TRUE(Model().AddRecords(Records(0, 10)));
    devsim::Faults faults;
    // One data byte behind the twelve of the head: long enough for a block, but not a whole
    // record.
    faults.shortBlock = 1;
    Model().SetFaults(faults);
    ValueReceiver receiver(conn);
    EXPECT_EQ(conn->ReadMeasuredValues(), kordev::kErrRecordLength);
    EXPECT_EQ(receiver.Reports(), 0);
    EXPECT_EQ(receiver.finished.load(), 1) << "the end of the batch is reported in every case";
    std::unique_ptr<CMeasValMem> values;
    // Without a report the receiver took nothing out, so the test can look at the connection's own
    // memory and see that no partial record was stored.
    ASSERT_EQ(conn->GetMeasValMem(values), 0u);
    EXPECT_EQ(values->GetSize(), 0u);
    EXPECT_EQ(Requests().back(), "XA000200");
}

TEST_F(MeasuredValues, ACancelFromAnotherThreadKeepsTheBlocksReceived)
{
    ASSERT_TRUE(Model().AddRecords(Records(0, 400)));
    Model().HoldBlock(2);
    ValueReceiver receiver(conn);
    auto running = std::async(std::launch::async, [this] { return conn->ReadMeasuredValues(); });
    // The cancel has to wait until the transfer is under way; given earlier it would count as one
    // while idle and be ignored, as the end of this test shows.
    ASSERT_TRUE(device.WaitHeld(10000)) << "the second block is asked for";
    conn->SignalCancel();
    ASSERT_TRUE(sim.ReleaseHeld());
    EXPECT_EQ(running.get(), comm::kErrCancelled);
    EXPECT_EQ(Requests().back(), "XA000200");
    // The block in flight at the cancel is still taken, so two blocks of 40 records arrive.
    EXPECT_EQ(receiver.Values().size(), 80u) << "both blocks' records stay";

    conn->SignalCancel();
    ASSERT_EQ(conn->ReadMeasuredValues(), 0u) << "a cancel while idle leaves the next transfer alone";
    // The device goes on behind the 80 records already delivered: the other 320 come now, without
    // a repeat.
    EXPECT_EQ(receiver.Values().size(), 400u);
}

TEST_F(MeasuredValues, TransfersRacedByACancellingThreadLoseAndRepeatNothing)
{
    ValueReceiver receiver(conn);
    const std::string file = Pattern(3000);
    ASSERT_TRUE(Model().SetFile(devsim::kDeviceParameters, file));
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        unsigned n = 0;
        while (!stop.load()) {
            conn->SignalCancel();
            // Pauses from 200 to 1699 microseconds in a scattered order (200, 619, 1038 and so
            // on), so that cancels hit the transfers at different points.
            std::this_thread::sleep_for(std::chrono::microseconds(200 + (n++ * 7919) % 1500));
        }
    });
    std::vector<devsim::MeasRecord> added;
    int cancelled = 0;
    for (int i = 0; i < 200; ++i) {
        if (i % 2) {
            // The batch continues the numbering of those before it, so ids stay distinct and the
            // whole sequence can be compared in order at the end.
            const std::vector<devsim::MeasRecord> records = Records(added.size(), 100);
            ASSERT_TRUE(Model().AddRecords(records));
            added.insert(added.end(), records.begin(), records.end());
            const uint32_t rc = conn->ReadMeasuredValues();
            ASSERT_TRUE(rc == 0 || rc == comm::kErrCancelled) << std::hex << rc;
            cancelled += rc != 0;
        } else {
            auto destination = File("rcv" + std::to_string(i), "");
            const uint32_t rc = conn->RcvFile(KorQFileDeviceParams, *destination, 0, 512, nullptr);
            ASSERT_TRUE(rc == 0 || rc == comm::kErrCancelled) << std::hex << rc;
            destination->Close();
            // Only a completed receive promises the content.
            if (rc == 0) {
                EXPECT_TRUE(Content("rcv" + std::to_string(i)) == file) << i;
            }
            cancelled += rc != 0;
        }
    }
    // The canceller has to be finished before the last fetch, which must succeed to collect what
    // is left over.
    stop = true;
    canceller.join();
    // What a cancel left on the device comes with the next fetch.
    ASSERT_EQ(conn->ReadMeasuredValues(), 0u);
    const std::vector<SReceivedValue> values = receiver.Values();
    ASSERT_EQ(values.size(), added.size()) << cancelled << " transfers were cancelled";
    for (size_t i = 0; i < values.size(); ++i)
        ExpectSame(values[i], added[i]);
    // Without a single cancelled transfer the race was not tested at all.
    EXPECT_GT(cancelled, 0);
}

} // namespace
