// The number texts of files and dialog fields under a desktop locale: the
// same as under "C", while texts meant for the user still follow the locale.
#include "Util/CNumbers.h"
#include "Util/NumDigits.h"
#include "Util/NumString.h"

#include "testsupport/ProcessLocale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::ScopedProcessLocale;

const double kValues[] = {230.0, -230.0, 0.1, 0.28, 1.5e-5, 12345.678, 1e300, 2.5, 1000.0, -0.000123};
const char* const kTexts[] = {"230", "2.5", "-0.28", "1e3", "12345.678 V", "  7.25", "0,5", ""};

// Everything the number-text functions give for the values and texts above.
std::vector<std::string> AllConversions()
{
    std::vector<std::string> out;
    for (double v : kValues) {
        // Digits and point read as 0.digits times ten to the power of point: 230.0 gives "2" and 3
        // with one digit, "230000" and 3 with six.
        for (int count : {1, 6, 15}) {
            const numdigits::Digits d = numdigits::Ecvt(v, count);
            out.push_back(d.digits + " " + std::to_string(d.point) + (d.negative ? " -" : " +"));
        }
        out.push_back(CNumString(v, -3, false));
        out.push_back(CNumString(v, 8, false));
        out.push_back(cnum::Format("%f|%.3e|%g|%6.3f", v, v, v, v));
    }
    for (const char* t : kTexts) {
        char* end = nullptr;
        // Strtod has a statement of its own because function arguments are evaluated in no fixed
        // order, and end must be set before end - t is taken. For "0,5" the "C" locale stops at
        // the comma after one character; a decimal comma would take three.
        const double read = cnum::Strtod(t, &end);
        out.push_back(cnum::Format("%.17g @%td %.17g %.17g", read, end - t, cnum::Atof(t), numdigits::ReadDoubleC(t)));
        // The -1 shows up in the text if a failed conversion leaves value alone.
        double value = -1;
        const int ok = CNumString(std::string(t)).CvtToDouble(&value, false);
        out.push_back(cnum::Format("%d %.17g", ok, value));
    }
    return out;
}

TEST(CNumbers, DesktopLocalesGiveTheTextsOfTheCLocale)
{
    // The reference has to be taken before a ScopedProcessLocale exists, while the process still
    // has the "C" locale it started with.
    const std::vector<std::string> c = AllConversions();
    ASSERT_EQ(c[0], "2 3 +");
    ASSERT_EQ(c[1], "230000 3 +");
    for (const char* name : testsupport::kDesktopLocales) {
        ScopedProcessLocale locale(name);
        // GTEST_SKIP returns from the test, so a missing locale also ends the check of those after
        // it in the list.
        if (!locale.Installed())
            GTEST_SKIP() << "locale " << name << " is not installed (scripts/deps.sh makes it)";
        const std::vector<std::string> here = AllConversions();
        ASSERT_EQ(here.size(), c.size());
        for (size_t i = 0; i < c.size(); ++i)
            EXPECT_EQ(here[i], c[i]) << name << ", conversion " << i;
    }
}

TEST(CNumbers, ScopeHoldsTheCLocaleOnlyWhileItLives)
{
    ScopedProcessLocale locale("de_DE.UTF-8");
    if (!locale.Installed())
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/deps.sh makes it)";
    char buf[32];
    {
        cnum::CLocaleScope c;
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        EXPECT_STREQ(buf, "2.5");
        double v = 0;
        ASSERT_EQ(std::sscanf("7.25", "%lf", &v), 1);
        EXPECT_EQ(v, 7.25);
        {
            // The end of the inner scope must bring back the "C" it found, not the desktop locale;
            // the next print checks that the outer scope still holds.
            cnum::CLocaleScope inner;
        }
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        EXPECT_STREQ(buf, "2.5");
    }
    // A text for the user follows the desktop again.
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2,5");
}

TEST(CNumbers, FormatGivesTheWholeText)
{
    const std::string long_(300, 'x');
    EXPECT_EQ(cnum::Format("%s|%.2f", long_.c_str(), 1.0), long_ + "|1.00");
    EXPECT_EQ(cnum::Format("%s", ""), "");
}

} // namespace
