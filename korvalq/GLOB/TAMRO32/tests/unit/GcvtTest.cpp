/*
 * Pins the texts that tamro::GcvtText gives for a value and a digit count, first over a table of
 * cases, then with the process locale switched to show that the decimal sign stays a point.
 */
#include "Tamro32/ini/Gcvt.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(Gcvt, WritesTheRunTimeLibraryForms)
{
    // Whole numbers keep a bare point and exponents have at least three digits: 0.5 stays plain,
    // 0.05 becomes 5.e-002.
    struct Case {
        double value;
        int digits;
        const char* text;
    } cases[] = {
        {50, 6, "50."},
        {50, 15, "50."},
        {0.5, 6, "0.5"},
        {0, 6, "0."},
        {230.1f, 6, "230.1"},
        {0.05, 6, "5.e-002"},
        {0.0125, 6, "1.25e-002"},
        {1234567.0f, 6, "1.23457e+006"},
        {1234567, 15, "1234567."},
        {-1.23456789012345e-5, 15, "-1.23456789012345e-005"},
        {999999.5, 6, "1.e+006"},    // rounding carries into the exponent
        {123456, 6, "123456."},      // x = digits - 1: still plain
        {-0.25, 6, "-0.25"},
        {1e100, 15, "1.e+100"},
        {1.5e-300, 15, "1.5e-300"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tamro::GcvtText(c.value, c.digits), c.text) << c.value;
}

TEST(Gcvt, IgnoresTheLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "C.UTF-8"))
        GTEST_SKIP() << "no locale to switch to";
    EXPECT_EQ(tamro::GcvtText(0.5, 6), "0.5");
    // The locale belongs to the whole process, so later tests need it put back.
    std::setlocale(LC_ALL, "C");
}
