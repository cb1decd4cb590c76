/*
 * Checks how CNumString turns numbers into text and text back into numbers, with and without
 * locale separators. The separators are state shared by the whole class, so a test that sets them
 * has to reset them, or later tests in the same process would format differently. The boolean flag
 * given to the constructor or to a Cvt call decides whether that state counts. The Cvt calls
 * return 1 or 0 and write their target on success alone, which the tests show with a preset value.
 */
#include "Util/NumString.h"

#include <gtest/gtest.h>

#include "testsupport/Env.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>

namespace {

// Fixes the separators of the locale switch for a test and restores the
// environment's afterwards.
class ScopedSeparators {
public:
    ScopedSeparators(const char* decimal, const char* thousands)
    {
        NumSeparators s{decimal, thousands};
        CNumString::SetLocaleSeparators(&s);
    }
    // Passing null drops the fixed pair. Since this happens at the end of a block, one test can go
    // through several pairs in turn.
    ~ScopedSeparators() { CNumString::SetLocaleSeparators(nullptr); }
};

TEST(NumStringFormat, LocaleOff)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int precision;
        const char* expect;
    };
    // A negative precision asks for decimals and a positive one for significant digits: 1234.5678
    // gives 1234.57 with -2 but 1200 with 2. Below one, decimals count from the first non-zero
    // digit, so 0.012345 with -2 keeps 0.012. Rounding can change the form: 999999999999 carries
    // into a thirteenth digit at the ten-digit limit and comes out with an exponent, while
    // 123456789012 stays plain.
    const Case cases[] = {
        {1234.5678, -2, "1234.57"},
        {1234.5678, 2, "1200"},
        {1234.5678, 0, "1235"},
        {-1234.5678, -2, "-1234.57"},
        {0.012345, -2, "0.012"},
        {999.96, -1, "1000"},
        {0.0, -3, "0"},
        {-0.0, -3, "0"},
        {1e-310, 5, "0"},
        {1.0e15, 3, "0.100E16"},
        {1.0e-15, 3, "0.100E-14"},
        {123456789012.0, 0, "123456789000"},  // at most 10 digits
        {999999999999.0, 0, "0.1000000000E13"},
        {1.0 / 3.0, 15, "0.3333333333"},
        {0.5, 0, "0.5"},
        {2.0 / 3.0, 0, "0.7"},
        {1.0, -1, "1.0"},
        {nan, 3, "----------"},
        {inf, 3, "----------"},
        {-inf, 3, "----------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " p " + std::to_string(c.precision));
        EXPECT_EQ(std::string(CNumString(c.value, c.precision, false)), c.expect);
    }
    EXPECT_EQ(std::string(CNumString(1234.5678f, -2, false)), "1234.57");
}

TEST(NumStringFormat, LocaleSeparators)
{
    {
        ScopedSeparators german(",", ".");
        EXPECT_EQ(std::string(CNumString(1234.5678, -2, true)), "1.234,57");
        // Rounding carries 999.96 to four digits, so grouping has to work on the rounded text; the
        // unrounded number would need no separator.
        EXPECT_EQ(std::string(CNumString(999.96, -1, true)), "1.000");
        EXPECT_EQ(std::string(CNumString(1234567.0, 0, true)), "1.234.567");
        EXPECT_EQ(std::string(CNumString(0.25, -2, true)), "0,25");
        // The German pair is still set here, but the false flag keeps it out of the result.
        EXPECT_EQ(std::string(CNumString(1234.5678, -2, false)), "1234.57");
    }
    {
        ScopedSeparators english(".", ",");
        EXPECT_EQ(std::string(CNumString(1234.5678, -2, true)), "1,234.57");
        EXPECT_EQ(std::string(CNumString(999.96, -1, true)), "1,000");
    }
    {
        // Separators of more than one character are not taken.
        ScopedSeparators odd("::", "ab");
        EXPECT_EQ(CNumString::LocaleSeparators().decimal, ".");
        EXPECT_EQ(CNumString::LocaleSeparators().thousands, "");
        EXPECT_EQ(std::string(CNumString(1234.5678, -2, true)), "1234.57");
    }
    {
        ScopedSeparators none("", "\xE2\x80\xAF");  // narrow no-break space is one character
        EXPECT_EQ(CNumString::LocaleSeparators().decimal, ".");
        // The literal is split because a hex escape takes every hex digit that follows; unsplit,
        // the digits 234 would become part of the last escape.
        EXPECT_EQ(std::string(CNumString(1234.5, -1, true)), "1\xE2\x80\xAF" "234.5");
    }
}

TEST(NumStringFormat, GermanLocaleFromEnvironment)
{
    // The locale is created just to learn whether it is installed, and is freed again at once.
    locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t{});
    if (!de)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    freelocale(de);
    // Read again once the variable is back.
    struct Reset {
        // Locals are destroyed in reverse order, so this object must be declared before lcAll: the
        // variable is restored first and the separators are read afterwards.
        ~Reset() { CNumString::SetLocaleSeparators(nullptr); }
    } reset;
    testsupport::ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
    // Null makes the class read the environment again, so the call has to follow the change of
    // LC_ALL.
    CNumString::SetLocaleSeparators(nullptr);
    EXPECT_EQ(std::string(CNumString(1234.5678, -2, true)), "1.234,57");
    double v = 0;
    EXPECT_EQ(CNumString(std::string("1.234,57")).CvtToDouble(&v, true), 1);
    EXPECT_DOUBLE_EQ(v, 1234.57);
}

TEST(NumStringFormat, Integers)
{
    EXPECT_EQ(std::string(CNumString(0)), "0");
    EXPECT_EQ(std::string(CNumString(-123)), "-123");
    EXPECT_EQ(std::string(CNumString(1234567)), "1234567");
    // The smallest int has no positive counterpart in int, so plain negation before writing the
    // digits would overflow.
    EXPECT_EQ(std::string(CNumString(std::numeric_limits<int>::min())), "-2147483648");
}

TEST(NumStringConvert, Texts)
{
    struct Case {
        const char* text;
        bool german;   // locale on with ',' and '.'; else locale off
        bool ok;
        double expect;
    };
    // A blank ends the number and the rest is ignored, but a letter or tab directly behind it
    // refuses the text. With the locale on, "1.5" loses its thousands separator and reads as 15;
    // with it off, a comma serves as decimal point. Empty and blank texts succeed with 0.
    const Case cases[] = {
        {"12 abc", false, true, 12.0},
        {"12a", false, false, 0},
        {"1,5", false, true, 1.5},
        {"1.5", true, true, 15.0},
        {"1.234,57", true, true, 1234.57},
        {"  -2.5e3", false, true, -2500.0},
        {"", false, true, 0.0},
        {"   ", false, true, 0.0},
        {"  abc", false, false, 0},
        {"1e999", false, false, 0},
        {"-1e999", false, false, 0},
        {"0x1A", false, false, 0},
        {"nan", false, false, 0},
        {"7\t", false, false, 0},
    };
    ScopedSeparators german(",", ".");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so finding it afterwards proves that a refused text left the target
        // alone.
        double v = -99.0;
        EXPECT_EQ(CNumString(std::string(c.text)).CvtToDouble(&v, c.german), c.ok ? 1 : 0);
        EXPECT_DOUBLE_EQ(v, c.ok ? c.expect : -99.0);
    }
}

TEST(NumStringConvert, OverlongTextIsRefused)
{
    std::string text = "12";
    // 254 characters are still accepted; the next text has 2 + 253 = 255 and is refused as a whole
    // instead of being cut.
    text.resize(254, ' ');
    double v = -1.0;
    EXPECT_EQ(CNumString(text).CvtToDouble(&v, false), 1);
    EXPECT_EQ(v, 12.0);
    text = "12" + std::string(253, '0');  // a prefix of it would read as 12000...
    v = -1.0;
    EXPECT_EQ(CNumString(text).CvtToDouble(&v, false), 0);
    EXPECT_EQ(v, -1.0);
}

TEST(NumStringConvert, FloatAndInt)
{
    float f = -1.0f;
    EXPECT_EQ(CNumString(std::string("2.5")).CvtToFloat(&f, false), 1);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(CNumString(std::string("2.5x")).CvtToFloat(&f, false), 0);
    EXPECT_EQ(f, 2.5f);
    // 1e39 fits a double but exceeds the float range of about 3.4e38, so the range has to be
    // checked for the narrower type too.
    EXPECT_EQ(CNumString(std::string("1e39")).CvtToFloat(&f, false), 0);
    EXPECT_EQ(f, 2.5f);

    // The int conversion is more lenient than CvtToDouble: it stops at the first character that is
    // no digit, and gives 0 if there was none.
    EXPECT_EQ(int(CNumString(std::string("  -42xyz"))), -42);
    EXPECT_EQ(int(CNumString(std::string("+7"))), 7);
    EXPECT_EQ(int(CNumString(std::string("abc"))), 0);
    EXPECT_EQ(int(CNumString(std::string(""))), 0);
}

} // namespace
