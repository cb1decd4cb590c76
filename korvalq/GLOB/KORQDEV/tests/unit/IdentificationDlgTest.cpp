// The identification dialog's logic on controls in memory: the columns of
// the answer, answers too short for them, the heads it takes, a failed
// read, and help.
#include "KorQDev/operate/IdentificationDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Columns, counted from 0: head 0-5, order number 6-23, serial number 24-41, address 42-44,
// firmware 45-53, calibration 54-65, frequency 66-67. The cut lengths and replace() positions in
// the tests below depend on this layout.
const std::string kAnswer = "g00062ABC1234-5DE67-8FG0000000000000012345001V01.02.0301022003103050";
const std::string kUnderscores(18, '_');

// Stands in for the device. Tests change text and code between reads to script the next answer.
class ScriptedSource : public IdentificationSource {
public:
    // With a code other than 0 the caller's string stays untouched, so a failed read delivers no
    // text at all.
    uint32_t ReadIdentification(std::string& out) override
    {
        ++reads;
        if (code == 0)
            out = text;
        return code;
    }
    std::string text = kAnswer;
    uint32_t code = 0;
    int reads = 0;
};

class IdentificationDlgTest : public ::testing::Test {
protected:
    // The controls have to exist before OnInitDialog(), which already writes the underscores into
    // them.
    IdentificationDlgTest()
    {
        for (int id : {kIdentOrderText, kIdentSerialText, kIdentFirmwareText, kIdentCalibrationText,
                       kIdentAddressText, kIdentFrequencyText})
            c.AddControl(id, "STATIC");
        model.OnInitDialog();
    }
    // Same order as the members of IdentificationValues, so both kinds of expectation read alike.
    // The address comes fifth here although it precedes the firmware in the answer.
    std::array<std::string, 6> Shown() const
    {
        return {c.GetText(kIdentOrderText),   c.GetText(kIdentSerialText),  c.GetText(kIdentFirmwareText),
                c.GetText(kIdentCalibrationText), c.GetText(kIdentAddressText), c.GetText(kIdentFrequencyText)};
    }
    tamro::MemoryPageControls c;
    ScriptedSource source;
    // Declared last because it is built from c and source. It goes on using both: what a test
    // later sets in source takes effect at the next read.
    ReadIdentificationDlgModel model{c, source};
};

std::array<std::string, 6> AllUnderscores()
{
    std::array<std::string, 6> all;
    all.fill(kUnderscores);
    return all;
}

} // namespace

TEST(IdentificationParse, TheColumnsOfBothHeads)
{
    // The calibration digits are day, month, year, hour and minute: 010220031030 becomes
    // 01.02.2003 10:30 GMT.
    const IdentificationValues expected{"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03",
                                        "01.02.2003 10:30 GMT", "001", "50"};
    EXPECT_EQ(ParseIdentification(kAnswer), expected);
    // substr(6) drops the old head, so the fields keep their columns under the new one. The 14
    // extra digits come after the frequency.
    const std::string longer = "g00076" + kAnswer.substr(6) + "24122024235959";
    EXPECT_EQ(ParseIdentification(longer), expected) << "the second time stamp is not shown";
    EXPECT_EQ(ParseIdentification("g00063" + kAnswer.substr(6)), IdentificationValues{});
    EXPECT_EQ(ParseIdentification(""), IdentificationValues{});
}

TEST(IdentificationParse, ZeroCalibrationDigitsShowHyphens)
{
    std::string zero = kAnswer;
    zero.replace(54, 12, "000000000000");
    EXPECT_EQ(ParseIdentification(zero).calibration, "-------------");
    // Column 65 is the last calibration digit. A single digit other than 0 is enough to leave the
    // hyphens, and the digits are then formatted without a check for a real date.
    zero.replace(65, 1, "1");
    EXPECT_EQ(ParseIdentification(zero).calibration, "00.00.0000 00:01 GMT");
}

TEST(IdentificationParse, AShortAnswerGivesEmptyFieldsAndNothingBeyondIt)
{
    // A field is filled only if the answer reaches its last column; a part of it gives an empty
    // string. The order number needs 6 + 18 = 24 characters, so 23 gives nothing. 44, 65 and 67
    // are each one short of the address, the calibration and the frequency.
    struct Case {
        size_t length;
        IdentificationValues expected;
    } cases[] = {
        {6, {}},
        {23, {}}, // the order number one short
        {24, {"ABC1234-5DE67-8FG0", "", "", "", "", ""}},
        {44, {"ABC1234-5DE67-8FG0", "000000000000012345", "", "", "", ""}},
        {54, {"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03", "", "001", ""}},
        {65, {"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03", "", "001", ""}},
        {67, {"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03", "01.02.2003 10:30 GMT", "001", ""}},
    };
    for (const Case& k : cases) {
        // The bytes behind the cut are not the answer's: the copy ends there.
        const std::string cut = kAnswer.substr(0, k.length);
        EXPECT_EQ(ParseIdentification(cut), k.expected) << k.length;
    }
}

TEST_F(IdentificationDlgTest, StartsWithUnderscoresThenShowsTheValues)
{
    EXPECT_EQ(Shown(), AllUnderscores());
    model.OnReceiveIdentification();
    // The dialog adds the unit: ParseIdentification() returns "50", the control shows "50 Hz".
    EXPECT_EQ(Shown(), (std::array<std::string, 6>{"ABC1234-5DE67-8FG0", "000000000000012345", "V01.02.03",
                                                   "01.02.2003 10:30 GMT", "001", "50 Hz"}));
    EXPECT_TRUE(c.Messages().empty());
}

TEST_F(IdentificationDlgTest, AnotherHeadShowsUnderscoresEverywhere)
{
    // A good read first, so that the underscores afterwards must have replaced real values and are
    // not left from the start.
    model.OnReceiveIdentification();
    source.text = "e00062" + kAnswer.substr(6);
    model.OnReceiveIdentification();
    EXPECT_EQ(Shown(), AllUnderscores()) << "the frequency field as well";
}

TEST_F(IdentificationDlgTest, AShortAnswerShowsUnderscoresInItsMissingFields)
{
    // 45 characters end exactly behind the address. The firmware, which comes next in the answer,
    // is the first field missing.
    source.text = kAnswer.substr(0, 45);
    model.OnReceiveIdentification();
    EXPECT_EQ(Shown(), (std::array<std::string, 6>{"ABC1234-5DE67-8FG0", "000000000000012345", kUnderscores,
                                                   kUnderscores, "001", kUnderscores}));
}

TEST_F(IdentificationDlgTest, AFailedReadShows18858AndKeepsTheValues)
{
    model.OnReceiveIdentification();
    const auto before = Shown();
    source.code = 0x1000B;
    model.OnReceiveIdentification();
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Empfangen der Identifikation fehlgeschlagen!");
    EXPECT_EQ(c.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONWARNING);
    EXPECT_EQ(Shown(), before);
    source.code = 0;
    // The read succeeds but brings no text. Unlike a text with an unknown head, which resets the
    // fields, this keeps them and shows no message.
    source.text.clear();
    model.OnReceiveIdentification();
    EXPECT_EQ(Shown(), before) << "an empty text changes nothing";
    EXPECT_EQ(c.Messages().size(), 1u);
}

TEST_F(IdentificationDlgTest, HelpOpensTopic0x22793)
{
    // The request counts as handled even though no help is opened, hence true in both cases.
    EXPECT_TRUE(model.OnHelpInfo(false));
    EXPECT_TRUE(c.HelpCalls().empty()) << "a menu's help request gets no help";
    EXPECT_TRUE(model.OnHelpInfo(true));
    model.OnHelp();
    ASSERT_EQ(c.HelpCalls().size(), 2u);
    for (const auto& call : c.HelpCalls()) {
        EXPECT_EQ(call.command, tamro::HELP_CONTEXT);
        EXPECT_EQ(call.data, 0x22793u);
    }
}
