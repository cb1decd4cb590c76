// INI values on real files, with and without a write session.
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/ini/IniWriteSession.h"

#include "platform/sys/Profile.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using tamro::ExportValue;
using tamro::import;

namespace {

class IniValues : public ::testing::Test {
protected:
    std::string Raw(const char* key) { return sys::GetPrivateProfileString("S", key, "<none>", ini); }
    TempDir dir;
    const std::string ini = dir / "geraet.kqd";
    const char* path = ini.c_str();
};

} // namespace

TEST_F(IniValues, ExportWritesTheTextForms)
{
    // The lambdas capture nothing and so convert to plain function pointers, which lets one table
    // call the overload of every type. Floats keep 6 significant digits and doubles more: 1234567
    // becomes "1.23457e+006" as a float but "1234567." as a double.
    struct Case {
        const char* key;
        int (*write)(const char*);
        const char* text;
    } cases[] = {
        {"f50", [](const char* p) { return ExportValue(p, "S", "f50", 50.0f); }, "50."},
        {"d50", [](const char* p) { return ExportValue(p, "S", "d50", 50.0); }, "50."},
        {"fbig", [](const char* p) { return ExportValue(p, "S", "fbig", 1234567.0f); }, "1.23457e+006"},
        {"dbig", [](const char* p) { return ExportValue(p, "S", "dbig", 1234567.0); }, "1234567."},
        {"small", [](const char* p) { return ExportValue(p, "S", "small", 0.05f); }, "5.e-002"},
        {"word", [](const char* p) { return ExportValue(p, "S", "word", uint16_t{65535}); }, "65535"},
        {"int", [](const char* p) { return ExportValue(p, "S", "int", -12); }, "-12"},
        {"long", [](const char* p) { return ExportValue(p, "S", "long", -1234567890123L); }, "-1234567890123"},
        {"dword", [](const char* p) { return ExportValue(p, "S", "dword", uint32_t{4294967295u}); }, "4294967295"},
        {"text", [](const char* p) { return ExportValue(p, "S", "text", std::string("a b")); }, "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.write(path), 1) << c.key;
        EXPECT_EQ(Raw(c.key), c.text) << c.key;
    }
    const int ints[] = {1, -2, 3};
    EXPECT_EQ(ExportValue(path, "S", "ints", ints, 3), 1);
    EXPECT_EQ(Raw("ints"), "1,-2,3");
    EXPECT_EQ(ExportValue(path, "S", "none", ints, 0), 1);
    EXPECT_EQ(Raw("none"), "");
}

TEST_F(IniValues, ImportConvertsAsTheRunTimeLibraryDoes)
{
    WriteFile(ini, "[S]\r\nbig=70000\r\nminus=-1\r\ntrail=12abc\r\nword=abc\r\nempty=\r\n"
                   "real=1.5e-3xyz\r\n");
    uint16_t w = 0;
    import(path, "S", "big", w, uint16_t{1});
    // The value is cut to 16 bits: 70000 - 65536 = 4464. In the same way -1 becomes 65535 here and
    // 4294967295 in 32 bits.
    EXPECT_EQ(w, 4464);
    import(path, "S", "minus", w, uint16_t{1});
    EXPECT_EQ(w, 65535);
    uint32_t dw = 0;
    import(path, "S", "minus", dw, 1u);
    EXPECT_EQ(dw, 4294967295u);
    int i = 0;
    import(path, "S", "trail", i, 7);
    // Reading stops at the first character that is not part of the number.
    EXPECT_EQ(i, 12);
    import(path, "S", "word", i, 7);
    // Text without a leading number gives 0, not the default; the default is for an empty value or
    // a missing key.
    EXPECT_EQ(i, 0);
    import(path, "S", "empty", i, 7);
    EXPECT_EQ(i, 7);
    import(path, "S", "missing", i, 8);
    EXPECT_EQ(i, 8);
    long l = 0;
    import(path, "S", "minus", l, 3L);
    EXPECT_EQ(l, -1);
    double d = 0;
    import(path, "S", "real", d, 2.0);
    EXPECT_EQ(d, 1.5e-3);
    float f = 0;
    import(path, "Nope", "real", f, 2.5f);
    EXPECT_EQ(f, 2.5f);
    std::string s;
    import(path, "S", "empty", s, std::string("def"));
    // Unlike for numbers, an empty value is a valid string, so the default is not used.
    EXPECT_EQ(s, "");
    import(path, "S", "missing", s, std::string("def"));
    EXPECT_EQ(s, "def");
    import((dir / "absent.kqd").c_str(), "S", "trail", s, std::string("weg"));
    EXPECT_EQ(s, "weg");
}

TEST_F(IniValues, DoublesReadBackBitExact)
{
    // These values have at most 15 significant digits, so a text of 15 digits identifies each
    // double exactly.
    for (double v : {-1.23456789012345e-5, 230.1, 0.1, 1e-300, -987654.321}) {
        ASSERT_EQ(ExportValue(path, "S", "d", v), 1);
        double back = 0;
        import(path, "S", "d", back, 0.0);
        // Compares the bytes, so a difference in the last bit fails too.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << Raw("d");
    }
    EXPECT_EQ(Raw("d"), "-987654.321");
}

TEST_F(IniValues, ListsReadWithoutEmptyItemsAndCountBeyondTheArray)
{
    WriteFile(ini, "[S]\r\ngaps=1,,2,\r\nfive=1,2,3,4,5\r\n");
    int four[4] = {};
    // "1,,2," counts as two items, since empty ones are skipped; the rest of the array is filled
    // with the default 9.
    EXPECT_EQ(import(path, "S", "gaps", four, 4, 9), 2);
    EXPECT_EQ(std::vector<int>(four, four + 4), (std::vector<int>{1, 2, 9, 9}));
    int three[3] = {};
    // The count returned is that of the file, 5, even though the array takes three. A caller must
    // limit its loop to the array's size and not to this count.
    EXPECT_EQ(import(path, "S", "five", three, 3, 9), 5);
    EXPECT_EQ(std::vector<int>(three, three + 3), (std::vector<int>{1, 2, 3}));
    long none[2] = {5, 5};
    EXPECT_EQ(import(path, "S", "missing", none, 2, 4L), 0);
    EXPECT_EQ(std::vector<long>(none, none + 2), (std::vector<long>{4, 4}));
}

TEST_F(IniValues, ListsOfUpTo128ValuesReadBackWholeAndLongerOnesAreRefused)
{
    long values[129];
    for (int k = 0; k < 129; ++k)
        values[k] = LONG_MIN + k; // 20 characters each: far beyond 2047 in all
    EXPECT_EQ(ExportValue(path, "S", "max", values, 128), 1);
    long back[128] = {};
    // 128 items of 20 characters and 127 commas make 2687 characters, and all must come back.
    EXPECT_EQ(import(path, "S", "max", back, 128, 0L), 128);
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
    EXPECT_EQ(ExportValue(path, "S", "over", values, 129), 0);
    EXPECT_EQ(Raw("over"), "<none>");
    int ints[129] = {};
    // 129 zeros take just 257 characters, so it is the number of items that is refused and not the
    // length.
    EXPECT_EQ(ExportValue(path, "S", "over", ints, 129), 0);
    EXPECT_EQ(Raw("over"), "<none>");
}

TEST_F(IniValues, OneWriteKeepsTheOtherLinesByteForByte)
{
    // The comment, the spaces around "=", the blank line and the quotes are there because a writer
    // that rebuilt the file from parsed values would lose them.
    const std::string before = "; Gerät\r\n[A]\r\nx = 1 \r\n\r\n[S]\r\nkey=alt\r\nother=\"q\"\r\n[B]\r\ny=2\r\n";
    WriteFile(ini, before);
    EXPECT_EQ(ExportValue(path, "S", "key", 5), 1);
    std::string expected = before;
    expected.replace(expected.find("key=alt"), 7, "key=5");
    EXPECT_EQ(ReadFile(ini), expected);
}

TEST_F(IniValues, NamesAndValuesThatBreakTheLineAreRefused)
{
    WriteFile(ini, "[S]\r\nk=1\r\n");
    const std::string before = ReadFile(ini);
    // Written as it stands, this value would end its line and open a section X.
    EXPECT_EQ(ExportValue(path, "S", "k", std::string("2\r\n[X]")), 0);
    EXPECT_EQ(ExportValue(path, "S", "k", std::string("2\n")), 0);
    // A "]" would close the section header early, and an "=" in a key would move the start of the
    // value.
    EXPECT_EQ(ExportValue(path, "S]", "k", 2), 0);
    EXPECT_EQ(ExportValue(path, "S", "k=v", 2), 0);
    EXPECT_EQ(ExportValue(path, "S", "k]", 2), 0);
    EXPECT_EQ(ExportValue(path, "S\n", "k", 2), 0);
    EXPECT_EQ(ExportValue(path, "S", "k\r", 2), 0);
    EXPECT_EQ(ExportValue(path, "S", "", 2), 0);
    EXPECT_EQ(ReadFile(ini), before);
}

TEST_F(IniValues, AFileThatCannotBeWrittenGivesZero)
{
    const std::string inMissingDir = dir / "fehlt/geraet.kqd";
    EXPECT_EQ(ExportValue(inMissingDir.c_str(), "S", "k", 1), 0);
}

TEST_F(IniValues, ASessionKeepsTheChangesInMemoryUntilItsFlush)
{
    WriteFile(ini, "[S]\r\nk=1\r\n");
    {
        tamro::IniWriteSession session(ini);
        ASSERT_TRUE(session.Active());
        EXPECT_EQ(ExportValue(path, "S", "k", 2), 1);
        // Section T is not in the file yet; the flush appends it at the end.
        EXPECT_EQ(ExportValue(path, "T", "n", 3.5), 1);
        int k = 0;
        import(path, "S", "k", k, 0);
        EXPECT_EQ(k, 2); // read from the session
        EXPECT_EQ(ReadFile(ini), "[S]\r\nk=1\r\n");
        EXPECT_EQ(session.Pending(), 2u);
        // Another writer meanwhile: kept by the flush.
        ASSERT_TRUE(sys::WritePrivateProfileString("S", "fremd", "x", ini));
        tamro::IniWriteSession inner(ini);
        // The outer session already holds this path, so a second one stays inactive.
        EXPECT_FALSE(inner.Active());
        EXPECT_TRUE(session.Flush());
        EXPECT_EQ(session.Pending(), 0u);
        // The flush applies the two pending changes to the file as it is now, not to the copy read
        // at the start, so "fremd" survives.
        EXPECT_EQ(ReadFile(ini), "[S]\r\nk=2\r\nfremd=x\r\n[T]\r\nn=3.5\r\n");
        EXPECT_EQ(ExportValue(path, "S", "k", 4), 1);
    }
    EXPECT_EQ(Raw("k"), "4"); // the end of the session flushed
}

TEST_F(IniValues, ASessionOnAFileThatCannotBeWrittenKeepsItsChanges)
{
    const std::string inMissingDir = dir / "fehlt/geraet.kqd";
    tamro::IniWriteSession session(inMissingDir);
    ASSERT_TRUE(session.Active());
    // Succeeds because the change goes to memory; the missing folder shows up at the flush.
    EXPECT_EQ(ExportValue(inMissingDir.c_str(), "S", "k", 1), 1);
    EXPECT_FALSE(session.Flush());
    // A failed flush keeps the change pending, so the same session can try again once the folder
    // exists.
    EXPECT_EQ(session.Pending(), 1u);
    ASSERT_EQ(::mkdir((dir / "fehlt").c_str(), 0700), 0);
    EXPECT_TRUE(session.Flush());
    EXPECT_EQ(sys::GetPrivateProfileString("S", "k", "", inMissingDir), "1");
}

TEST_F(IniValues, ADiscardedSessionLeavesTheFileAsItWas)
{
    WriteFile(ini, "[S]\r\nk=1\r\n");
    {
        tamro::IniWriteSession session(ini);
        EXPECT_EQ(ExportValue(path, "S", "k", 2), 1);
        session.Discard();
        EXPECT_EQ(session.Pending(), 0u);
        int k = 0;
        import(path, "S", "k", k, 0);
        EXPECT_EQ(k, 1); // the session's copy is the file again
    }
    // With nothing pending, the end of the session leaves the file alone.
    EXPECT_EQ(ReadFile(ini), "[S]\r\nk=1\r\n");
}

TEST_F(IniValues, APrivateSessionMakesANewFile0600AndKeepsAnExistingFilesMode)
{
    const auto mode = [](const std::string& p) {
        struct stat st {};
        // A file that cannot be queried gives 0, which matches neither mode expected below.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    {
        tamro::IniWriteSession session(ini, sys::ProfileFile::Private);
        EXPECT_EQ(ExportValue(path, "S", "k", 1), 1);
    }
    EXPECT_EQ(mode(ini), 0600u);
    ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
    {
        tamro::IniWriteSession session(ini, sys::ProfileFile::Private);
        EXPECT_EQ(ExportValue(path, "S", "k", 2), 1);
    }
    // Private sets the mode of a file being created; one that exists keeps what its owner chose.
    EXPECT_EQ(mode(ini), 0644u);
    EXPECT_EQ(Raw("k"), "2");
}
