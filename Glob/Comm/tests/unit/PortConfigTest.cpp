// Port and configuration in one text, and splitting a script call off an
// open address.
#include "Comm/Port.h"

#include <gtest/gtest.h>

TEST(PortConfig, MergeThenParseGivesTheConfigurationBack)
{
    const char* configs[] = {
        "",
        "Baudrate=9600, Framing=81n",
        "a)b",
        ")",
        "))",
        "x\\y",
        "\\",
        "ends with backslash\\",
        "ends with two\\\\",
        "\\)",
        "a\\)b)c\\",
        "(nested (parens))",
        "PortID = \"COM1:\", Script = \"x(1)\\\\\"",
    };
    for (const char* cfg : configs) {
        std::string merged;
        CPort::MergePortAndConfig("COM1", cfg, merged);
        std::string port = "junk";
        std::string back = "junk";
        CPort::ParsePortAndConfig(merged.c_str(), port, back);
        EXPECT_EQ(port, "COM1") << merged;
        EXPECT_EQ(back, cfg) << merged;
    }
}

TEST(PortConfig, MergeFormat)
{
    std::string out = "x";
    CPort::MergePortAndConfig("", "a", out);
    EXPECT_EQ(out, "");
    CPort::MergePortAndConfig(nullptr, "a", out);
    EXPECT_EQ(out, "");
    CPort::MergePortAndConfig("P", "a)b\\", out);
    EXPECT_EQ(out, "P(a\\)b\\\\)");
    CPort::MergePortAndConfig("P", nullptr, out);
    EXPECT_EQ(out, "P()");
}

TEST(PortConfig, ParseOfOtherTexts)
{
    struct Case {
        const char* text;
        const char* port;
        const char* cfg;
    } cases[] = {
        {"no parenthesis", "", ""},
        {"P(unclosed", "P", "unclosed"},
        {"P(a)tail", "P", "a"},
        {"(a)", "", "a"},
        {"P(a\\", "P", "a\\"},
    };
    for (const auto& c : cases) {
        std::string port = "junk";
        std::string cfg = "junk";
        CPort::ParsePortAndConfig(c.text, port, cfg);
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(cfg, c.cfg) << c.text;
    }
    std::string port = "junk";
    std::string cfg = "junk";
    CPort::ParsePortAndConfig(nullptr, port, cfg);
    EXPECT_EQ(port, "");
    EXPECT_EQ(cfg, "");
}

TEST(PortConfig, ScriptCallSplitsAtDoubleAngle)
{
    std::string own;
    std::string script;
    CPort::ParseAddrInclPSMInfo("  0301234 << Gatrix(User=a)  ", own, script);
    EXPECT_EQ(own, "0301234");
    EXPECT_EQ(script, "Gatrix(User=a)");
    CPort::ParseAddrInclPSMInfo(" host ", own, script);
    EXPECT_EQ(own, "host");
    EXPECT_EQ(script, "");
}
