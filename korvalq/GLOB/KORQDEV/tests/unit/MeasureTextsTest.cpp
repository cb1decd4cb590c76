// The texts the measured-values and calibration dialogs make of the
// device's answers: the frequency at its fixed columns, the six momentary
// values, answers cut short.
#include "KorQDev/operate/MeasureDlg.h"

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Six characters of head and 60 zeros put the frequency at column 66. The rest is filled with 9s,
// which would show up in the text if too many columns were read. The max() keeps resize() from
// cutting the answer.
std::string Identification(const char* head, size_t length, const char* frequency)
{
    std::string answer = std::string(head) + std::string(60, '0') + frequency;
    answer.resize(std::max(answer.size(), length), '9');
    return answer;
}

} // namespace

TEST(MeasureTexts, FrequencyOfBothHeadsAtTheSameColumns)
{
    EXPECT_EQ(FrequencyText(Identification("g00062", 68, "50")), "50 Hz");
    EXPECT_EQ(FrequencyText(Identification("g00076", 82, "60")), "60 Hz");
    EXPECT_EQ(FrequencyText(Identification("g00063", 68, "50")), std::nullopt);
    EXPECT_EQ(FrequencyText(""), std::nullopt);
    EXPECT_EQ(FrequencyText("g00062"), " Hz") << "a short answer: nothing read past its end";
    EXPECT_EQ(FrequencyText(Identification("g00062", 67, "5").substr(0, 67)), "5 Hz");
}

TEST(MeasureTexts, MomentaryValues)
{
    // Behind the head e00030 stand six fields of five digits. The first three get two decimals,
    // 23012 becoming 230.12; the last three get four, 04999 becoming 0.4999.
    const auto texts = MomentaryTexts("e00030230122301223012049990499904999");
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, (std::array<std::string, 6>{"230.12", "230.12", "230.12", "0.4999", "0.4999", "0.4999"}));
    EXPECT_EQ(MomentaryTexts("g00030230122301223012049990499904999"), std::nullopt);
    EXPECT_EQ(MomentaryTexts("e0003"), std::nullopt);
}

TEST(MeasureTexts, FieldsCutShortConvertWhatIsThere)
{
    // After 23012 only 230 is left for the second field. It is converted as it stands, 230 / 100 =
    // 2.30, with a blank in front. The fields with no digits at all come out as zero in their own
    // format.
    const auto texts = MomentaryTexts("e0003023012230");
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, (std::array<std::string, 6>{"230.12", " 2.30", " 0.00", "0.0000", "0.0000", "0.0000"}));
}
