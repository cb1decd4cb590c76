// The line options of the simulator programs: devsim reads them strictly
// and knows --link, sibsim reads numbers as far as they go.
#include "lineserve/LinkOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lineserve::LinkArg;
using lineserve::LinkOptions;
using lineserve::LinkSyntax;

namespace {

// Runs argument lists through lineserve::ReadLinkOption the way a program's own loop would, and
// compares the settings read, the last verdict and the word it stopped at with expected values.
// Read drives the loop and returns an Outcome, each Case row pairs words with the Outcome they
// should give, and the parameterised test compares the two. LinkWithoutPty is checked on lines
// made by the same Read, while WholeNumber is called directly.
constexpr LinkSyntax kDevsim{.lenient = false, .ptyLink = true};
constexpr LinkSyntax kSibsim{.lenient = true, .ptyLink = false};

struct Outcome {
    LinkArg last = LinkArg::Taken;  // Taken when every word was a line option
    // Empty when every word was taken, but also when the refused word is itself empty, as in
    // "--baud" with "". Only `last` tells the two apart.
    std::string at;                 // the word it stopped at
    LinkOptions line;
};

// Reads `words` as a program does, up to the first word that is not taken.
Outcome Read(std::vector<std::string> words, LinkSyntax syntax)
{
    // The reader gets argc and argv as main does, with the program at index 0, so the loop starts
    // at 1. The word goes in before the pointers are gathered, because an insertion may move the
    // strings.
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    Outcome out;
    const int argc = static_cast<int>(argv.size());
    for (int i = 1; i < argc; ++i) {
        // The call itself moves `i` on to an option's value. With "--tcp 7 --address 3" it leaves
        // `i` at 2, and the loop's own step then reaches "--address".
        out.last = lineserve::ReadLinkOption(argc, argv.data(), i, out.line, syntax);
        if (out.last != LinkArg::Taken) {
            // A missing value leaves `i` on the option, so `at` is "--tcp"; a bad value leaves it
            // on the value, so `at` is "65536".
            out.at = argv[static_cast<size_t>(i)];
            break;
        }
    }
    return out;
}

struct Case {
    const char* name;
    LinkSyntax syntax;
    std::vector<std::string> words;
    LinkArg last;
    std::string at;
    std::string device;
    unsigned long baud;
    // -1 stands for no TCP line, since 0 is a valid request.
    long tcp;
    std::string link;
};

// A refused value leaves its field at the default: "--tcp 65536" keeps tcp at -1. "--pty" undoes
// an earlier device and port but not the baud rate, so 300 stays.
const Case kCases[] = {
    {"NothingIsAPty", kDevsim, {}, LinkArg::Taken, "", "", 9600, -1, ""},
    {"Pty", kSibsim, {"--pty"}, LinkArg::Taken, "", "", 9600, -1, ""},
    {"DeviceAndBaud", kDevsim, {"--device", "/dev/ttyS1", "--baud", "19200"}, LinkArg::Taken, "", "/dev/ttyS1", 19200,
     -1, ""},
    {"SibsimDevice", kSibsim, {"--baud", "4800", "--device", "/dev/ttyS0"}, LinkArg::Taken, "", "/dev/ttyS0", 4800, -1,
     ""},
    {"AnyFreePort", kDevsim, {"--tcp", "0"}, LinkArg::Taken, "", "", 9600, 0, ""},
    {"HighestPort", kDevsim, {"--tcp", "65535"}, LinkArg::Taken, "", "", 9600, 65535, ""},
    // Two lines are both kept; the program serves TCP first.
    {"DeviceAndTcp", kDevsim, {"--device", "/dev/ttyS1", "--tcp", "5000"}, LinkArg::Taken, "", "/dev/ttyS1", 9600, 5000,
     ""},
    {"SibsimDeviceAndTcp", kSibsim, {"--tcp", "5000", "--device", "d"}, LinkArg::Taken, "", "d", 9600, 5000, ""},
    {"PtyClearsTheOthers", kDevsim, {"--device", "d", "--tcp", "5", "--baud", "300", "--pty"}, LinkArg::Taken, "", "",
     300, -1, ""},
    {"PtyLink", kDevsim, {"--pty", "--link", "/tmp/port"}, LinkArg::Taken, "", "", 9600, -1, "/tmp/port"},
    {"LinkIsNotSibsims", kSibsim, {"--link", "/tmp/port"}, LinkArg::Other, "--link", "", 9600, -1, ""},
    {"OtherOptionLeftAlone", kDevsim, {"--tcp", "7", "--address", "3"}, LinkArg::Other, "--address", "", 9600, 7, ""},
    {"DeviceWithoutValue", kDevsim, {"--device"}, LinkArg::NoValue, "--device", "", 9600, -1, ""},
    {"SibsimTcpWithoutValue", kSibsim, {"--tcp"}, LinkArg::NoValue, "--tcp", "", 9600, -1, ""},
    {"LinkWithoutValue", kDevsim, {"--link"}, LinkArg::NoValue, "--link", "", 9600, -1, ""},
    {"BaudWithoutValue", kSibsim, {"--baud"}, LinkArg::NoValue, "--baud", "", 9600, -1, ""},
    {"PortTooHigh", kDevsim, {"--tcp", "65536"}, LinkArg::BadPort, "65536", "", 9600, -1, ""},
    {"PortNotANumber", kDevsim, {"--tcp", "abc"}, LinkArg::BadPort, "abc", "", 9600, -1, ""},
    {"PortNegative", kDevsim, {"--tcp", "-1"}, LinkArg::BadPort, "-1", "", 9600, -1, ""},
    {"PortTrailing", kDevsim, {"--tcp", "80x"}, LinkArg::BadPort, "80x", "", 9600, -1, ""},
    {"BaudNotWhole", kDevsim, {"--baud", "96k"}, LinkArg::BadBaud, "96k", "", 9600, -1, ""},
    {"BaudEmpty", kDevsim, {"--baud", ""}, LinkArg::BadBaud, "", "", 9600, -1, ""},
    // sibsim reads as far as the digits go and checks the port's range later.
    {"SibsimPortNotANumber", kSibsim, {"--tcp", "abc"}, LinkArg::Taken, "", "", 9600, 0, ""},
    {"SibsimPortTooHigh", kSibsim, {"--tcp", "70000"}, LinkArg::Taken, "", "", 9600, 70000, ""},
    {"SibsimBaudPrefix", kSibsim, {"--baud", "96k"}, LinkArg::Taken, "", "", 96, -1, ""},
};

class LinkOptionsCase : public testing::TestWithParam<Case> {};

TEST_P(LinkOptionsCase, Reads)
{
    const Case& c = GetParam();
    const Outcome out = Read(c.words, c.syntax);
    EXPECT_EQ(out.last, c.last);
    EXPECT_EQ(out.at, c.at);
    EXPECT_EQ(out.line.device, c.device);
    EXPECT_EQ(out.line.baud, c.baud);
    EXPECT_EQ(out.line.tcp, c.tcp);
    EXPECT_EQ(out.line.link, c.link);
}

// Names each test after its row instead of its index. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LinkOptionsCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

TEST(LinkOptions, LinkNamesAPtyOnly)
{
    // A link alone is fine, because a line with neither device nor port is a pty.
    EXPECT_FALSE(lineserve::LinkWithoutPty(Read({"--link", "l"}, kDevsim).line));
    EXPECT_FALSE(lineserve::LinkWithoutPty(Read({"--tcp", "5"}, kDevsim).line));
    EXPECT_TRUE(lineserve::LinkWithoutPty(Read({"--link", "l", "--tcp", "5"}, kDevsim).line));
    EXPECT_TRUE(lineserve::LinkWithoutPty(Read({"--device", "d", "--link", "l"}, kDevsim).line));
    // The final "--pty" clears the device, so the link has a pty again although it was given
    // earlier.
    EXPECT_FALSE(lineserve::LinkWithoutPty(Read({"--device", "d", "--link", "l", "--pty"}, kDevsim).line));
}

TEST(LinkOptions, WholeNumbers)
{
    unsigned long n = 0;
    EXPECT_TRUE(lineserve::WholeNumber("0", n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(lineserve::WholeNumber("115200", n));
    EXPECT_EQ(n, 115200u);
    // Signs, blanks and the hex prefix, which strtoul may accept or stop at, are all refused here,
    // and so is a number too large for 64 bits.
    for (const char* bad : {"", "+1", "-1", " 1", "1 ", "0x10", "99999999999999999999999"})
        EXPECT_FALSE(lineserve::WholeNumber(bad, n)) << '"' << bad << '"';
}
