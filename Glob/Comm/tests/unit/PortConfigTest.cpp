// Port and configuration in one text, splitting a script call off an open
// address, and the normal form of a port kind and its configuration.
#include "Comm/Port.h"
#include "Comm/TAPIPort.h"
#include "Util/PropertyMap.h"

#include <gtest/gtest.h>

// Checks the text forms in which ports are configured. Merging puts a configuration in parentheses
// behind the port name and escapes what would end it early; parsing undoes that, also for
// incomplete texts. Further tests split a script call off an address and bring port kinds and
// their settings to one spelling, which for modem names must still read back as the same name.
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
        // Both outputs start with junk so that a parse that leaves one untouched is noticed, above
        // all for the empty configuration.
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
    // Without an opening parenthesis not even the port name is returned. A missing closing one is
    // tolerated, text behind the closing one is dropped, and a lone backslash at the very end
    // stays as it is.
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
    // The script still holds the text of the call before, so this also shows that an address
    // without << empties it.
    CPort::ParseAddrInclPSMInfo(" host ", own, script);
    EXPECT_EQ(own, "host");
    EXPECT_EQ(script, "");
}

TEST(PortConfig, NormalizedKindsAndConfigurations)
{
    struct Case {
        const char* kind;
        const char* cfg;
        const char* wantKind;
        const char* wantCfg;
    };
    // Keys are matched without regard to case, and settings the kind does not use are dropped,
    // such as Other=1 for TAPI. Paired quotes come off layer by layer, so "'quoted twice'" loses
    // both, while a single unpaired quote stays part of the name. Missing serial settings are
    // filled in: a text with only port and baud rate gains Framing=81n and Handshake=None.
    const Case cases[] = {
        {"tapi", "Linename = FakeModem", "TAPI", "LineName=FakeModem"},
        {"Tapi", "LINENAME = \"Fake Modem\", Other = 1", "TAPI", "LineName=Fake Modem"},
        {"CTAPIPort", "linename='ISDN 1'", "TAPI", "LineName=ISDN 1"},
        {"TAPI", "LineName=\"'quoted twice'\"", "TAPI", "LineName=quoted twice"},
        {"TAPI", "LineName='only one", "TAPI", "LineName='only one"},
        {"tapi", "Other=1", "TAPI", "LineName="},
        {"tapi", "", "TAPI", "LineName="},
        {"serial", "PortID=\"COM2:\", Baudrate=9600", "Serial",
         "PortID=COM2, Baudrate=9600, Framing=81n, Handshake=None"},
        {"SysSerial", "Port=COM1, Baudrate=19200, Framing=72e, Handshake=sw", "Serial",
         "PortID=COM1, Baudrate=19200, Framing=72e, Handshake=SW"},
        {"tcp", "Service='ZelRedir'", "TCP", "ServiceID=ZelRedir"},
        {"CTcpPort", "PortID=2010", "TCP", "ServiceID=2010"},
        {"redir", "UseRemoteRedirSrv=1", "RedirTCP", ""},
        {"Redirector", "", "RedirTCP", ""},
        // Each step tests the kind as the step before left it: a kind that
        // holds "TCP" has become "TCP" before the redirector is looked for.
        {"RedirTCP", "Service=ZelRedir", "TCP", "ServiceID=ZelRedir"},
        {"ProfiBusDP", "Board=0", "PROFIBUSDP", "Board=0"},
        {"", "x=1", "", "x=1"},
    };
    for (const Case& c : cases) {
        std::string kind = c.kind;
        std::string cfg = c.cfg;
        CPort::NormalizeCfg(kind, cfg);
        EXPECT_EQ(kind, c.wantKind) << c.kind << " / " << c.cfg;
        EXPECT_EQ(cfg, c.wantCfg) << c.kind << " / " << c.cfg;
    }
}

// A line name with a comma or a backslash reads back whole from the normal
// form.
TEST(PortConfig, NormalizedModemConfigurationReadsBackAsTheSameName)
{
    // These are C++ literals: the first is Modem\, ISDN in the configuration, where the backslash
    // keeps the comma from ending the value.
    for (const char* name : {"Modem\\, ISDN", "back\\\\slash", "plain"}) {
        std::string cfg = std::string("LineName=") + name;
        CPropertyMap before;
        ASSERT_EQ(before.Init(cfg.c_str()), 0u) << cfg;
        CTAPIPort::NormalizeCfg(cfg);
        CPropertyMap after;
        ASSERT_EQ(after.Init(cfg.c_str()), 0u) << cfg;
        EXPECT_EQ(after["LineName"], before["LineName"]) << cfg;
        // If the normal form lost the escape, the part behind the comma could be read as a further
        // entry, which the count would show.
        EXPECT_EQ(after.GetCount(), before.GetCount()) << cfg;
    }
}
