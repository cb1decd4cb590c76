/*
 * Checks the command-line parser: accepted lines are compared field by field with the options
 * returned, and refused lines must return nothing and give an exact error text.
 */
#include "dlgview/Options.h"

#include <gtest/gtest.h>

using dlgview::ParseOptions;

TEST(DlgviewOptions, GoodCommandLines)
{
    std::string error;
    // A 0x prefix makes the id hexadecimal, so 0x10 is 16.
    auto o = ParseOptions({"Lib.so", "0x10", "--lang", "UK", "-o", "d.png"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->library, "Lib.so");
    EXPECT_EQ(o->dialogId, 16u);
    EXPECT_FALSE(o->all);
    EXPECT_EQ(o->language, "UK");
    EXPECT_EQ(o->output, "d.png");

    o = ParseOptions({"--all", "Lib.so"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->all);
    EXPECT_EQ(o->output, "."); // the current directory

    o = ParseOptions({"Lib.so", "200"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->output, ""); // shown in a window
    EXPECT_TRUE(ParseOptions({"--help"}, error)->help);
}

TEST(DlgviewOptions, BadCommandLinesSayWhy)
{
    // 4294967296 is 2 to the power 32, the first value too big for 32 bits, so it must be refused
    // and not wrap to 0. A leading minus makes "-1" an option, not a number.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no library given"},
        {{"Lib.so"}, "no dialog id given (or --all)"},
        {{"Lib.so", "12x"}, "bad dialog id \"12x\""},
        {{"Lib.so", "-1"}, "unknown option -1"},
        {{"Lib.so", "4294967296"}, "bad dialog id \"4294967296\""},
        {{"Lib.so", "200", "300"}, "too many arguments"},
        {{"Lib.so", "--all", "200"}, "too many arguments"},
        {{"Lib.so", "200", "--lang", "ENG"}, "bad language code \"ENG\" (two letters, e.g. UK)"},
        {{"Lib.so", "200", "--lang", "/x"}, "bad language code \"/x\" (two letters, e.g. UK)"},
        {{"Lib.so", "200", "-o"}, "-o needs a value"},
        {{"Lib.so", "200", "--bogus"}, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps an earlier message from passing for this one.
        std::string error;
        EXPECT_FALSE(ParseOptions(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}
