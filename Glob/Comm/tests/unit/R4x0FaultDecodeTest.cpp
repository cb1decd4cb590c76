// Decoding R4x0 fault telegrams: the head block, frames of both recorder
// kinds, sample widths, binary states and event times, segment hand-over.
#include "Comm/R4xyDAUData.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/R4x0FaultDecoder.h"
#include "sibling/telquist/TelquistFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TelquistInternas;

namespace {

// Builds fault telegrams as text, feeds them to CR4x0FaultDecoder and checks what it leaves in a
// CR4xyDAUData record. HeadFields and HeadTelegram make telegram 0, DataTelegram makes the
// numbered frame telegrams, and the fixture's Run sends them in order through a new decoder into
// the fixture's one record. Segments then copies the record's segments out, and Sample and Event
// read single entries from those copies. The head has to come first, since its channel counts,
// sample width and rate decide how the frames are read. A wrong telegram number can be followed by
// the right one, but wrong content ends the transfer.
struct HeadFields {
    std::string channels = "04";
    char binary = '1';
    std::string rate = "0FA";
    char resolution = '2';
    // Hexadecimal like the channel count and the rate: 10 is 16, and the head block shows 16 * 256
    // = 4096, the trigger's frame.
    std::string pre = "10";
    // Blanks stand for zeros in this field, so these four characters read as 507. A blank inside a
    // frame is refused instead.
    std::string ms = " 5 7";
};

std::string HeadTelegram(const HeadFields& f = {})
{
    std::string t = "M0000" + std::string(6, '.') + "150326 134559" + "FEEDER SOUTH 7  " + f.channels + f.binary +
                    f.rate + f.resolution + f.pre + "." + f.ms;
    // The decoder finds the fields by position, so the widths must add up: 5 + 6 + 13 + 16 + 2 + 1
    // + 3 + 1 + 2 + 1 + 4 = 54. An ASSERT cannot stand in a function that returns a value, hence
    // EXPECT.
    EXPECT_EQ(t.size(), 54u);
    return t;
}

// With empty frames the telegram is just its letter and number, which is enough to end a transfer
// without samples.
std::string DataTelegram(uint32_t i, const std::string& frames) { return "M" + WriteH4(i) + frames; }

// Holds copies, so it stays usable when a later Run fills the same record again.
struct Segment {
    R4xySegmentTp head;
    std::vector<unsigned char> entries;
};

std::vector<Segment> Segments(CR4xyDAUData& record)
{
    std::vector<Segment> out;
    for (int n = 0; n < record.GetNrSegments(); ++n) {
        CGlbMem* m = record.GetSegment(n);
        Segment s{};
        std::memcpy(&s.head, m->GetPtr(), sizeof s.head);
        // What follows the 8-byte head stays raw bytes, because the entry size depends on the
        // type: 4 bytes for a sample, 7 for an event.
        s.entries.assign(m->GetPtr() + sizeof s.head, m->GetPtr() + m->GetSize());
        out.push_back(s);
    }
    return out;
}

int32_t Sample(const Segment& s, size_t k)
{
    int32_t v = 0;
    std::memcpy(&v, s.entries.data() + 4 * k, 4);
    return v;
}

R4xyEventTp Event(const Segment& s, size_t k)
{
    R4xyEventTp e{};
    // Events lie packed, so the k-th starts at byte 7 * k, and k has to be below head.count.
    std::memcpy(&e, s.entries.data() + 7 * k, 7);
    return e;
}

class R4x0Decode : public ::testing::Test {
protected:
    // Stops at the first telegram that gives an error and returns that error. Otherwise done is
    // expected with the last telegram and with no earlier one.
    uint32_t Run(int kind, const std::vector<std::string>& telegrams, const HeadFields& f = {},
                 uint32_t maxSegment = 0x1400000)
    {
        R4x0FaultStart start;
        start.kind = kind;
        start.record = &record;
        start.address = 9;
        // The head is telegram 0 and is not counted here, so two data telegrams make 2 the last
        // number.
        start.lastTelegram = static_cast<uint16_t>(telegrams.size());
        start.maxSegmentSize = maxSegment;
        // The new decoder is built before the assignment destroys the previous one, and both were
        // given the same record.
        decoder = std::make_unique<CR4x0FaultDecoder>(start);
        std::vector<std::string> all{HeadTelegram(f)};
        all.insert(all.end(), telegrams.begin(), telegrams.end());
        for (uint32_t i = 0; i < all.size(); ++i) {
            bool done = false;
            const auto* p = reinterpret_cast<const unsigned char*>(all[i].data());
            if (uint32_t rc = decoder->Telegram(i, p, all[i].size(), done))
                return rc;
            EXPECT_EQ(done, i + 1 == all.size()) << i;
        }
        return 0;
    }

    // Declared before the decoder, which is given its address, so that it is destroyed after it.
    CR4xyDAUData record;
    std::unique_ptr<CR4x0FaultDecoder> decoder;
};

} // namespace

TEST_F(R4x0Decode, HeadBlockAtItsOffsets)
{
    ASSERT_EQ(Run(3, {DataTelegram(1, "")}), 0u);
    CGlbMem* h = record.GetHeadData();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->GetSize(), 42u);
    const unsigned char* b = h->GetPtr();
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 1), 16), "FEEDER SOUTH 7  ");
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(b[18], 3);
    EXPECT_EQ(b[19], 1);
    uint32_t rate = 0;
    int16_t k = 0, year = 0, ms = 0;
    uint16_t last = 0;
    std::memcpy(&rate, b + 20, 4);
    std::memcpy(&k, b + 24, 2);
    std::memcpy(&year, b + 27, 2);
    std::memcpy(&ms, b + 34, 2);
    std::memcpy(&last, b + 40, 2);
    // 0FA is 250, and 250 * 100000 shared by four channels gives 6250000. That is a thousand times
    // the 6250 frames per second of a 160 µs frame period.
    EXPECT_EQ(rate, 250u * 100000 / 4);
    EXPECT_EQ(k, 4096);
    EXPECT_EQ(b[26], 12);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(b[29], 3);  // month
    EXPECT_EQ(b[30], 15); // day
    EXPECT_EQ(b[31], 13);
    EXPECT_EQ(b[32], 45);
    EXPECT_EQ(b[33], 59);
    EXPECT_EQ(ms, 507);
    EXPECT_EQ(last, 1);
}

TEST_F(R4x0Decode, HeadsTheCountsOrRateCannotServe)
{
    // The hexadecimal channel count includes the binary channels. 21 with no binary is 33 analog,
    // 0A with nine binary leaves one analog, and 28 is 40, just the 32 analog and 8 binary that
    // still pass.
    struct Case {
        const char* what;
        std::string channels;
        char binary;
        std::string rate;
        char resolution;
        uint32_t rc;
    } cases[] = {
        {"no channels", "00", '0', "0FA", '2', kErrTqFormat},
        {"33 analog", "21", '0', "0FA", '2', kErrTqFormat},
        {"9 binary", "0A", '9', "0FA", '2', kErrTqFormat},
        {"more binary than all", "02", '3', "0FA", '2', kErrTqFormat},
        {"rate 0", "04", '1', "000", '2', kErrTqFormat},
        {"resolution 3", "04", '1', "0FA", '3', kErrTqFormat},
        {"32 analog and 8 binary", "28", '8', "0FA", '0', 0},
        {"8 bits", "04", '1', "0FA", '0', 0},
        {"10 bits", "04", '1', "0FA", '1', 0},
    };
    for (const Case& c : cases) {
        HeadFields f;
        f.channels = c.channels;
        f.binary = c.binary;
        f.rate = c.rate;
        f.resolution = c.resolution;
        EXPECT_EQ(Run(2, {DataTelegram(1, "")}, f), c.rc) << c.what;
        // A refused head must not leave a head block in the record.
        if (c.rc != 0) {
            EXPECT_EQ(record.GetHeadData(), nullptr) << c.what;
        }
    }
}

TEST_F(R4x0Decode, FramesOfBothKinds)
{
    // Four channels, one binary: kind 3 puts the analog samples first.
    ASSERT_EQ(Run(3, {DataTelegram(1, "7FF000FFF010;7FF000FFF010;")}), 0u);
    std::vector<Segment> s = Segments(record);
    ASSERT_EQ(s.size(), 4u);
    // The binary segment comes first in the record, although kind 3 gives the binary channel the
    // last number, 4 of 4.
    EXPECT_EQ(s[0].head.type, '2');
    EXPECT_EQ(s[0].head.channel, 4);
    EXPECT_EQ(s[0].head.sequence, 1);
    ASSERT_EQ(s[0].head.count, 2u); // the last telegram's last frames are all kept
    EXPECT_EQ(Event(s[0], 0).state, 0x80);
    // A 12-bit sample is its raw value less 2047: 7FF gives 0, 000 gives -2047 and FFF, 4095,
    // gives 2048.
    const int32_t expected[3] = {0, -2047, 2048};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s[1 + c].head.type, '1');
        EXPECT_EQ(s[1 + c].head.channel, c + 1);
        ASSERT_EQ(s[1 + c].head.count, 2u);
        EXPECT_EQ(Sample(s[1 + c], 0), expected[c]);
        EXPECT_EQ(Sample(s[1 + c], 1), expected[c]);
    }
    EXPECT_EQ(decoder->Frames(), 2u);

    // Kind 2: the binary channel first, its state inverted.
    ASSERT_EQ(Run(2, {DataTelegram(1, "0107FF000FFF;")}), 0u);
    // The record starts over with the second run: four segments again, not eight.
    s = Segments(record);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].head.channel, 1);
    EXPECT_EQ(Event(s[0], 0).state, 0x7F);
    EXPECT_EQ(Sample(s[1], 0), 0);
    EXPECT_EQ(Sample(s[3], 0), 2048);
}

TEST_F(R4x0Decode, SampleWidths)
{
    // A state is the top eight bits of the binary sample in reverse order. In 010 of 12 bits the
    // low four are dropped and the lowest bit left becomes 0x80; with 10 bits two are dropped, so
    // 004 gives 0x80 too. With 8 bits none are, and 03 gives 0xC0.
    struct Case {
        char resolution;
        std::string analog, binary;
        int32_t sample;
        uint8_t state;
    } cases[] = {
        {'0', "7F", "01", 0, 0x80},
        {'0', "FF", "03", 128, 0xC0},
        {'1', "1FF", "004", 0, 0x80},
        {'2', "7FF", "010", 0, 0x80},
        {'2', "FFF", "FF0", 2048, 0xFF},
        {'2', "000", "000", -2047, 0x00},
    };
    for (const Case& c : cases) {
        HeadFields f;
        f.channels = "02";
        f.resolution = c.resolution;
        ASSERT_EQ(Run(3, {DataTelegram(1, c.analog + c.binary + ";")}, f), 0u) << c.analog;
        std::vector<Segment> s = Segments(record);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(Sample(s[1], 0), c.sample) << c.analog;
        EXPECT_EQ(Event(s[0], 0).state, c.state) << c.binary;
    }
}

TEST(R4x0EventTimes, BeforeAndAfterTheTrigger)
{
    struct Case {
        uint64_t s;
        int32_t ms;
        int16_t micro;
    } cases[] = {{4100, 0, 640}, {4090, -1, 40}, {4096, 0, 0}, {0, -656, 640}, {4096 - 25, -4, 0}};
    for (const Case& c : cases) {
        int32_t ms = 0;
        int16_t micro = 0;
        // Milliseconds round down, so the microseconds stay from 0 to 999. Frame 4090 is 6 * 160 =
        // 960 µs before the trigger, which is -1 ms and 40 µs.
        R4x0EventTime(160, c.s, 4096, ms, micro);
        EXPECT_EQ(ms, c.ms) << c.s;
        EXPECT_EQ(micro, c.micro) << c.s;
    }
}

TEST_F(R4x0Decode, EventsOnChangesTimedFromTheTrigger)
{
    // Frame period 160 µs, trigger at frame 4096; the state changes at frames 4090 and 4100.
    std::string frames;
    for (int s = 0; s < 4105; ++s)
        frames += std::string("000000000") + (s >= 4090 && s < 4100 ? "010" : "000") + ";";
    // A frame has 13 characters, so the cut falls after frame 4094, while the state is on. The
    // count of 5 below shows that the state carries over: frame 4095 opens the second telegram
    // without an event of its own.
    ASSERT_EQ(Run(3, {DataTelegram(1, frames.substr(0, 13 * 4095)), DataTelegram(2, frames.substr(13 * 4095))}), 0u);
    std::vector<Segment> s = Segments(record);
    ASSERT_EQ(s[0].head.type, '2');
    ASSERT_GE(s[0].head.count, 3u);
    const R4xyEventTp first = Event(s[0], 0), on = Event(s[0], 1), off = Event(s[0], 2);
    EXPECT_EQ(first.time, -656);
    EXPECT_EQ(first.micro, 640);
    EXPECT_EQ(first.state, 0);
    EXPECT_EQ(on.time, -1);
    EXPECT_EQ(on.micro, 40);
    EXPECT_EQ(on.state, 0x80);
    EXPECT_EQ(off.time, 0);
    EXPECT_EQ(off.micro, 640);
    // The last telegram keeps the events of its last two frames.
    EXPECT_EQ(s[0].head.count, 5u);
    EXPECT_EQ(s[1].head.count, 4105u);
}

TEST_F(R4x0Decode, FullSegmentsGrowOrGoOverWithTheNextSequence)
{
    HeadFields f;
    f.channels = "01";
    f.binary = '0';
    f.resolution = '0';
    std::string frames;
    for (int s = 0; s < 6740; ++s)
        frames += "80;";
    // The limit includes the 8-byte head: (26960 - 8) / 4 = 6738 samples fit, and the other 2 of
    // the 6740 go to sequence 2.
    ASSERT_EQ(Run(3, {DataTelegram(1, frames)}, f, 26960), 0u);
    std::vector<Segment> s = Segments(record);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].head.sequence, 1);
    EXPECT_EQ(s[0].head.count, 6738u);
    EXPECT_EQ(s[0].entries.size(), 26960u - 8);
    EXPECT_EQ(s[1].head.sequence, 2);
    EXPECT_EQ(s[1].head.count, 2u);

    // Under the default limit the same samples stay in one growing segment.
    ASSERT_EQ(Run(3, {DataTelegram(1, frames)}, f), 0u);
    s = Segments(record);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].head.count, 6740u);
    // Eight-bit samples are taken less 127, so 80, which is 128, gives 1.
    EXPECT_EQ(Sample(s[0], 6739), 1);
}

TEST_F(R4x0Decode, AWrongNumberMayBeAskedForAgain)
{
    R4x0FaultStart start;
    start.kind = 3;
    start.record = &record;
    start.lastTelegram = 1;
    CR4x0FaultDecoder d(start);
    bool done = false;
    const std::string head = HeadTelegram(), wrong = DataTelegram(2, "7FF000FFF010;"),
                      letter = "K0001" + std::string("7FF000FFF010;"), right = DataTelegram(1, "7FF000FFF010;");
    auto feed = [&](uint32_t i, const std::string& t) {
        return d.Telegram(i, reinterpret_cast<const unsigned char*>(t.data()), t.size(), done);
    };
    ASSERT_EQ(feed(0, head), 0u);
    // Number 2 in place of 1, then a wrong letter: both are refused before their frames count, so
    // the head stays and telegram 1 is still awaited.
    EXPECT_EQ(feed(1, wrong), kErrTqFormat);
    EXPECT_EQ(feed(1, letter), kErrTqFormat);
    EXPECT_FALSE(done);
    EXPECT_NE(record.GetHeadData(), nullptr);
    ASSERT_EQ(feed(1, right), 0u);
    EXPECT_TRUE(done);
    ASSERT_EQ(record.GetNrSegments(), 4);
    // One sample, so the frames of the two refused telegrams were not stored.
    EXPECT_EQ(Segments(record)[1].head.count, 1u);
}

TEST_F(R4x0Decode, WrongContentEndsTheTransfer)
{
    for (const std::string& bad : {DataTelegram(1, "7FF00XFFF010;"), DataTelegram(1, "7FF00 FFF010;")}) {
        EXPECT_EQ(Run(3, {bad}), kErrTqFormat) << bad;
        EXPECT_EQ(record.GetHeadData(), nullptr);
        EXPECT_EQ(record.GetNrSegments(), 0);
        // Starts as true to show that a refused telegram clears it.
        bool done = true;
        const std::string next = DataTelegram(1, "");
        // Even a well-formed telegram 1 is refused once wrong content has ended the transfer.
        EXPECT_EQ(decoder->Telegram(1, reinterpret_cast<const unsigned char*>(next.data()), next.size(), done),
                  kErrTqFormat);
        EXPECT_FALSE(done);
    }
    R4x0FaultStart start;
    start.lastTelegram = 3;
    CR4x0FaultDecoder noHead(start);
    bool done = false;
    const std::string data = DataTelegram(1, "");
    // Data without a head before it are refused as well.
    EXPECT_EQ(noHead.Telegram(1, reinterpret_cast<const unsigned char*>(data.data()), data.size(), done), kErrTqFormat);
}
