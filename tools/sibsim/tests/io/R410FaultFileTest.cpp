// Reading a fault from an R410 fault file: every format in the layouts
// that hold it, the faults a file does not hold, kinds that do not fit, and
// truncated or inconsistent files (an error, an empty record, nothing read
// past the end).
#include "common/R410FaultKit.h"

#include "Comm/CommResults.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistResults.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>
#include <string>

using namespace r410kit;
using namespace TelquistInternas;

namespace {

// Fault files are built in memory by the simulator, damaged at chosen byte positions where a test
// needs it, saved to one path and read back with CTelqR410Connection::ReadFault. The flag
// eightBitLayout picks the directory layout or, when false, the record layout; kind 0 asks for
// 12-bit data and kind 1 for 8-bit data. Save replaces the file each time, so Read sees the bytes
// saved last. Both Read overloads end in the same check that a failed read leaves no head and no
// segments.
constexpr uint32_t kAll = 0xFFFFFFFF;

// Patches the low bytes of v into s, lowest first: 130 over 2 bytes becomes 82 00. The patched
// range must lie inside s, and bytes may be 4 at most, as a shift by 32 is undefined for a
// uint32_t.
void PutLE(std::string& s, size_t at, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

class R410FaultFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Initialised from dir, which therefore has to stay declared before it.
    std::string path = dir.Path() + "/P2-0101.DAT";

    void Save(const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // ReadFault of DAU `dau`; an error must leave the record empty.
    uint32_t Read(int kind, int dau, bool eightBitLayout, CR4xyDAUData& rec, uint32_t pre = kAll)
    {
        const uint32_t rc = CTelqR410Connection::ReadFault(kind, path.c_str(), 7, dau, &rec, pre, eightBitLayout);
        if (rc != 0) {
            EXPECT_EQ(rec.GetHeadData(), nullptr) << std::hex << rc;
            EXPECT_EQ(rec.GetNrSegments(), 0) << std::hex << rc;
        }
        return rc;
    }
    uint32_t Read(int kind, int dau, bool eightBitLayout)
    {
        CR4xyDAUData rec;
        return Read(kind, dau, eightBitLayout, rec);
    }
};

} // namespace

TEST_F(R410FaultFile, EveryFormatInTheLayoutsThatHoldIt)
{
    struct Case {
        const char* name;
        sibsim::R410Fault fault;
        bool in12BitLayout;
        int type, bits;
    } cases[] = {{"packed", Packed12(400, 100), true, '1', 12},
                 {"compressed", Compressed12(400, 64, 4), false, '4', 12},
                 {"events 12-bit", Events(true, 0), true, '2', 1},
                 {"8-bit samples", Samples8(200, 100), false, '1', 8},
                 {"events 8-bit", Events(false, 0), false, '2', 1}};
    for (const Case& c : cases)
        for (bool eightBitLayout : {true, false}) {
            // Two DAUs share the file and the second is read, so a reader that takes the first
            // fault it finds fails on head.dau.
            const std::string bytes = sibsim::FaultFileBytes(eightBitLayout, {{3, c.fault}, {9, c.fault}}, 1);
            // FaultFileBytes returns an empty string when a layout cannot hold the format, which
            // is expected for the compressed and the 8-bit cases in the record layout.
            ASSERT_EQ(bytes.empty(), !eightBitLayout && !c.in12BitLayout) << c.name;
            if (bytes.empty())
                continue;
            Save(bytes);
            CR4xyDAUData rec;
            ASSERT_EQ(Read(c.fault.twelve ? 0 : 1, 9, eightBitLayout, rec), 0u) << c.name << eightBitLayout;
            const R4xyHeadTp head = Head(rec);
            EXPECT_EQ(+head.address, 7) << "the caller's address is put in";
            EXPECT_EQ(+head.dau, 9);
            EXPECT_EQ(head.type, c.type) << c.name;
            EXPECT_EQ(+head.bits, c.bits) << c.name;
            EXPECT_EQ(rec.GetNrSegments(), 4) << c.name;
            if (c.bits != 1) {
                R4xySegmentTp seg{};
                EXPECT_EQ(Samples(rec, 0, seg).size(), c.fault.twelve ? 400u : 200u) << c.name;
            }
            // The other kind does not fit the file.
            EXPECT_EQ(Read(c.fault.twelve ? 1 : 0, 9, eightBitLayout), kErrTqFileUnfit) << c.name;
        }
}

TEST_F(R410FaultFile, ThePreHistoryAskedFor)
{
    // K = 500 recorded at 1000 us, 100 ms asked: 399 skipped, 100 kept.
    sibsim::R410Fault f = Packed12(600, 100);
    f.rate = 1000;
    f.preTrigger = 500;
    Save(sibsim::FaultFileBytes(true, {{1, f}}, 1));
    CR4xyDAUData rec;
    ASSERT_EQ(Read(0, 1, true, rec, 100), 0u);
    EXPECT_EQ(+Head(rec).preTrigger, 100);
    R4xySegmentTp seg{};
    const std::vector<int> got = Samples(rec, 0, seg);
    const sibsim::Channels wave = Wave(600, 1800, 0, -2048, 2047);
    // Of the 600 samples 201 are left, and they must be the wave unchanged from index 399 on.
    EXPECT_EQ(got, std::vector<int>(wave[0].begin() + 399, wave[0].end()));
}

TEST_F(R410FaultFile, ArgumentsAndFaultsTheFileDoesNotHold)
{
    const std::string missing = dir.Path() + "/none";
    CR4xyDAUData rec;
    // 0 and 32 lie just outside the DAU range. Valid arguments on the same missing path give
    // kErrTqFileRead below, so kErrParam shows that the arguments are checked before the file is
    // opened.
    for (int dau : {0, 32})
        EXPECT_EQ(CTelqR410Connection::ReadFault(0, missing.c_str(), 1, dau, &rec, kAll, true), comm::kErrParam)
            << "unopened: the file does not exist";
    EXPECT_EQ(CTelqR410Connection::ReadFault(0, nullptr, 1, 1, &rec, kAll, true), comm::kErrParam);
    EXPECT_EQ(CTelqR410Connection::ReadFault(2, missing.c_str(), 1, 1, &rec, kAll, true), comm::kErrParam);
    EXPECT_EQ(CTelqR410Connection::ReadFault(0, missing.c_str(), 1, 1, &rec, kAll, true), kErrTqFileRead);
    EXPECT_EQ(CTelqR410Connection::ReadFault(0, dir.Path().c_str(), 1, 1, &rec, kAll, true), kErrTqFileRead)
        << "a folder";

    Save(sibsim::FaultFileBytes(true, {{3, Packed12(60, 10)}}, 1));
    // The same absence has two codes: the directory layout reports no fault for the DAU, the
    // record layout reports no such DAU.
    EXPECT_EQ(Read(0, 4, true), kErrTqFileNoFault);
    Save(sibsim::FaultFileBytes(false, {{3, Packed12(60, 10)}}, 1));
    EXPECT_EQ(Read(0, 4, false), kErrTqFileNoDAU);
    EXPECT_EQ(Read(1, 3, false), kErrTqFileUnfit) << "the 12-bit layout holds no 8-bit data";
}

TEST_F(R410FaultFile, TheMarkersOfTheLayouts)
{
    // Directory layout: the 12-bit data marker, overruled by a rate of 3125 Hz.
    std::string bytes = sibsim::FaultFileBytes(true, {{1, Samples8(40, 10)}}, 1);
    // The 8-bit samples carry the rate 0x0C35, which is 3125, and that rate wins over the marker
    // word at 172. The packed data below lacks this rate, so clearing its marker is enough to make
    // it count as 8-bit.
    PutLE(bytes, 172, 1, 2);
    Save(bytes);
    EXPECT_EQ(Read(1, 1, true), 0u) << "rate 0C35: 8-bit data";
    bytes = sibsim::FaultFileBytes(true, {{1, Packed12(40, 10)}}, 1);
    PutLE(bytes, 172, 0, 2);
    Save(bytes);
    EXPECT_EQ(Read(0, 1, true), kErrTqFileUnfit) << "no marker: 8-bit data";

    // Record layout: the format word, and a fault without end.
    const std::string good = sibsim::FaultFileBytes(false, {{2, Packed12(40, 10)}}, 1);
    // 130 is the compressed 12-bit format, which reads in the directory layout but is refused
    // here.
    for (uint32_t format : {0u, 1u, 130u, 258u}) {
        bytes = good;
        PutLE(bytes, 512 + 39 + 15, format, 2);
        Save(bytes);
        EXPECT_EQ(Read(0, 2, false), kErrTqFileUnfit) << format;
    }
    bytes = good;
    // Block 0 with offset 1 in the end entry gives kErrTqFileUnfit. Block 0 with offset 0 is a
    // different case, for which PositionsAndLengthsOutsideTheFile expects kErrTqFileRead.
    PutLE(bytes, 284 + 5, 0, 2);
    PutLE(bytes, 286 + 5, 1, 2);
    Save(bytes);
    EXPECT_EQ(Read(0, 2, false), kErrTqFileUnfit) << "end 0";
    bytes = good;
    bytes[512 + 11] = 'Z';
    Save(bytes);
    EXPECT_EQ(Read(0, 2, false), kErrTqFileUnfit) << "a head not in the tables";
}

TEST_F(R410FaultFile, TruncatedFilesGiveAnErrorAndReadNothingPastTheEnd)
{
    for (bool eightBitLayout : {true, false}) {
        const std::string full = sibsim::FaultFileBytes(eightBitLayout, {{5, Packed12(120, 20)}}, 1);
        // Every 13th size and those at the edges of the header, the head and the data.
        std::vector<size_t> sizes;
        for (size_t size = 0; size < full.size(); size += 13)
            sizes.push_back(size);
        // Each edge has to be smaller than the full file: substr stops at the string's end, so a
        // larger one would save the whole file and the read would succeed.
        for (size_t edge : {511u, 512u, 531u, 532u, 570u, 571u, 659u, 660u})
            sizes.push_back(edge);
        sizes.push_back(full.size() - 1);
        for (size_t size : sizes) {
            Save(full.substr(0, size));
            EXPECT_NE(Read(0, 5, eightBitLayout), 0u) << eightBitLayout << " " << size;
        }
        Save(full);
        EXPECT_EQ(Read(0, 5, eightBitLayout), 0u);
    }
}

TEST_F(R410FaultFile, PositionsAndLengthsOutsideTheFile)
{
    const std::string good8 = sibsim::FaultFileBytes(true, {{1, Packed12(60, 10)}}, 1);
    // For DAU 1 the position stands at 284 and the length at 408, 4 bytes each; the word at 94 has
    // 2. A length of 0xFFFFFFFF added to the start 532 wraps to 531 in 32 bits, so a range check
    // with a wrapping sum would let it pass. Zero in one of the three means no fault.
    struct Patch {
        size_t at;
        uint32_t value;
        uint32_t rc;
    } patches8[] = {{284, 0xFFFFFF00, kErrTqFileRead},   // position past the end
                    {408, 0xFFFFFFFF, kErrTqFileRead},   // length past the end
                    {408, 127, kErrTqFileRead},          // shorter than the head area
                    {408, 0, kErrTqFileNoFault},
                    {284, 0, kErrTqFileNoFault},
                    {94, 0, kErrTqFileNoFault}};
    for (const Patch& p : patches8) {
        std::string bytes = good8;
        PutLE(bytes, p.at, p.value, p.at == 94 ? 2 : 4);
        Save(bytes);
        EXPECT_EQ(Read(0, 1, true), p.rc) << p.at << " " << p.value;
    }
    // A length one short of the data: packed groups no longer fill it.
    std::string bytes = good8;
    // The fault starts at 532, so its full length is the file size minus 532. One byte less still
    // lies inside the file, hence a format error and not a read error.
    PutLE(bytes, 408, static_cast<uint32_t>(good8.size() - 532 - 1), 4);
    Save(bytes);
    EXPECT_EQ(Read(0, 1, true), kErrTqFormat);

    const std::string good12 = sibsim::FaultFileBytes(false, {{1, Packed12(60, 10)}}, 1);
    // Entries of 5 bytes start at 284, with the block in bytes 0 and 1 and the offset in bytes 2
    // and 3. Entry 0 is the fault's start and entry 1 its end.
    struct Patch12 {
        size_t record;
        uint32_t block, offset;
    } patches12[] = {{0, 0xFFFF, 0}, {1, 0xFFFF, 0xFFFF}, {1, 1, 100}, {1, 0, 0}, {0, 0, 0xFFFF}};
    for (const Patch12& p : patches12) {
        bytes = good12;
        PutLE(bytes, 284 + 5 * p.record, p.block, 2);
        PutLE(bytes, 286 + 5 * p.record, p.offset, 2);
        Save(bytes);
        EXPECT_EQ(Read(0, 1, false), kErrTqFileRead) << p.record << " " << p.block << " " << p.offset;
    }
}

TEST_F(R410FaultFile, TheSimulatorsDemoFaultsRead)
{
    for (bool twelve : {true, false}) {
        const std::map<int, sibsim::R410Fault> demo = sibsim::DemoFaults(twelve);
        // The directory layout holds both kinds, so the 12-bit and the 8-bit demo sets can go
        // through the same loop.
        Save(sibsim::FaultFileBytes(true, demo, 1));
        for (const auto& [dau, f] : demo) {
            CR4xyDAUData rec;
            EXPECT_EQ(Read(twelve ? 0 : 1, dau, true, rec), 0u) << twelve << dau;
            EXPECT_EQ(rec.GetNrSegments(), 4) << twelve << dau;
        }
    }
}
