// Device commands end to end: a protocol-97 connection on the operating
// system's serial port, over a pty, to the simulated device.
#include "common/SerialJobLink.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace comm;
using devsim::test::Data;

namespace {

// Runs request objects as jobs through a real serial port and connection to the simulated device,
// then compares the result code, the reply and the device's own counters. The fixture supplies the
// port, the device, the simulator and Do, which returns the job's code and fills the record that
// Data reads. The first job on a line also causes a resync request, which the device counts. Tests
// that count requests or make the device misbehave therefore run FirstJobDone beforehand or add
// one to the expected number.
class SerialEndToEnd : public devsim::test::SerialJobLink {};

} // namespace

TEST_F(SerialEndToEnd, IdentificationLogonAndLogoff)
{
    EXPECT_NE(dynamic_cast<CSysSerialPort*>(port.get()), nullptr) << "the factory makes the system's serial port";
    CommResTp logon;
    ASSERT_EQ(Do("L00008geheim  ", logon), 0u);
    EXPECT_EQ(Data(logon), devsim::kAckObject);
    CommResTp id;
    ASSERT_EQ(Do("G00000", id), 0u);
    EXPECT_EQ(Data(id), devsim::IdentificationObject(1));
    EXPECT_EQ(id.m_UserValue & 0xFF, 1u) << "the answering device's address";
    CommResTp logoff;
    ASSERT_EQ(Do("L10000", logoff), 0u);
    EXPECT_EQ(Data(logoff), devsim::kAckObject);
    EXPECT_EQ(device.Requests(), 1u + 3u) << "the line's resync and the three";
}

TEST_F(SerialEndToEnd, BusyDeviceGivesBusyAfterTheRetries)
{
    // Busy to the job, not to the first job's resync.
    FirstJobDone();
    // Taken after the first job, so the difference below holds only the tries of the busy job.
    const uint64_t before = device.Requests();
    // -1 keeps the device busy until it is set again, so all three tries fail. A positive number
    // is used up: with 2, the first two tries get busy and the third, the job's last, gets the
    // answer.
    device.SetBusy(-1);
    CommResTp rec;
    EXPECT_EQ(Do("G00000", rec), kErrDeviceBusy);
    EXPECT_EQ(device.Requests() - before, 3u) << "the request and two retries";

    device.SetBusy(2);
    CommResTp again;
    EXPECT_EQ(Do("G00000", again), 0u) << "busy twice, then the answer";
    EXPECT_EQ(Data(again), devsim::IdentificationObject(1));
}

TEST_F(SerialEndToEnd, SilentDeviceGivesTimeout)
{
    // Silent to the job's own tries, not to the first job's resync.
    FirstJobDone();
    device.SetSilent(true);
    CommResTp rec;
    EXPECT_EQ(Do("G00000", rec, 300), kErrReplyTimeout);
    // The silence lasts until it is switched off, so this must come before the next job.
    device.SetSilent(false);
    CommResTp next;
    EXPECT_EQ(Do("L10000", next), 0u) << "the port is still usable";
}

TEST_F(SerialEndToEnd, AThousandJobsLoseNoReply)
{
    // Odd jobs ask for the identification and even ones log off. A reply that slipped by one job
    // would therefore carry the wrong data and be noticed, even with a result code of 0.
    for (int i = 0; i < 1000; ++i) {
        CommResTp rec;
        ASSERT_EQ(Do(i % 2 ? "G00000" : "L10000", rec), 0u) << "job " << i;
        ASSERT_EQ(Data(rec), i % 2 ? devsim::IdentificationObject(1) : std::string(devsim::kAckObject)) << i;
    }
    EXPECT_EQ(device.Answers(), 1u + 1000u) << "the line's resync and the jobs'";
    EXPECT_EQ(sim.Rejected(), 0u) << "every telegram arrived whole";
}

TEST_F(SerialEndToEnd, FilesMoveBothWaysThroughTheProtocol)
{
    // Records whose bytes include STX and ETX.
    std::vector<devsim::MeasRecord> records;
    for (uint16_t i = 0; i < 300; ++i) {
        devsim::MeasRecord r;
        // The low byte starts at 0x02 and the high byte is 0x03, the values of STX and ETX. With
        // 300 records the id ends at 0x042D, well inside 16 bits.
        r.id = static_cast<uint16_t>(0x0302 + i);
        r.kind = 3;
        r.valueBits = 0x02030203u + i;
        r.minutes = 0x030201;
        r.ms = 0x0302;
        records.push_back(r);
    }
    ASSERT_TRUE(device.Model().AddRecords(records));
    CommResTp rec;
    ASSERT_EQ(Do("XS000303B", rec), 0u);
    // The size at the end, 3600, is 300 records of 12 bytes each.
    EXPECT_EQ(Data(rec), "xF001003B0003600");
    std::string data;
    for (int counter = 0;; ++counter) {
        CommResTp block;
        // The block counter is a single digit, so 0 follows 9. The loop ends when the device
        // answers xE0000, which must be tested before the check for a data block.
        ASSERT_EQ(Do("XR0001" + std::to_string(counter % 10), block), 0u);
        std::string object = Data(block);
        if (object == "xE0000")
            break;
        ASSERT_EQ(object.substr(0, 2), "xD");
        // A data block has a six-character head and six more characters before its data, so the
        // first 12 are dropped.
        data += object.substr(12);
    }
    EXPECT_EQ(devsim::DecodeRecords(data), records);

    std::string text = "[A]\rK=1\r";
    // The order matters: announce the file and its size, send the block, end the transfer. In
    // XD0014 the length 14 is the six characters before the data plus the 8 bytes of text.
    for (std::string object : {std::string("XF001002B0000008"), "XD0014000000" + text, std::string("XE0000")}) {
        CommResTp answer;
        ASSERT_EQ(Do(object, answer), 0u);
        EXPECT_EQ(Data(answer), devsim::kAckObject) << object;
    }
    // Read straight from the model, so the check does not depend on the download path tested
    // above.
    EXPECT_EQ(device.Model().File(devsim::kCommParameters), text);
}

TEST_F(SerialEndToEnd, ClosedAndReopenedPortRunsJobsAgain)
{
    ASSERT_EQ(port->Close(), 0u);
    CommResTp closed;
    EXPECT_NE(Do("L10000", closed), 0u);
    // The same port object is opened again, without being created or configured anew.
    ASSERT_EQ(port->Open(""), 0u);
    CommResTp rec;
    EXPECT_EQ(Do("L10000", rec), 0u);
}
