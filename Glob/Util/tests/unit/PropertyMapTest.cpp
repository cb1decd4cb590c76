/*
 * Checks the parsing of configuration strings and profile entries into a map, the conversion of
 * its values to numbers, and the tick counters with their stop watch. Keys are stored in upper
 * case and found in any case, and the whole configuration text is kept under the empty key.
 * Escaping with QuoteString lets a value carry commas and backslashes through Init unharmed. The
 * stop watch writes its result when it is destroyed, so the tests end its block before they look.
 */
#include "Util/PropertyMap.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <thread>

namespace {

using Entries = std::map<std::string, std::string>;

// The entries without the whole string kept under the empty key.
Entries Keyed(const CPropertyMap& map)
{
    Entries e = map.Entries();
    e.erase("");
    return e;
}

} // namespace

TEST(PropertyMap, InitParsesAPortConfiguration)
{
    CPropertyMap map;
    const char* config = "  PortID = \"COM1:\", Baudrate = 9600, Name = A\\, B";
    EXPECT_EQ(map.Init(config), 0u);
    EXPECT_EQ(map["PORTID"], "COM1:");
    EXPECT_EQ(map["baudrate"], "9600");
    EXPECT_EQ(map["Name"], "A, B");
    EXPECT_EQ(map["Stopbits"], "");
    EXPECT_EQ(map[""], config + 2); // without the leading blanks
    EXPECT_EQ(map[nullptr], "");
    // Three keys and the whole text make four; looking up the missing Stopbits and the null key
    // has added nothing.
    EXPECT_EQ(map.GetCount(), 4u);

    // Init starts afresh; Add adds to what is there.
    EXPECT_EQ(map.Init("X=1"), 0u);
    EXPECT_EQ(map.Add("y = 2"), 0u);
    EXPECT_EQ(Keyed(map), (Entries{{"X", "1"}, {"Y", "2"}}));
    // Null is not an error: Init then leaves an empty map, without even the entry for the whole
    // text.
    EXPECT_EQ(map.Init(nullptr), 0u);
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(map.Add(nullptr), 0u);
}

TEST(PropertyMap, ConfigurationStringSyntax)
{
    struct Case {
        const char* text;
        unsigned long result;
        Entries entries;
    } cases[] = {
        {"Baudrate = 9600 , Parity=N", 0, {{"BAUDRATE", "9600"}, {"PARITY", "N"}}},
        {"A=1,,B=2", 0, {{"A", "1"}, {"B", "2"}}},
        {"A=1, 2B=3", PM_ERR_ARGUMENT, {{"A", "1"}}},
        {"A=1, B, C=3", PM_ERR_ARGUMENT, {{"A", "1"}}},          // entries after the bad one are not read
        {"A=\"x\\, y\"", 0, {{"A", "x, y"}}},                      // escaped comma inside quotes
        {"A=\"x, y\"", PM_ERR_ARGUMENT, {{"A", "\"x"}}},           // unescaped: split, 'y"' is illegal
        {"A=1, A=2", 0, {{"A", "2"}}},
        {"a b = 1", 0, {{"A B", "1"}}},                            // inner blanks stay in the key
        {"A==1", 0, {{"A", "=1"}}},
        {"A=\"\"", 0, {{"A", ""}}},
        {"A='q'", 0, {{"A", "'q'"}}},                              // only double quotes are removed
        {"A=1,", 0, {{"A", "1"}}},
        {" , ,", 0, {}},
        {"A=x\\", 0, {{"A", "x\\"}}},                              // a single backslash at the end stays
        {"A=a\\\\b\\qc", 0, {{"A", "a\\bqc"}}},                    // every escape is resolved
        {"A=C:\\\\dir\\\\, B=1", 0, {{"A", "C:\\dir\\"}, {"B", "1"}}}, // escaped backslash before a comma
        {"; note, A=1", 0, {{"A", "1"}}},
        {"=1", PM_ERR_ARGUMENT, {}},
        {"\xc3\x84=1", PM_ERR_ARGUMENT, {}},                       // keys begin with an ASCII letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CPropertyMap map;
        EXPECT_EQ(map.Init(c.text), c.result);
        // Parsing stops at the first bad entry and keeps those read before it, so a map may hold
        // entries although Init returned an error.
        EXPECT_EQ(Keyed(map), c.entries);
        // The whole text is kept even if parsing fails. Among the cases just " , ," begins with a
        // blank, and it is stored without it.
        EXPECT_EQ(map[""], c.text + (c.text[0] == ' ' ? 1 : 0)); // a comment does not replace it
    }
}

TEST(PropertyMap, QuotingRoundTripsThroughConfigurationStrings)
{
    EXPECT_EQ(QuoteString("a,b\\c", ","), "a\\,b\\\\c");
    EXPECT_EQ(DequoteString("a\\,b\\\\c", nullptr), "a,b\\c");
    // With a set, only its characters and backslashes are unescaped.
    EXPECT_EQ(DequoteString("a\\,b\\xc\\\\d\\", ","), "a,b\\xc\\d\\");
    EXPECT_EQ(DequoteString("\\x\\", nullptr), "x\\");

    const char* texts[] = {"plain", "a,b", "C:\\dir\\", "\\", "\\\\,", ",,", "x\\,y", "", "Port = \"COM1:\", Baud=1\\"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // Both ways of removing the escapes give the same text, because quoting with "," puts a
        // backslash only before commas and backslashes, and the set given below covers both.
        const std::string quoted = QuoteString(t, ",");
        EXPECT_EQ(DequoteString(quoted, nullptr), t);
        EXPECT_EQ(DequoteString(quoted, ","), t);
        // As a value inside a configuration string, followed by another entry.
        CPropertyMap map;
        // For "a,b" the string becomes Inner="a\,b", Next=1. The outer quotes are removed by
        // parsing and quotes within the value stay. Finding Next shows that neither an escaped
        // comma nor a backslash at the end of the value has swallowed the real separator.
        EXPECT_EQ(map.Init(("Inner=\"" + quoted + "\", Next=1").c_str()), 0u);
        EXPECT_EQ(map["Inner"], t);
        EXPECT_EQ(map["Next"], "1");
    }
}

TEST(PropertyMap, ParseProfileEntry)
{
    struct Case {
        const char* line;
        unsigned long result;
        const char* key;
        const char* value;
    } cases[] = {
        {"  key = \"v\" ", 0, "KEY", "v"},
        {"key = 'v'", 0, "KEY", "'v'"},
        {"Key\t=  a b  ", 0, "KEY", "a b"},
        {"k=\"", 0, "K", "\""},
        {"k=", 0, "K", ""},
        {"; comment", 0, "", ""},
        {"=1", PM_ERR_PROFILE_ENTRY, "old", "old"},
        {"", PM_ERR_PROFILE_ENTRY, "old", "old"},
        {"1a=2", PM_ERR_PROFILE_ENTRY, "old", "old"},
        {"abc", PM_ERR_PROFILE_ENTRY, "old", "old"},
        {nullptr, PM_ERR_PROFILE_ENTRY, "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(null)");
        // An error has to leave both strings at "old", whereas a comment line succeeds and empties
        // them. A single quote character as value is kept because it has no partner to be removed
        // with.
        std::string key = "old", value = "old";
        EXPECT_EQ(ParseProfileEntry(c.line, key, value), c.result);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}

TEST(PropertyMap, ParseNumbersTakeOnlyWholeNumbersInRange)
{
    // The two defaults differ from each other and from the numbers in the cases, so a result shows
    // whether its default was taken.
    constexpr uint32_t kDw = 1200;
    constexpr int kInt = -7;
    struct Case {
        const char* value; // null: key missing
        uint32_t dword;
        int integer;
    } cases[] = {
        {"9600", 9600, 9600},
        {"fast", kDw, kInt},
        {nullptr, kDw, kInt},
        {"", kDw, kInt},
        {"0x1F", kDw, 31},      // decimal only for ParseDWORD: not a whole number
        {"0X1f", kDw, 31},
        {"-0x10", kDw, -16},
        {"010", 10, 8},         // leading 0: octal for ParseInt
        {"08", 8, kInt},
        {"0", 0, 0},
        {"+5", 5, 5},
        {"-1", kDw, -1},
        {"4294967295", 4294967295u, kInt},
        {"4294967296", kDw, kInt},
        {"2147483647", 2147483647u, INT_MAX},
        {"2147483648", 2147483648u, kInt},
        {"-2147483648", kDw, INT_MIN},
        {"-2147483649", kDw, kInt},
        {"99999999999999999999999", kDw, kInt},
        {"9600 baud", kDw, kInt},
        {"0x", kDw, kInt},
        {"--1", kDw, kInt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        CPropertyMap map;
        if (c.value) {
            ASSERT_EQ(map.Init((std::string("Val=") + c.value).c_str()), 0u);
        }
        // No case expects 1, so a call that forgets to write its target is noticed.
        uint32_t dw = 1;
        int i = 1;
        // A missing, malformed or out-of-range value still returns 0 and delivers the default; the
        // only errors tested are a null or empty key, further down.
        EXPECT_EQ(map.ParseDWORD("val", dw, kDw), 0u);
        EXPECT_EQ(map.ParseInt("VAL", i, kInt), 0u);
        EXPECT_EQ(dw, c.dword);
        EXPECT_EQ(i, c.integer);
    }
    CPropertyMap map;
    map.Init("A=1");
    uint32_t dw = 5;
    int i = 5;
    EXPECT_EQ(map.ParseDWORD(nullptr, dw, 0), PM_ERR_ARGUMENT);
    EXPECT_EQ(map.ParseDWORD("", dw, 0), PM_ERR_ARGUMENT);
    EXPECT_EQ(map.ParseInt(nullptr, i, 0), PM_ERR_ARGUMENT);
    EXPECT_EQ(map.ParseInt("", i, 0), PM_ERR_ARGUMENT);
    // With an illegal key not even the default is written: the 5 stays.
    EXPECT_EQ(dw, 5u);
    EXPECT_EQ(i, 5);
}

TEST(HiResTicks, StopWatchOnTheInstalledClock)
{
    sys::FakeClock clock(1000);
    // Declared after the clock it refers to, this object is destroyed first, so the fake clock is
    // never gone while still installed.
    sys::ScopedClock scoped(clock);
    constexpr int64_t kMinuteUs = 60LL * 1000 * 1000;
    uint32_t fits = 0, tooLong = 0;
    int64_t wide = 0;
    {
        CHiResStopWatch w(&fits);
        // 71 minutes are 4,260,000,000 microseconds, just below the 32-bit limit of 4,294,967,295.
        // The 72 minutes below are 4,320,000,000, and the 32-bit result stays at its maximum
        // instead of wrapping to a small number.
        clock.Advance(71 * 60 * 1000);
        EXPECT_EQ(w.TimeElapsedInUSec(), 71 * kMinuteUs);
    }
    EXPECT_EQ(fits, static_cast<uint32_t>(71 * kMinuteUs));
    {
        CHiResStopWatch w32(&tooLong);
        CHiResStopWatch w64(&wide);
        // The cast picks the 64-bit constructor, since a bare nullptr would fit both pointer
        // types. Such a watch has no target to write when it ends.
        CHiResStopWatch none(static_cast<int64_t*>(nullptr));
        clock.Advance(72 * 60 * 1000);
    }
    EXPECT_EQ(tooLong, 0xFFFFFFFFu); // more than 71.6 minutes
    EXPECT_EQ(wide, 72 * kMinuteUs);
    EXPECT_EQ(GetHighResTickCount(), 1000u + 143 * 60 * 1000);
}

TEST(HiResTicks, SystemCountersAreMonotonicAndAgree)
{
    int64_t elapsed = 0;
    // The counters are read before the watch starts and again after it ends, so their interval
    // encloses the watch's and can't be shorter.
    const int64_t us0 = GetUSecTickCount();
    const uint32_t ms0 = GetHighResTickCount();
    {
        CHiResStopWatch w(&elapsed);
        // A real interval for the watch and the counters to measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int64_t us1 = GetUSecTickCount();
    const uint32_t ms1 = GetHighResTickCount();
    EXPECT_GE(elapsed, 20000);
    EXPECT_GE(us1 - us0, elapsed);
    // Unsigned subtraction gives the right distance even if the 32-bit counter wraps between the
    // two readings.
    EXPECT_GE(ms1 - ms0, 20u);
    // Both count the same clock: milliseconds are the microseconds / 1000, cut to 32 bits.
    EXPECT_LE(static_cast<uint32_t>(ms0 - static_cast<uint32_t>(us0 / 1000)), 1u);
}
