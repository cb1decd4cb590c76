// Number texts, ranges and values.
#include "Tamro32/value/NumString.h"
#include "Tamro32/value/TvRange.h"
#include "Tamro32/value/TvValue.h"

#include "Util/NumString.h"

#include "testsupport/ProcessLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The framework's number text beside the utility library's of the same name.
using NumText = tamro::CNumString;
using tamro::CNumStringFlags;
using tamro::TvRange;
using tamro::TvValue;

namespace {

struct FormatCase {
    double value;
    const char* text;
};

class DefaultFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(DefaultFormat, GivesTheFileText)
{
    EXPECT_EQ(NumText(GetParam().value), GetParam().text);
}

// The text has at most 14 significant digits, never an exponent, and no sign on zero. The value
// 99999999999999.9 has 15 digits, so its last 9 is dropped and 14 nines remain.
INSTANTIATE_TEST_SUITE_P(
    Doubles, DefaultFormat,
    testing::Values(FormatCase{123456.789, "123456.789"}, FormatCase{0.5, "0.5"}, FormatCase{-0.5, "-0.5"},
                    FormatCase{0.001234, "0.001234"}, FormatCase{0.0, "0"}, FormatCase{-0.0, "0"},
                    FormatCase{1e20, "100000000000000000000"}, FormatCase{100.0, "100"},
                    FormatCase{1.5e-20, "0.000000000000000000015"}, FormatCase{1.0 / 3, "0.33333333333333"},
                    // the 15th digit is cut, not rounded
                    FormatCase{2.0 / 3, "0.66666666666666"}, FormatCase{-1234.5, "-1234.5"},
                    FormatCase{99999999999999.9, "99999999999999"}, FormatCase{0.1, "0.1"}));

TEST(NumString, FloatShowsItsBinaryError)
{
    // The float nearest to 0.1 widens to 0.100000001490116 at 15 digits, and cutting the last one
    // leaves this text. The double 0.1 shows no such tail.
    EXPECT_EQ(NumText(0.1f), "0.10000000149011");
    EXPECT_EQ(NumText(0.5f), "0.5");
}

TEST(NumString, GroupingAndDecimals)
{
    // The first flag is the number of decimals, where -1 keeps those the value has. The second
    // turns on grouping by thousands.
    CNumStringFlags grouped{-1, true};
    EXPECT_EQ(NumText(1234567.5, false, &grouped), "1,234,567.5");
    EXPECT_EQ(NumText(999.0, false, &grouped), "999");
    EXPECT_EQ(NumText(-1234.0, false, &grouped), "-1,234");
    CNumStringFlags two{2, false};
    EXPECT_EQ(NumText(3.14159, false, &two), "3.14");
    // Fixed decimals are cut as well, so 2.999 gives 2.99 and not 3.00. Missing ones are filled
    // with zeros.
    EXPECT_EQ(NumText(2.999, false, &two), "2.99");
    EXPECT_EQ(NumText(3.0, false, &two), "3.00");
    EXPECT_EQ(NumText(3.1, false, &two), "3.10");
}

TEST(NumString, UserSeparatorsWithTheLocaleFlag)
{
    // The first text is the decimal sign and the second the group sign. They are set through the
    // utility library's class but also reach the framework's texts, when the second argument is
    // true.
    NumSeparators user{",", "."};
    ::CNumString::SetLocaleSeparators(&user);
    CNumStringFlags grouped{-1, true};
    EXPECT_EQ(NumText(1234567.5, true, &grouped), "1.234.567,5");
    EXPECT_EQ(NumText(0.25, true), "0,25");
    EXPECT_EQ(NumText(0.25, false), "0.25");
    ::CNumString::SetLocaleSeparators(nullptr);
}

TEST(NumString, IntegersNeverGroup)
{
    EXPECT_EQ(NumText(-42, true), "-42");
    EXPECT_EQ(NumText(1234567, true), "1234567");
}

TEST(NumString, NonFiniteValuesGiveAWord)
{
    EXPECT_EQ(NumText(std::nan("")), "nan");
    EXPECT_EQ(NumText(-HUGE_VAL), "-inf");
}

// The value counts only when number is true.
struct ParseCase {
    const char* text;
    bool number;
    double value;
};

class CvtToDouble : public testing::TestWithParam<ParseCase> {};

TEST_P(CvtToDouble, ReadsOnlyPlainNumbers)
{
    // The start value -99 shows whether a refused text leaves the target untouched.
    double value = -99.0;
    ASSERT_EQ(NumText(std::string(GetParam().text)).CvtToDouble(value), GetParam().number ? 1 : 0)
        << GetParam().text;
    EXPECT_DOUBLE_EQ(value, GetParam().number ? GetParam().value : -99.0);
}

// One point or one comma may serve as the decimal sign, but not two signs of either kind. Leading
// blanks pass and trailing ones do not. A lone sign or decimal sign reads as 0, while an empty or
// blank text is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, CvtToDouble,
    testing::Values(ParseCase{" 12.5", true, 12.5}, ParseCase{"12,5", true, 12.5}, ParseCase{"-0,25", true, -0.25},
                    ParseCase{"+7", true, 7}, ParseCase{"-", true, 0}, ParseCase{"+", true, 0},
                    ParseCase{".", true, 0}, ParseCase{"1.2.3", false, 0}, ParseCase{"1,2.3", false, 0},
                    ParseCase{"1e3", false, 0}, ParseCase{"abc", false, 0}, ParseCase{"12.5 ", false, 0},
                    ParseCase{"", false, 0}, ParseCase{"   ", false, 0}, ParseCase{"1 000", false, 0},
                    ParseCase{"--1", false, 0}));

TEST(NumString, NumberBeyondTheDoubleRangeIsNone)
{
    double value = 5;
    // A 1 with 400 zeros is beyond the largest double, about 1.8e308, so it is refused and value
    // stays 5. The -1e308 below still fits.
    EXPECT_EQ(NumText("1" + std::string(400, '0')).CvtToDouble(value), 0);
    EXPECT_EQ(value, 5.0);
    EXPECT_EQ(NumText("-1" + std::string(308, '0')).CvtToDouble(value), 1);
}

TEST(NumString, CvtToFloatTakesANullTarget)
{
    float f = 0;
    EXPECT_EQ(NumText(std::string("2,5")).CvtToFloat(&f), 1);
    EXPECT_EQ(f, 2.5f);
    // With a null target the call still tells whether the text is a number.
    EXPECT_EQ(NumText(std::string("2,5")).CvtToFloat(nullptr), 1);
    EXPECT_EQ(NumText(std::string("x")).CvtToFloat(nullptr), 0);
}

TEST(NumString, LeadingInteger)
{
    // Unlike CvtToDouble, this conversion accepts trailing text and gives 0 when no digits lead.
    EXPECT_EQ(int(NumText(std::string("42abc"))), 42);
    EXPECT_EQ(int(NumText(std::string("abc"))), 0);
}

// The texts of the device files and the values read from the pages, for a
// set of values and typed texts.
std::vector<std::string> FileTextsAndReadValues()
{
    std::vector<std::string> out;
    const CNumStringFlags three{3, false};
    // Each value is written as a double, as a float and with three decimals, which gives 24 texts
    // ahead of the six typed ones.
    for (double v : {230.0, 0.28, 1.0, 10000.0, -1234.5, 0.001234, 1.0 / 3, 1e20})
        for (const NumText& text : {NumText(v), NumText(static_cast<float>(v)), NumText(v, false, &three)})
            out.push_back(text);
    for (const char* typed : {"230", "0,28", "0.28", "-12.5", "1e3", "7 "}) {
        // A refused text leaves -1 in place, so 1e3 adds the line "0 -1".
        double value = -1;
        const int ok = NumText(std::string(typed)).CvtToDouble(value);
        out.push_back(std::to_string(ok) + " " + std::string(NumText(value)));
    }
    return out;
}

TEST(NumString, DesktopLocalesGiveTheTextsOfTheCLocale)
{
    // The reference is taken before any locale is switched. Its first entry is asserted, because
    // comparing against a wrong reference would prove nothing.
    const std::vector<std::string> c = FileTextsAndReadValues();
    ASSERT_EQ(c[0], "230");
    for (const char* name : testsupport::kDesktopLocales) {
        testsupport::ScopedProcessLocale locale(name);
        if (!locale.Installed())
            GTEST_SKIP() << "locale " << name << " is not installed (scripts/deps.sh makes it)";
        EXPECT_EQ(FileTextsAndReadValues(), c) << name;
    }
}

// Round adds the half but does not cut to a whole number: 1.2 becomes 1.7, -1.2 becomes -1.7, and
// 0 stays 0.
TEST(TvRange, RoundMovesHalfAUnitAwayFromZero)
{
    TvRange a = TvRange(1.2, 3.7).Round();
    EXPECT_DOUBLE_EQ(a.Min(), 1.7);
    EXPECT_DOUBLE_EQ(a.Max(), 4.2);
    TvRange b = TvRange(-1.2, 0).Round();
    EXPECT_DOUBLE_EQ(b.Min(), -1.7);
    EXPECT_EQ(b.Max(), 0.0);
}

TEST(TvRange, OrderAbsMaxDelta)
{
    // The constructor keeps the ends as given, here in reverse, and SetOrdered swaps them.
    TvRange r(5, 1);
    r.SetOrdered();
    EXPECT_EQ(r, TvRange(1, 5));
    EXPECT_EQ(TvRange(-7, 3).GetAbsMax(), 7.0);
    EXPECT_EQ(TvRange(1, 5).Delta(), 4.0);
}

TEST(TvRange, RangeOperatorsChangeTheLeftNumberOperatorsDoNot)
{
    TvRange a(1, 2), b(10, 20);
    // Adding a range works like +=: a itself becomes 11 to 22 and sum gets the same. Adding or
    // dividing by a number returns a new range and leaves a alone.
    TvRange sum = a + b;
    EXPECT_EQ(a, TvRange(11, 22));
    EXPECT_EQ(sum, a);
    TvRange shifted = a + 2.0;
    EXPECT_EQ(a, TvRange(11, 22));
    EXPECT_EQ(shifted, TvRange(13, 24));
    EXPECT_EQ(a / 2.0, TvRange(5.5, 11));
}

TEST(TvValue, ComparesValuesOnly)
{
    // The stamps are an hour apart, yet the two compare equal because only the values count.
    TvValue a(1.0f, CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 12, 0, 0, 0));
    TvValue b(1.0f, CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 13, 0, 0, 0));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(b > a);
    TvValue d;
    EXPECT_EQ(d.GetValue(), 0.0f);
    EXPECT_EQ(d.GetPQUTCTimeStamp().GetSecondsSince1970(), 0u);
    EXPECT_EQ(d.GetPQUTCTimeStamp().GetMilliseconds(), 0u);
}

TEST(TvValue, AddingAValueAddsItsStampAsASpan)
{
    TvValue a(1.5f, CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 12, 0, 0, 900));
    // As a span since 1970 this stamp is 60.2 seconds. Added to 12:00:00.900 it gives
    // 12:01:01.100, with the milliseconds carrying into the seconds.
    TvValue b(2.0f, CPQUTCTimeStamp::CreateUTCTimeStamp(1970, 1, 1, 0, 1, 0, 200));
    a + b;
    EXPECT_EQ(a.GetValue(), 3.5f);
    EXPECT_EQ(a.GetPQUTCTimeStamp(), CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 12, 1, 1, 100));
    // Here a plain number changes the left operand too, unlike with TvRange.
    a + 1.0f;
    EXPECT_EQ(a.GetValue(), 4.5f);
}

} // namespace
