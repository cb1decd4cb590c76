// The directory of R410 fault files in a folder: which names match, what
// an entry holds, the order, and files that are skipped.
#include "sibsim/R410Fault.h"

#include "Comm/CommResults.h"
#include "Comm/TelqR410Connection.h"
#include "Util/GlbMem.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Fault files are written into a temporary folder, the folder is listed through
// CTelqR410Connection::ReadDir, and the raw bytes that come back are compared with what was put
// in. Write and List carry that round trip: one produces a file without faults in the directory
// layout, the other turns the buffer into entries. ReadDir's two numbers select by the digit pairs
// in the name, and 0 leaves a pair open.
class R410FaultDir : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    void Write(const std::string& name, const sibsim::FaultFileInfo& info = {})
    {
        ASSERT_TRUE(sibsim::WriteFaultFile(dir.Path() + "/" + name, true, {}, 1, info)) << name;
    }
    std::vector<R410DirEntryTp> List(int first, int second, bool timeFlag = true)
    {
        CGlbMem out;
        // Four stale bytes stand in the buffer first, so ReadDir has to replace the content and
        // not append. An entry is longer than 4 bytes, hence leftover junk would show as a
        // remainder of 4 in the size check.
        out.AddTail("junk", 4);
        EXPECT_EQ(CTelqR410Connection::ReadDir(dir.Path().c_str(), &out, first, second, timeFlag), 0u);
        EXPECT_EQ(out.GetSize() % sizeof(R410DirEntryTp), 0u);
        std::vector<R410DirEntryTp> entries(out.GetSize() / sizeof(R410DirEntryTp));
        // memcpy must not get null pointers even for zero bytes, and data() of an empty vector may
        // be null.
        if (!entries.empty())
            std::memcpy(entries.data(), out.GetPtr(), out.GetSize());
        return entries;
    }
    static std::string Name(const R410DirEntryTp& e) { return std::string(e.name, sizeof e.name); }
};

} // namespace

TEST_F(R410FaultDir, AnEntryFromTheFileStart)
{
    sibsim::FaultFileInfo info;
    // Read as YYMMDD, 1231 is 001231 and gives 31 December 2000; the time is HHMMSSmmm, so
    // 123456789 gives 12:34:56.789.
    info.date = 1231;
    info.time = 123456789;
    info.value1 = 7;
    info.value2 = 8;
    info.value5 = 9;
    info.valueQ = -3;
    Write("P2-0102.ABC", info);
    const auto entries = List(0, 0);
    ASSERT_EQ(entries.size(), 1u);
    const R410DirEntryTp e = entries[0];
    EXPECT_EQ(Name(e), "P2-0102.ABC");
    // The address follows List's first argument, 0 here, and not the 01 in the file name.
    EXPECT_EQ(+e.address, 0);
    EXPECT_EQ(+e.value1, 7);
    EXPECT_EQ(+e.value2, 8);
    EXPECT_EQ(+e.value5, 9);
    EXPECT_EQ(+e.number, 0);
    EXPECT_EQ(+e.valueQ, -3);
    EXPECT_EQ(+e.reserved, 0);
    EXPECT_EQ(+e.year, 2000);
    EXPECT_EQ(+e.month, 12);
    EXPECT_EQ(+e.day, 31);
    EXPECT_EQ(+e.hour, 12);
    EXPECT_EQ(+e.minute, 34);
    EXPECT_EQ(+e.second, 56);
    EXPECT_EQ(+e.milliseconds, 789);
}

TEST_F(R410FaultDir, DatesAndTheTimeFlag)
{
    // Two-digit years from 80 on belong to 19xx and those up to 79 to 20xx: 800229 gives 1980,
    // 790101 gives 2079.
    struct Case {
        uint32_t date;
        bool timesTen;
        int year, month, day;
    } cases[] = {{1231, false, 2000, 12, 31}, {991231, true, 1999, 12, 31}, {790101, false, 2079, 1, 1},
                 {800229, true, 1980, 2, 29}};
    for (const Case& c : cases) {
        testsupport::TempDir one;
        sibsim::FaultFileInfo info;
        info.date = c.date;
        info.time = 123456789;
        info.timeTimesTen = c.timesTen;
        ASSERT_TRUE(sibsim::WriteFaultFile(one.Path() + "/P2-0101.DAT", false, {}, 1, info));
        CGlbMem out;
        // Writer and reader must agree on how the time is stored: timeFlag is the opposite of
        // timeTimesTen, and both pairings yield the same time of day.
        ASSERT_EQ(CTelqR410Connection::ReadDir(one.Path().c_str(), &out, 0, 0, !c.timesTen), 0u);
        ASSERT_EQ(out.GetSize(), sizeof(R410DirEntryTp)) << c.date;
        R410DirEntryTp e;
        std::memcpy(&e, out.GetPtr(), sizeof e);
        EXPECT_EQ(+e.year, c.year) << c.date;
        EXPECT_EQ(+e.month, c.month) << c.date;
        EXPECT_EQ(+e.day, c.day) << c.date;
        EXPECT_EQ(+e.hour, 12) << c.date;
        EXPECT_EQ(+e.minute, 34) << c.date;
        EXPECT_EQ(+e.second, 56) << c.date;
        EXPECT_EQ(+e.milliseconds, 789) << c.date;
    }
}

TEST_F(R410FaultDir, NamesThatMatchAndOrder)
{
    sibsim::FaultFileInfo late, early, middle;
    // The three files share the default date, so the time alone decides: 01:00:00.000,
    // 12:00:00.000, 23:59:59.999. Writing the latest first keeps creation order from passing for
    // sorted order.
    late.time = 235959999;
    early.time = 10000000;
    middle.time = 120000000;
    Write("P2-0102.ABC", late);
    Write("P2-0203.XYZ", early);
    Write("P2-0102.abc", middle);
    for (const char* other : {"p2-0102.ABC", "P2-0102.ABCD", "P2-0102.AB", "P3-0102.ABC", "P2-0102_ABC",
                              "XP2-0102.ABC"})
        Write(other);
    // Shorter than the directory start.
    std::ofstream(dir.Path() + "/P2-0104.ABC", std::ios::binary) << std::string(157, '\0');
    std::filesystem::create_directory(dir.Path() + "/P2-0105.DIR");

    auto all = List(0, 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(Name(all[0]), "P2-0203.XYZ") << "earliest first";
    EXPECT_EQ(Name(all[2]), "P2-0102.ABC");

    auto first = List(1, 0);
    ASSERT_EQ(first.size(), 2u) << "P2-01??.???";
    EXPECT_EQ(+first[0].address, 1);
    auto second = List(0, 3);
    ASSERT_EQ(second.size(), 1u) << "P2-??03.???";
    EXPECT_EQ(Name(second[0]), "P2-0203.XYZ");
    EXPECT_TRUE(List(1, 3).empty());
    EXPECT_TRUE(List(0, 100).empty()) << "no name has three digits there";
}

TEST_F(R410FaultDir, NothingMatchesAndBadArguments)
{
    EXPECT_TRUE(List(0, 0).empty());
    CGlbMem out;
    // A folder that does not exist counts as having no matches, with result 0 and an empty buffer,
    // while a null path or a negative number is a parameter error.
    EXPECT_EQ(CTelqR410Connection::ReadDir((dir.Path() + "/none").c_str(), &out, 0, 0, true), 0u);
    EXPECT_EQ(out.GetSize(), 0u);
    EXPECT_EQ(CTelqR410Connection::ReadDir(nullptr, &out, 0, 0, true), comm::kErrParam);
    EXPECT_EQ(CTelqR410Connection::ReadDir(dir.Path().c_str(), &out, -1, 0, true), comm::kErrParam);
    EXPECT_EQ(CTelqR410Connection::ReadDir(dir.Path().c_str(), &out, 0, -1, true), comm::kErrParam);
}
