// Decoding of R410 fault transfers: the fault record, head and data
// telegrams of both kinds, and every data format's decoder.
#include "Comm/CommMessage.h"
#include "Comm/R4xyDAUData.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "common/LogCapture.h"
#include "platform/sys/GlobalMemory.h"
#include "sibling/telquist/R410FaultDecoder.h"
#include "sibling/telquist/R410SampleCodecs.h"
#include "sibling/telquist/TelquistFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace TelquistInternas;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kFormat = 0x110004;
constexpr uint32_t kAll = 0xFFFFFFFF;

struct HeadSpec {
    uint32_t typeCode = 148;
    uint32_t rate = 1000;      // Hz
    uint32_t format = 2;
    uint32_t preTrigger = 0;   // recorded pre-trigger samples
    std::string time = "01020312300000"; // DT16 without the last D2: 2001-02-03 12:30:00.00x
    uint32_t number = 0;
};

std::string HeadTelegram(const HeadSpec& h)
{
    return "K" + WriteH2(7) + WriteH4(h.number) + WriteH2(0x11) + WriteH2(0x22) + WriteH2(h.typeCode) +
           WriteH4(h.rate) + WriteH2(h.format) + WriteH4(h.preTrigger) + h.time + "05";
}

std::string Hex(const Bytes& data)
{
    std::string s;
    for (unsigned char b : data)
        s += WriteH2(b);
    return s;
}

std::string DataTelegram(bool twelve, uint32_t n, const Bytes& data, bool hex)
{
    const uint32_t c = static_cast<uint32_t>(data.size());
    std::string s = "a" + WriteH2(7) + WriteH4(n) + (twelve ? WriteH4(c) : WriteH2(c));
    return s + (hex ? Hex(data) : std::string(data.begin(), data.end()));
}

// One transfer into a record.
class Transfer {
public:
    explicit Transfer(bool twelve, uint32_t preHistory = kAll, uint32_t maxSegment = kR4xyMaxSegmentSize)
        : twelve_(twelve), decoder_(R410FaultStart{twelve, &record, true, preHistory, 3, maxSegment})
    {
    }

    uint32_t Send(uint32_t n, const std::string& payload, bool hex = false)
    {
        end = false;
        return decoder_.Telegram(n, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), hex, end);
    }
    uint32_t Head(const HeadSpec& h) { return Send(0, HeadTelegram(h)); }
    uint32_t Data(const Bytes& data, bool hex = false)
    {
        ++n_;
        return Send(n_, DataTelegram(twelve_, n_, data, hex), hex);
    }
    uint32_t End() { return Data({}); }

    const R4xyHeadTp& HeadBlock() { return decoder_.Head(); }
    CR410FaultDecoder& Decoder() { return decoder_; }

    // The entries of channel `ch` (from 1) over its segments in order.
    template <class T> std::vector<T> Entries(int ch)
    {
        std::vector<T> out;
        for (int i = 0; i < record.GetNrSegments(); ++i) {
            const R4xySegmentTp s = SegmentHead(i);
            const unsigned char* p = record.GetSegment(i)->GetPtr() + sizeof s;
            for (uint32_t k = 0; s.channel == ch && k < s.count; ++k) {
                T v;
                std::memcpy(&v, p + sizeof(T) * k, sizeof(T));
                out.push_back(v);
            }
        }
        return out;
    }
    std::vector<int> Samples(int ch)
    {
        const std::vector<int16_t> s = Entries<int16_t>(ch);
        return std::vector<int>(s.begin(), s.end());
    }
    std::vector<R4xyEventTp> Events(int ch) { return Entries<R4xyEventTp>(ch); }
    R4xySegmentTp SegmentHead(int i)
    {
        R4xySegmentTp s;
        std::memcpy(&s, record.GetSegment(i)->GetPtr(), sizeof s);
        return s;
    }
    bool Empty() { return record.GetHeadData() == nullptr && record.GetNrSegments() == 0; }

    CR4xyDAUData record;
    bool end = false;

private:
    bool twelve_;
    CR410FaultDecoder decoder_;
    uint32_t n_ = 0;
};

// A box hook that records what it was shown.
class BoxRecorder {
public:
    BoxRecorder()
    {
        prev_ = comm::SetMessageHook([this](const std::string& text, const std::string& caption) {
            shown.push_back(caption + "|" + text);
        });
    }
    ~BoxRecorder() { comm::SetMessageHook(prev_); }
    std::vector<std::string> shown;

private:
    comm::MessageHook prev_;
};

Bytes Packed(std::initializer_list<int> samples4)
{
    // Four samples (+2048) a group, as the recorder packs them.
    Bytes out;
    std::vector<int> v(samples4);
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
        const int a = v[i] + 2048, b = v[i + 1] + 2048, c = v[i + 2] + 2048, d = v[i + 3] + 2048;
        out.insert(out.end(), {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                               static_cast<unsigned char>((a >> 8) | (b >> 8) << 4), static_cast<unsigned char>(c),
                               static_cast<unsigned char>(d), static_cast<unsigned char>((c >> 8) | (d >> 8) << 4)});
    }
    return out;
}

Bytes Bits(const std::string& bits)
{
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return out;
}

} // namespace

// ---- the fault record

TEST(R4xyDAUData, HeadKeepsItsLengthAndSegmentsTheirEntrySize)
{
    CR4xyDAUData rec;
    void* head = sys::GlobalAlloc(42);
    ASSERT_EQ(rec.SetHeadData(head, 42), 0u);
    EXPECT_EQ(rec.GetHeadData()->GetSize(), 42u);

    struct Case {
        char type;
        unsigned sampleBytes;
        unsigned long size;
    };
    for (const Case& c : {Case{'2', 2, 8 + 3 * 7}, Case{'1', 2, 8 + 3 * 2}, Case{'1', 4, 8 + 3 * 4}}) {
        void* h = sys::GlobalAlloc(100);
        const R4xySegmentTp s{c.type, 1, 1, 3};
        std::memcpy(sys::GlobalLock(h), &s, sizeof s);
        sys::GlobalUnlock(h);
        ASSERT_EQ(rec.AddSegmentData(h, c.sampleBytes), 0u);
        EXPECT_EQ(rec.GetSegment(rec.GetNrSegments() - 1)->GetSize(), c.size) << c.type << c.sampleBytes;
    }
    EXPECT_EQ(rec.GetNrSegments(), 3);
}

TEST(R4xyDAUData, ACountBeyondTheBlockIsRefusedAndTheCallerKeepsIt)
{
    CR4xyDAUData rec;
    void* h = sys::GlobalAlloc(20);
    const R4xySegmentTp s{'1', 1, 1, 7};
    std::memcpy(sys::GlobalLock(h), &s, sizeof s);
    sys::GlobalUnlock(h);
    EXPECT_EQ(rec.AddSegmentData(h, 2), 2u);
    EXPECT_EQ(rec.AddSegmentData(h, 3), 2u);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    EXPECT_EQ(sys::GlobalFree(h), nullptr);  // still a valid block
    EXPECT_EQ(rec.SetHeadData(nullptr, 26), 2u);
}

TEST(R4xyDAUData, DetachLeavesAnEmptySlotAndRecycleEmpties)
{
    CR4xyDAUData rec;
    for (int i = 0; i < 2; ++i) {
        void* h = sys::GlobalAlloc(8);
        ASSERT_EQ(rec.AddSegmentData(h), 0u);
    }
    ASSERT_EQ(rec.SetHeadData(sys::GlobalAlloc(26), 26), 0u);
    std::unique_ptr<CGlbMem> seg = rec.DetachSegment(0);
    ASSERT_TRUE(seg);
    EXPECT_EQ(rec.GetNrSegments(), 2);
    EXPECT_EQ(rec.GetSegment(0), nullptr);
    EXPECT_EQ(rec.GetSegment(2), nullptr);
    EXPECT_EQ(rec.GetSegment(-1), nullptr);
    EXPECT_TRUE(rec.DetachHeadData());
    EXPECT_EQ(rec.GetHeadData(), nullptr);
    rec.Recycle();
    EXPECT_EQ(rec.GetNrSegments(), 0);
}

// ---- head telegrams

TEST(R410FaultHead, HeadBlockOfATwelveBitFault)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({148, 1000, 2, 20, "01020312300000"}), 0u);
    const R4xyHeadTp h = t.HeadBlock();
    EXPECT_EQ(+h.address, 7);
    EXPECT_EQ(h.valueH1, 0x11);
    EXPECT_EQ(+h.dau, 3);
    EXPECT_EQ(+h.type, '1');
    EXPECT_EQ(h.valueH4, 0x22);
    EXPECT_EQ(+h.periodUs, 1000u);
    EXPECT_EQ(+h.preTrigger, 20);
    EXPECT_EQ(+h.year, 2001);
    EXPECT_EQ(+h.month, 2);
    EXPECT_EQ(+h.day, 3);
    EXPECT_EQ(+h.hour, 12);
    EXPECT_EQ(+h.minute, 30);
    EXPECT_EQ(+h.second, 0);
    EXPECT_EQ(+h.milliseconds, 5);
    EXPECT_EQ(+h.bits, 12);
    ASSERT_NE(t.record.GetHeadData(), nullptr);
    ASSERT_EQ(t.record.GetHeadData()->GetSize(), 26u);
    EXPECT_EQ(std::memcmp(t.record.GetHeadData()->GetPtr(), &h, 26), 0);
}

TEST(R410FaultHead, RateWordGivesThePeriod)
{
    struct Case {
        uint32_t rate;
        uint32_t result, periodUs;
    };
    const Case cases[] = {
        {0x8005, 0, 2000000}, {0x0BB8, 0, 333},  {0x8000, 0, 10000000}, {0x800A, 0, 10000000},
        {0x8064, 0, 10000000}, {0x83E7, 0, 1001001}, {0x83E8, kFormat, 0}, {0x0000, kFormat, 0},
    };
    for (const Case& c : cases) {
        Transfer t(true);
        HeadSpec h;
        h.rate = c.rate;
        EXPECT_EQ(t.Head(h), c.result) << std::hex << c.rate;
        if (c.result == 0)
            EXPECT_EQ(+t.HeadBlock().periodUs, c.periodUs) << std::hex << c.rate;
        else
            EXPECT_TRUE(t.Empty());
    }
}

TEST(R410FaultHead, TypeCodesAndFormats)
{
    struct Case {
        bool twelve;
        uint32_t typeCode, format;
        uint32_t result;
        char type;
        int bits;
        bool box;
    };
    const Case cases[] = {
        {true, 148, 2, 0, '1', 12, false},    {true, 160, 16, 0, '2', 1, false},    {true, 180, 130, 0, '3', 12, false},
        {true, 196, 2, 0, '4', 12, false},    {true, 212, 130, 0, '5', 12, false},  {true, 160, 2, kFormat, 0, 0, false},
        {true, 148, 16, kFormat, 0, 0, false}, {true, 148, 0, kFormat, 0, 0, true}, {true, 160, 1, kFormat, 0, 0, true},
        {true, 149, 2, kFormat, 0, 0, false}, {true, 148, 10, kFormat, 0, 0, false},
        {false, 4, 0, 0, '1', 8, false},      {false, 20, 0, 0, '1', 8, false},     {false, 32, 10, 0, '2', 1, false},
        {false, 50, 16, 0, '2', 1, false},    {false, 4, 1, kFormat, 0, 0, true},   {false, 32, 1, kFormat, 0, 0, true},
        {false, 4, 10, kFormat, 0, 0, false}, {false, 32, 0, kFormat, 0, 0, false}, {false, 5, 0, kFormat, 0, 0, false},
        {false, 148, 2, kFormat, 0, 0, false},
    };
    for (const Case& c : cases) {
        BoxRecorder box;
        Transfer t(c.twelve);
        HeadSpec h;
        h.typeCode = c.typeCode;
        h.format = c.format;
        const std::string what = std::to_string(c.twelve) + "/" + std::to_string(c.typeCode) + "/" +
                                 std::to_string(c.format);
        ASSERT_EQ(t.Head(h), c.result) << what;
        if (c.result == 0) {
            EXPECT_EQ(+t.HeadBlock().type, c.type) << what;
            EXPECT_EQ(+t.HeadBlock().bits, c.bits) << what;
        }
        EXPECT_EQ(box.shown, c.box ? std::vector<std::string>{"Error|Datenformat noch nicht implementiert"}
                                   : std::vector<std::string>{})
            << what;
    }
}

TEST(R410FaultHead, WithoutAHookTheBoxIsLogged)
{
    commtest::LogCapture log;
    Transfer t(true);
    HeadSpec h;
    h.format = 0;
    EXPECT_EQ(t.Head(h), kFormat);
    EXPECT_TRUE(log.Has("Datenformat noch nicht implementiert"));
}

TEST(R410FaultHead, EightBitKindHasAFixedPeriodAndKeepsThePreTrigger)
{
    Transfer t(false, 10);
    ASSERT_EQ(t.Head({4, 0, 0, 700, "99123123595999"}), 0u);
    EXPECT_EQ(+t.HeadBlock().periodUs, 320u);
    EXPECT_EQ(+t.HeadBlock().preTrigger, 700);
    EXPECT_EQ(+t.HeadBlock().year, 1999);
    EXPECT_EQ(+t.HeadBlock().bits, 8);
}

TEST(R410FaultHead, MalformedHeadsGiveAFormatError)
{
    HeadSpec h;
    std::string good = HeadTelegram(h);
    std::vector<std::string> bad = {good.substr(0, 38), "X" + good.substr(1), good};
    bad[2][20] = 'G';  // pre-trigger field
    h.number = 1;
    bad.push_back(HeadTelegram(h));
    for (const std::string& p : bad) {
        Transfer t(true);
        EXPECT_EQ(t.Send(0, p), kFormat) << p;
        EXPECT_TRUE(t.Empty());
    }
}

// K = 500 recorded, 1000 us a sample: 100 ms keep 100 and skip 399; all,
// or a request of at least K samples, skips none and keeps K.
TEST(R410FaultHead, PreHistoryCutsAtTheStartOfEveryChannel)
{
    struct Case {
        uint32_t preHistoryMs;
        int kept, skipped;
    };
    for (const Case& c : {Case{100, 100, 399}, Case{kAll, 500, 0}, Case{500, 500, 0}, Case{40000, 500, 0},
                          Case{0xFFFFFFFE, 500, 0}, Case{0, 0, 500}}) {
        Transfer t(true, c.preHistoryMs);
        ASSERT_EQ(t.Head({148, 1000, 2, 500}), 0u);
        EXPECT_EQ(+t.HeadBlock().preTrigger, c.kept) << c.preHistoryMs;
        Bytes data;
        for (int i = 0; i < 600; ++i) {
            const Bytes g = Packed({i, -i, i, -i});
            data.insert(data.end(), g.begin(), g.end());
        }
        ASSERT_EQ(t.Data(data), 0u);
        ASSERT_EQ(t.End(), 0u);
        const std::vector<int> s1 = t.Samples(1), s2 = t.Samples(2);
        ASSERT_EQ(s1.size(), 600u - c.skipped) << c.preHistoryMs;
        EXPECT_EQ(s1.front(), c.skipped);
        EXPECT_EQ(s2.front(), -c.skipped);
    }
}

TEST(R410FaultHead, RoundsTheKeptPreTriggerToTheNearestSample)
{
    struct Case {
        uint32_t rate, preHistoryMs;
        int kept;
    };
    // 3000 Hz: 333 us; 10 ms = 30.03 samples, 11 ms = 33.03, 1 ms = 3.003; 2000 Hz: 500 us, 1 ms = 2.
    for (const Case& c : {Case{3000, 10, 30}, Case{3000, 11, 33}, Case{0x8005, 3000, 2}, Case{0x8005, 2999, 1}}) {
        Transfer t(true, c.preHistoryMs);
        ASSERT_EQ(t.Head({148, c.rate, 2, 500}), 0u);
        EXPECT_EQ(+t.HeadBlock().preTrigger, c.kept) << c.rate << " " << c.preHistoryMs;
    }
}

// ---- data telegrams

TEST(R410FaultData, PackedSamplesInBinaryAndHex)
{
    for (bool hex : {false, true}) {
        Transfer t(true);
        ASSERT_EQ(t.Head({}), 0u);
        ASSERT_EQ(t.Data({0x34, 0x78, 0x12, 0x9A, 0xBC, 0x56}, hex), 0u);
        EXPECT_FALSE(t.end);
        ASSERT_EQ(t.End(), 0u);
        EXPECT_TRUE(t.end);
        EXPECT_EQ(t.Samples(1), std::vector<int>{-1484});
        EXPECT_EQ(t.Samples(2), std::vector<int>{-1672});
        EXPECT_EQ(t.Samples(3), std::vector<int>{-358});
        EXPECT_EQ(t.Samples(4), std::vector<int>{-580});
        ASSERT_EQ(t.record.GetNrSegments(), 4);
        for (int i = 0; i < 4; ++i) {
            const R4xySegmentTp s = t.SegmentHead(i);
            EXPECT_EQ(+s.type, '1');
            EXPECT_EQ(+s.channel, i + 1);
            EXPECT_EQ(+s.sequence, 1);
            EXPECT_EQ(+s.count, 1u);
        }
    }
}

TEST(R410FaultData, AFirstEmptyDataTelegramIsNoData)
{
    for (bool twelve : {true, false}) {
        Transfer t(twelve);
        HeadSpec h;
        h.typeCode = twelve ? 148 : 4;
        h.format = twelve ? 2 : 0;
        ASSERT_EQ(t.Head(h), 0u);
        EXPECT_EQ(t.End(), kErrTqNoData);
        EXPECT_FALSE(t.end);
        EXPECT_TRUE(t.Empty());
    }
}

TEST(R410FaultData, TelegramOrderAndLengthsAreChecked)
{
    const Bytes six = {1, 2, 3, 4, 5, 6};
    std::map<std::string, std::string> cases = {
        {"data before the head", ""},
        {"wrong number", DataTelegram(true, 2, six, false)},
        {"too long", DataTelegram(true, 1, six, false) + "x"},
        {"count beyond the data", DataTelegram(true, 1, six, false).substr(0, 16)},
        {"bad hex", DataTelegram(true, 1, six, true).replace(12, 1, "G")},
        {"wrong letter", "b" + DataTelegram(true, 1, six, false).substr(1)},
        {"odd packed count", DataTelegram(true, 1, Bytes(7, 0), false)},
    };
    for (const auto& [what, payload] : cases) {
        Transfer t(true);
        if (!payload.empty()) {
            ASSERT_EQ(t.Head({}), 0u);
        }
        const std::string p = payload.empty() ? DataTelegram(true, 1, six, false) : payload;
        EXPECT_EQ(t.Send(1, p, what == "bad hex"), kFormat) << what;
        EXPECT_TRUE(t.Empty()) << what;
        // The error stays.
        EXPECT_EQ(t.Send(0, HeadTelegram({})), kFormat) << what;
    }
}

TEST(R410FaultData, AfterTheEndNothingMoreIsTaken)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({}), 0u);
    ASSERT_EQ(t.Data({0x34, 0x78, 0x12, 0x9A, 0xBC, 0x56}), 0u);
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(t.Data({0x34, 0x78, 0x12, 0x9A, 0xBC, 0x56}), kFormat);
}

TEST(R410FaultData, FileDataAsBytes)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({}), 0u);
    const Bytes d = {0x34, 0x78, 0x12, 0x9A, 0xBC, 0x56};
    bool end = true;
    ASSERT_EQ(t.Decoder().DataBytes(1, d.data(), d.size(), end), 0u);
    EXPECT_FALSE(end);
    ASSERT_EQ(t.Decoder().HandOverSegments(), 0u);
    EXPECT_EQ(t.Samples(4), std::vector<int>{-580});
}

// ---- segments

// With a maximum of 53928 bytes a sample segment grows once, by 26960
// bytes, to 26960 samples; then it is handed over and the channel goes on
// in sequence number 2.
TEST(R410FaultSegments, AFullSegmentIsHandedOverAndTheChannelGoesOn)
{
    Transfer t(true, kAll, 53928);
    ASSERT_EQ(t.Head({}), 0u);
    const int groups = 26960 + 5;
    Bytes group = Packed({1, 2, 3, 4});
    for (int sent = 0; sent < groups;) {
        const int now = std::min(10000, groups - sent);
        Bytes data;
        for (int i = 0; i < now; ++i)
            data.insert(data.end(), group.begin(), group.end());
        ASSERT_EQ(t.Data(data), 0u);
        sent += now;
        if (sent == 20000) {
            EXPECT_EQ(t.record.GetNrSegments(), 0);  // grown, not handed over
        }
    }
    ASSERT_EQ(t.record.GetNrSegments(), 4);
    ASSERT_EQ(t.End(), 0u);
    ASSERT_EQ(t.record.GetNrSegments(), 8);
    for (int i = 0; i < 8; ++i) {
        const R4xySegmentTp s = t.SegmentHead(i);
        EXPECT_EQ(+s.channel, i % 4 + 1);
        EXPECT_EQ(+s.sequence, i / 4 + 1);
        EXPECT_EQ(+s.count, i < 4 ? 26960u : 5u);
        EXPECT_EQ(t.record.GetSegment(i)->GetSize(), 8 + 2 * s.count);
    }
    EXPECT_EQ(t.Samples(3).size(), 26965u);
}

TEST(R410FaultSegments, MemoryThatCannotBeHadEndsTheTransfer)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({}), 0u);
    sys::ScopedGlobalAllocFailHook fail([](std::size_t n) { return n > 1000; });
    EXPECT_EQ(t.Data(Packed({1, 2, 3, 4})), 0x101u);
    EXPECT_TRUE(t.Empty());
}

// ---- compressed blocks

TEST(R410Compressed, ABlockThenTheEndTelegram)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({148, 1000, 130}), 0u);
    ASSERT_EQ(t.Data({0x00, 0x00, 0x03, 0x4C, 0x00, 0x28}), 0u);
    EXPECT_TRUE(t.Samples(1).empty());
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(t.Samples(1), (std::vector<int>{0, 1, 7}));
}

TEST(R410Compressed, BlocksMustFillTheDataAndNameChannelsUpToFour)
{
    const std::vector<Bytes> bad = {
        {0x04, 0x00, 0x01, 0x4C},                 // channel 4
        {0x00, 0x00, 0x03, 0x4C, 0x00},           // block longer than the data
        {0x00, 0x00, 0x01, 0x4C, 0x01},           // a bare channel byte left
        {0x00, 0x00, 0x01, 0x4C, 0x01, 0x00},     // a block head cut
    };
    for (const Bytes& d : bad) {
        Transfer t(true);
        ASSERT_EQ(t.Head({148, 1000, 130}), 0u);
        EXPECT_EQ(t.Data(d), kFormat);
        EXPECT_TRUE(t.Empty());
    }
}

TEST(R410Compressed, ChannelsKeepTheirBitsFromBlockToBlock)
{
    // 010 011 | 0000 00000000101 000 split over two blocks and two telegrams.
    const Bytes all = Bits("010011000000000000101000");
    Transfer t(true);
    ASSERT_EQ(t.Head({212, 1000, 130}), 0u);
    ASSERT_EQ(t.Data({0x02, 0x00, 0x01, all[0], 0x01, 0x00, 0x01, 0xFF}), 0u);
    ASSERT_EQ(t.Data({0x02, 0x00, 0x02, all[1], all[2]}), 0u);
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(t.Samples(3), (std::vector<int>{0, 1, 7}));
    EXPECT_EQ(t.Samples(2).size(), 0u);  // 8 bits of a negative escape are lost
}

TEST(R410Compressed, EveryCodeOfTheTable)
{
    const std::map<std::string, int> codes = {
        {"010", 0},      {"011", 1},      {"100", -2},     {"101", -1},     {"00100", 2},    {"00101", 3},
        {"00110", 4},    {"00111", 5},    {"11000", -6},   {"11001", -5},   {"11010", -4},   {"11011", -3},
        {"0001000", 6},  {"0001001", 7},  {"0001010", 8},  {"0001011", 9},  {"0001100", 10}, {"0001101", 11},
        {"0001110", 12}, {"0001111", 13}, {"1110000", -14}, {"1110001", -13}, {"1110010", -12}, {"1110011", -11},
        {"1110100", -10}, {"1110101", -9}, {"1110110", -8}, {"1110111", -7},
        {"000000000000101", 5}, {"000011111111111", 2047}, {"111111111111111", -1}, {"111100000000000", -2048},
    };
    for (const auto& [bits, value] : codes) {
        R410PrefixDecoder d;
        bool taken = false;
        int v = 0;
        for (unsigned char b : Bits(bits))
            ASSERT_FALSE(d.Step(true, b, taken, v));
        ASSERT_TRUE(d.Step(false, 0, taken, v)) << bits;
        EXPECT_EQ(v, value) << bits;
    }
}

TEST(R410Compressed, DecoderTakesAByteAtTwentyBitsAndNoneAtTwentyFive)
{
    // 0001000 (6), 00100 (2), then 010 (0) codes.
    std::string bits = "000100000100";
    while (bits.size() < 48)
        bits += "010";
    const Bytes b = Bits(bits);
    R410PrefixDecoder d;
    bool taken = false;
    int v = 99;
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(d.Step(true, b[i], taken, v));
    EXPECT_EQ(d.BitCount(), 24u);
    ASSERT_TRUE(d.Step(true, b[3], taken, v));
    EXPECT_TRUE(taken);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(d.BitCount(), 25u);
    ASSERT_TRUE(d.Step(true, b[4], taken, v));  // 25 bits: a value, no byte
    EXPECT_FALSE(taken);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(d.BitCount(), 20u);
    ASSERT_TRUE(d.Step(true, b[4], taken, v));  // 20 bits: takes it, 28, gives one
    EXPECT_TRUE(taken);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(d.BitCount(), 25u);
}

TEST(R410Compressed, AnEscapeWithoutItsElevenBitsIsDropped)
{
    R410PrefixDecoder d;
    bool taken = false;
    int v = 0;
    for (unsigned char b : Bits("00001010"))
        d.Step(true, b, taken, v);
    EXPECT_FALSE(d.Step(false, 0, taken, v));
    EXPECT_EQ(d.BitCount(), 0u);
}

TEST(R410Compressed, IntegratorAccumulatesFourStagesIn12Bits)
{
    struct Case {
        std::vector<int> in, out;
    };
    for (const Case& c : {Case{{5, 1, 0, 0, 0}, {5, 6, 7, 8, 9}}, Case{{2047, 1}, {2047, -2048}},
                          Case{{-1, 0, 0}, {-1, -1, -1}}, Case{{0, 1, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}}}) {
        R410Integrator integ;
        std::vector<int> out;
        for (int v : c.in)
            out.push_back(integ.Add(v));
        EXPECT_EQ(out, c.out);
    }
}

TEST(R410Compressed, SkippedSamplesAreDroppedAfterTheIntegrator)
{
    // K = 3 at 1000 Hz, 1 ms asked: x = 1, 3 - 2 = 1 sample skipped.
    Transfer t(true, 1);
    ASSERT_EQ(t.Head({148, 1000, 130, 3}), 0u);
    ASSERT_EQ(t.Data({0x00, 0x00, 0x03, 0x4C, 0x00, 0x28}), 0u);
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(t.Samples(1), (std::vector<int>{1, 7}));
}

// ---- 8-bit samples

namespace {

Bytes Pairs(std::initializer_list<std::array<int, 3>> pairs)
{
    // {value, channel, counter}
    Bytes out;
    for (const auto& p : pairs)
        out.insert(out.end(), {static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[2] << 2 | p[1])});
    return out;
}

std::vector<int> Samples8(const Bytes& data, int ch = 1)
{
    Transfer t(false);
    EXPECT_EQ(t.Head({4, 0, 0}), 0u);
    EXPECT_EQ(t.Data(data), 0u);
    EXPECT_EQ(t.End(), 0u);
    return t.Samples(ch);
}

} // namespace

TEST(R410Samples8, GapsAreFilledBySineOrLine)
{
    EXPECT_EQ(Samples8(Pairs({{100, 0, 5}, {104, 0, 9}})), (std::vector<int>{-28, -27, -27, -25, -24}));
    EXPECT_EQ(Samples8(Pairs({{100, 0, 5}, {101, 0, 9}})), (std::vector<int>{-28, -28, -27, -27, -27}));
    // A gap of 2 is linear; opposite sides of the zero line are linear.
    EXPECT_EQ(Samples8(Pairs({{100, 0, 5}, {110, 0, 7}})), (std::vector<int>{-28, -23, -18}));
    EXPECT_EQ(Samples8(Pairs({{120, 0, 5}, {136, 0, 9}})), (std::vector<int>{-8, -4, 0, 4, 8}));
    EXPECT_EQ(Samples8(Pairs({{136, 0, 5}, {120, 0, 9}})), (std::vector<int>{8, 4, 0, -4, -8}));
}

TEST(R410Samples8, RepeatedCounterIgnoredAndCounterWraps)
{
    EXPECT_EQ(Samples8(Pairs({{100, 0, 5}, {120, 0, 5}, {101, 0, 6}})), (std::vector<int>{-28, -27}));
    const std::vector<int> s = Samples8(Pairs({{128, 0, 1}, {128, 0, 0}}));
    EXPECT_EQ(s.size(), 64u);
}

TEST(R410Samples8, ALateChannelRepeatsItsFirstValue)
{
    const Bytes d = Pairs({{100, 0, 5}, {110, 1, 7}, {101, 0, 6}, {111, 1, 8}});
    EXPECT_EQ(Samples8(d, 1), (std::vector<int>{-28, -27}));
    EXPECT_EQ(Samples8(d, 2), (std::vector<int>{-18, -18, -18, -17}));
    // Counters wrap: a channel starting at 1 after one at 62 repeats 3 times.
    EXPECT_EQ(Samples8(Pairs({{100, 0, 62}, {110, 1, 1}}), 2), (std::vector<int>{-18, -18, -18, -18}));
}

TEST(R410Samples8, AnOddByteCountIsAFormatError)
{
    Transfer t(false);
    ASSERT_EQ(t.Head({4, 0, 0}), 0u);
    EXPECT_EQ(t.Data({100, 20, 101}), kFormat);
    EXPECT_TRUE(t.Empty());
}

// ---- events

namespace {

// A record at h:m:s.ms with per channel (change flag, state).
Bytes Record(int h, int m, int s, int ms, std::array<std::pair<int, int>, 4> ch)
{
    Bytes r = {static_cast<unsigned char>(h), static_cast<unsigned char>(m), static_cast<unsigned char>(s),
               static_cast<unsigned char>(ms / 100), static_cast<unsigned char>(ms % 100)};
    for (const auto& [flag, state] : ch)
        r.insert(r.end(), {static_cast<unsigned char>(flag), static_cast<unsigned char>(state), 0xEE});
    return r;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Entries = std::vector<std::pair<int, int>>;  // time, state

Entries Times(const std::vector<R4xyEventTp>& ev)
{
    Entries out;
    for (const R4xyEventTp& e : ev) {
        EXPECT_EQ(+e.micro, 0);
        out.emplace_back(int{e.time}, int{e.state});
    }
    return out;
}

} // namespace

TEST(R410Events, RecordTimesRelativeToTheTrigger)
{
    struct Case {
        int h, m;
        int rel;
    };
    for (bool twelve : {true, false})
        for (const Case& c : {Case{23, 0, -1800000}, Case{0, 10, 2400000}, Case{22, 0, 81000000}}) {
            Transfer t(twelve);
            ASSERT_EQ(t.Head({twelve ? 160u : 32u, 1000, twelve ? 16u : 10u, 0, "01020323300000"}), 0u);
            ASSERT_EQ(t.Data(Record(c.h, c.m, 0, 0, {{{1, 1}, {0, 0}, {0, 1}, {0, 0}}})), 0u);
            ASSERT_EQ(t.End(), 0u);
            // The head's milliseconds are 5: the trigger lies at 23:30:00.005.
            const int rel = c.rel - 5;
            EXPECT_EQ(Times(t.Events(1)), (Entries{{rel, 0}, {rel, 1}})) << c.h;
            EXPECT_EQ(Times(t.Events(3)), (Entries{{rel, 1}, {rel, 1}})) << c.h;
            EXPECT_EQ(+t.SegmentHead(0).type, '2');
        }
}

TEST(R410Events, ZeroRecordsAreSkipped)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({160, 1000, 16, 0, "01020312000000"}), 0u);
    ASSERT_EQ(t.Data(Bytes(17, 0)), 0u);
    ASSERT_EQ(t.Data(Cat({Bytes(17, 0), Record(12, 0, 1, 0, {{{1, 1}, {0, 0}, {0, 0}, {0, 0}}}), Bytes(17, 0)})), 0u);
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(Times(t.Events(1)), (Entries{{995, 0}, {995, 1}}));
}

// A quiet record ends a telegram: the last entries take its time, lose the
// pre-history and merge when out of order. 100 samples of 1 ms recorded:
// all, or a request of more, is 100 ms; 50 ms asked is 50 ms.
TEST(R410Events, AQuietRecordEndsTheTelegram)
{
    struct Case {
        uint32_t preHistoryMs;
        int lowered;
    };
    for (const Case& c : {Case{kAll, 250}, Case{5000, 250}, Case{50, 300}}) {
        Transfer t(true, c.preHistoryMs);
        ASSERT_EQ(t.Head({160, 1000, 16, 100, "01020312000000"}), 0u);
        // Trigger at 12:00:00.005: times below are relative to it.
        ASSERT_EQ(t.Data(Cat({Record(12, 0, 0, 5, {{{1, 1}, {0, 0}, {0, 0}, {0, 0}}}),
                              Record(12, 0, 0, 305, {{{1, 0}, {0, 0}, {0, 0}, {0, 0}}}),
                              Record(12, 0, 0, 355, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}})})),
                  0u);
        // A later telegram: a quiet record before the latest one moves behind
        // it and keeps its time.
        ASSERT_EQ(t.Data(Cat({Record(12, 0, 1, 5, {{{1, 1}, {0, 0}, {0, 0}, {0, 0}}}),
                              Record(12, 0, 0, 905, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}})})),
                  0u);
        ASSERT_EQ(t.End(), 0u);
        EXPECT_EQ(Times(t.Events(1)), (Entries{{0, 0}, {0, 1}, {c.lowered, 1}, {1000, 1}, {1100, 0}}))
            << c.preHistoryMs;
        EXPECT_EQ(Times(t.Events(2)), (Entries{{0, 0}, {0, 0}, {c.lowered, 0}, {1100, 0}})) << c.preHistoryMs;
    }
}

TEST(R410Events, EightBitRecordsStraddleTelegrams)
{
    const Bytes r1 = Record(12, 0, 0, 5, {{{1, 1}, {0, 0}, {1, 1}, {0, 0}}});
    const Bytes r2 = Record(12, 0, 2, 5, {{{1, 0}, {0, 0}, {0, 0}, {1, 1}}});
    const Bytes r3 = Record(12, 0, 3, 5, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}});
    auto run = [&](const std::vector<Bytes>& telegrams) {
        Transfer t(false);
        EXPECT_EQ(t.Head({32, 0, 16, 0, "01020312000000"}), 0u);
        for (const Bytes& d : telegrams)
            EXPECT_EQ(t.Data(d), 0u);
        EXPECT_EQ(t.End(), 0u);
        std::vector<Entries> out;
        for (int ch = 1; ch <= 4; ++ch)
            out.push_back(Times(t.Events(ch)));
        return out;
    };
    const auto whole = run({r1, Cat({r2, r3})});
    const auto split = run({Cat({r1, Bytes(r2.begin(), r2.begin() + 5)}), Cat({Bytes(r2.begin() + 5, r2.end()), r3})});
    const auto split3 = run({Cat({r1, Bytes(r2.begin(), r2.begin() + 1)}), Bytes(r2.begin() + 1, r2.begin() + 9),
                             Cat({Bytes(r2.begin() + 9, r2.end()), r3})});
    EXPECT_EQ(split, whole);
    EXPECT_EQ(whole[0].size(), 4u);
    EXPECT_EQ(split3[0], whole[0]);
}

TEST(R410Events, LeftoverBytesAtTheEndAndUnevenRecordsAreFormatErrors)
{
    Transfer eight(false);
    ASSERT_EQ(eight.Head({32, 0, 10, 0, "01020312000000"}), 0u);
    ASSERT_EQ(eight.Data(Bytes(20, 1)), 0u);
    EXPECT_EQ(eight.End(), kFormat);
    EXPECT_TRUE(eight.Empty());

    Transfer twelve(true);
    ASSERT_EQ(twelve.Head({160, 1000, 16, 0, "01020312000000"}), 0u);
    EXPECT_EQ(twelve.Data(Bytes(20, 1)), kFormat);
    EXPECT_TRUE(twelve.Empty());
}

TEST(R410Events, AnEventSegmentGrowsBy512Bytes)
{
    Transfer t(true);
    ASSERT_EQ(t.Head({160, 1000, 16, 0, "01020312000000"}), 0u);
    Bytes data;
    for (int i = 0; i < 100; ++i) {
        const Bytes r = Record(12, 0, 1 + i / 10, (i % 10) * 100, {{{1, i & 1}, {0, 0}, {0, 0}, {0, 0}}});
        data.insert(data.end(), r.begin(), r.end());
    }
    ASSERT_EQ(t.Data(data), 0u);
    ASSERT_EQ(t.End(), 0u);
    EXPECT_EQ(t.Events(1).size(), 101u);
    EXPECT_EQ(t.Events(2).size(), 2u);
    EXPECT_EQ(+t.SegmentHead(0).sequence, 1);
    EXPECT_EQ(t.record.GetNrSegments(), 4);
}
