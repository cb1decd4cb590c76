// The simulator's own framing, checked against the hand-computed telegram.
#include "devsim/Device.h"
#include "devsim/Telegram.h"

#include <gtest/gtest.h>

using namespace devsim;

// A telegram is 0x02, two hex address digits, the object, three decimal checksum digits and 0x03.
// The checksum is the sum of the address and object characters modulo 256: for "01L10000" 48 + 49
// + 76 + 49 + 4 * 48 = 414, which leaves 158.
TEST(DevSimTelegram, BuildsTheKnownBytes)
{
    // The literal is split after \x02 because the hex escape would otherwise swallow the digits
    // 01.
    EXPECT_EQ(BuildTelegram(1, "L10000"), "\x02" "01L10000158\x03");
    EXPECT_EQ(BuildTelegram(0xAB, "a00000").substr(1, 2), "AB");
}

// One parser takes all the input, so the order of the feeds matters: its buffer and its count of
// rejected telegrams carry over from step to step.
TEST(DevSimTelegram, ParserFindsTelegramsAndDropsTheRest)
{
    // An address whose checksum has a leading 0, sent as a blank.
    uint8_t address = 0;
    std::string blanked;
    for (int a = 0; a < 256 && blanked.empty(); ++a) {
        std::string t = BuildTelegram(static_cast<uint8_t>(a), "E00001x");
        // Index 10 is the first checksum digit: 1 start byte, 2 address digits and the 7
        // characters of "E00001x" come before it. Address 00 gives the sum 526, so 014.
        if (t[10] == '0') {
            address = static_cast<uint8_t>(a);
            blanked = t;
            blanked[10] = ' ';
        }
    }
    ASSERT_FALSE(blanked.empty());
    TelegramParser p;
    // The two leading bytes belong to no telegram and are dropped without counting as a rejected
    // one. The cut after 8 bytes falls inside the object's header.
    p.Feed("xy" + blanked.substr(0, 8));
    EXPECT_FALSE(p.Next()) << "incomplete";
    p.Feed(blanked.substr(8));
    auto t = p.Next();
    ASSERT_TRUE(t) << "a blank stands for a 0 digit";
    EXPECT_EQ(t->address, address);
    EXPECT_EQ(t->object, "E00001x");
    EXPECT_EQ(p.Pending(), 0u);
    p.Feed("\x02" "01L10000 58\x03");
    EXPECT_FALSE(p.Next()) << "a blank where 1 is computed";

    p.Feed("\x02" "01L10000159\x03");
    EXPECT_FALSE(p.Next()) << "checksum";
    p.Feed("\x02" "0aG00000200\x03"); // 48 + 97 + 71 + 4 * 48 = 456
    t = p.Next();
    ASSERT_TRUE(t) << "lower-case address digits";
    EXPECT_EQ(t->address, 10);
    // One call of Next passes over the telegram with the bad address digit and gives the valid one
    // behind it.
    p.Feed("\x02" "0xL10000158\x03" + BuildTelegram(2, "E00003abc"));
    t = p.Next();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->object, "E00003abc");
    // The misplaced blank, the wrong checksum and the address "0x" make three.
    EXPECT_EQ(p.Rejected(), 3u);
}

// The steps share one device, and each setting stays in force for the requests after it.
TEST(DevSimDevice, AnswersFromItsTable)
{
    Device d(1);
    struct Case {
        uint8_t address;
        const char* request;
        const char* reply; // nullptr: no answer
    } cases[] = {
        {1, "L10000", "a00000"},
        {1, "L00008secret  ", "a00000"},
        {1, "Z00000", nullptr},
        {1, "X00000", "xA000200"}, // a transfer object it cannot take
        {2, "L10000", nullptr},
        {255, "L10000", "a00000"}, // any device
    };
    // A reply carries the device's own address 1, even to a request sent to 255.
    for (const Case& c : cases) {
        auto a = d.Answer({c.address, c.request});
        if (!c.reply)
            EXPECT_FALSE(a) << c.request;
        else
            EXPECT_EQ(a, BuildTelegram(1, c.reply)) << c.request;
    }
    auto id = d.Answer({1, "G00000"});
    ASSERT_TRUE(id);
    // The object has 6 header characters and 62 of data; the framing adds 7: start, two address
    // digits, three checksum digits and end.
    EXPECT_EQ(id->size(), 68u + 7u);
    EXPECT_EQ(id->substr(3, 6), "g00062");
    // The object starts at index 3 of the telegram, so its column 42 is at index 45.
    EXPECT_EQ(id->substr(3 + 42, 3), "001") << "the address stands in columns 42..44";
    // The address column is filled by the device and is not among the fields given here. The
    // second field keeps 18 of its 20 characters, so the last "90" is lost.
    d.SetIdentification({"ABC", "12345678901234567890", "V2", "010220031030", "60"});
    EXPECT_EQ(d.Answer({1, "G00000"}),
              BuildTelegram(1, "g00062ABC               123456789012345678001V2       01022003103060"))
        << "each field padded or cut to its columns";

    // With true the key is a prefix that matches every request starting with "E0"; without it the
    // whole request must match. E00000 fits both entries.
    d.SetAnswer("E0", "e00003xyz", true);
    d.SetAnswer("E00000", "e00001q");
    EXPECT_EQ(d.Answer({1, "E00002ab"}), BuildTelegram(1, "e00003xyz"));
    EXPECT_EQ(d.Answer({1, "E00000"}), BuildTelegram(1, "e00001q")) << "exact wins";

    // The count is used up by requests: two get the busy reply, the third the normal one.
    d.SetBusy(2);
    EXPECT_EQ(d.Answer({1, "L10000"}), BuildTelegram(1, kBusyObject));
    EXPECT_EQ(d.Answer({1, "L10000"}), BuildTelegram(1, kBusyObject));
    EXPECT_EQ(d.Answer({1, "L10000"}), BuildTelegram(1, kAckObject));
    d.SetSilent(true);
    EXPECT_FALSE(d.Answer({1, "L10000"}));
    // The two busy replies do not count as unknown, or this would be at least 2.
    EXPECT_EQ(d.Unknown(), 1u);
}

// A type answer is chosen by the request's first letter and comes before the other answers, but
// after the busy reply. It replaces the reply and also the request's effect on the device, while
// the request is still recorded.
TEST(DevSimDevice, ATypeAnswerTakesEveryRequestOfItsType)
{
    Device d(1);
    d.SetAnswer("G00000", "g00003abc");
    d.SetTypeAnswer('L', "e00000");
    d.SetTypeAnswer('G', "g00010ABCDEFGHIJ");
    d.SetTypeAnswer('R', "x00000");
    d.SetTypeAnswer('P', "g00000");
    // Exact and prefix entries, the address object and the model's restart
    // all give way.
    const std::pair<const char*, const char*> cases[] = {
        {"L10000", "e00000"},          {"L00008secret  ", "e00000"}, {"G00000", "g00010ABCDEFGHIJ"},
        {"G00001x", "g00010ABCDEFGHIJ"}, {"R00000", "x00000"},         {"P00003007", "g00000"},
        {"E00000", nullptr}, // another type keeps its answer
    };
    for (const auto& [request, reply] : cases) {
        if (reply)
            EXPECT_EQ(d.Answer({1, request}), BuildTelegram(1, reply)) << request;
        else
            EXPECT_NE(d.Answer({1, request}), BuildTelegram(1, "e00000")) << request;
    }
    EXPECT_EQ(d.Address(), 1) << "the address object was not taken";
    EXPECT_FALSE(d.Model().Restarting()) << "nor the restart";
    // Two L requests came in, and one of them counts as a logon.
    EXPECT_EQ(d.Logons(), 1) << "received all the same";
    EXPECT_EQ(d.Received().size(), std::size(cases));

    d.SetBusy(1);
    EXPECT_EQ(d.Answer({1, "L10000"}), BuildTelegram(1, kBusyObject)) << "a busy device answers busy";
    d.RemoveTypeAnswer('L');
    d.RemoveTypeAnswer('G');
    // Removing a type answer brings back what it covered: the built-in reply for L, the exact
    // entry for G. The one for R was not removed and still holds.
    EXPECT_EQ(d.Answer({1, "L10000"}), BuildTelegram(1, kAckObject));
    EXPECT_EQ(d.Answer({1, "G00000"}), BuildTelegram(1, "g00003abc"));
    EXPECT_EQ(d.Answer({1, "R00000"}), BuildTelegram(1, "x00000"));
}

// The last four of the six header characters give the data length in decimal, and exactly that
// many characters must follow. The data may hold any byte, even the telegram's start byte 0x02.
TEST(DevSimTelegram, WholeObjects)
{
    for (const char* object : {"e00000", "g00010ABCDEFGHIJ", "x00003a\x02" "c"})
        EXPECT_TRUE(IsWholeObject(object)) << object;
    // In turn: empty, header too short, data missing, 11 characters where 10 are declared, a
    // letter in the length, a sign in the length.
    for (const char* object : {"", "g0001", "g00010", "g00010ABCDEFGHIJK", "g0001xABCDEFGHIJ", "g000-1"})
        EXPECT_FALSE(IsWholeObject(object)) << object;
}
