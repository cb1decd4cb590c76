// Re-averaging samples onto a common averaging time.
#include "Varnis/VarnisApp.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "Varnis/samples/VarnisSample.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "common/FakeMessageUi.h"
#include "texts/MessageInserts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using varnistest::FakeMessageUi;
using varnistest::ScopedMessageUi;

// A grid point: 2026-01-01 10:00:00 UTC.
CPQUTCTimeStamp Grid(uint32_t plusSeconds = 0)
{
    // The full hour lies on both the 600 s and the 900 s grid used below, so an offset in seconds
    // directly shows a sample's distance from a grid point.
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 10, 0, 0, 0) + CPQMSecTimeSpan(plusSeconds, 0);
}

// `count` floats first, first + 1, ... one per `interval` seconds from `start`.
CVarnisSample* Floats(const CPQUTCTimeStamp& start, uint32_t interval, long count, float first = 0.0f)
{
    std::vector<float> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return new CVarnisSample(start, CPQMSecTimeSpan(interval, 0), count, v.data());
}

std::vector<float> Values(const CVarnisSample& s)
{
    return {s.GetFLOATArray(), s.GetFLOATArray() + s.GetNrOfValues()};
}

// A test fills m_Samples, calls Run, which changes the array in place, and then looks at the
// samples left and at the messages caught by m_Ui.
class ReaverageTest : public ::testing::Test {
protected:
    void SetUp() override { SetVarnisLanguage("de"); } // the message as the German table words it
    // The averaging time is in milliseconds, while the helpers above take seconds: 600000 covers
    // ten values of 60 s. Grid() is the reference the averaging grid is counted from.
    int Run(unsigned long meantime)
    {
        return CVarnisChannelConnector::NormalizeSamplesMeantime(m_Samples, meantime, Grid(), m_Id);
    }

    FakeMessageUi m_Ui;
    // Has to stay declared after m_Ui: it is built with a reference to it and is destroyed before
    // it.
    ScopedMessageUi m_Scope{m_Ui};
    CVarnisSampleArray m_Samples;
    SChannelID m_Id{CT_Voltage, PH_L1N, MVT_Mean};
};

TEST_F(ReaverageTest, ASampleOffTheGridDropsValuesUpToTheNextGridPoint)
{
    // From 180 s to the grid point at 600 s are 420 s, or 7 values. Of the 23 left, 20 make two
    // means and the last 3 are lost, so the result ends at 1800 s.
    m_Samples.Add(Floats(Grid(180), 60, 30));
    EXPECT_EQ(0, Run(600000));
    ASSERT_EQ(1, m_Samples.GetSize());
    const CVarnisSample& s = *m_Samples[0];
    EXPECT_EQ(Grid(600), s.GetStartTime()); // 7 values dropped
    EXPECT_EQ(Grid(1800), s.GetEndTime());
    // Means of the values 7..16 and 17..26 (the values are their indices).
    EXPECT_EQ((std::vector<float>{11.5f, 21.5f}), Values(s));
    EXPECT_TRUE(m_Ui.messages.empty());
}

TEST_F(ReaverageTest, IntervalsThatDoNotDivideTheTargetAreDroppedWithOneMessage)
{
    // 900 s is no multiple of 70 s, and 1200 s is longer than the target, so three samples go. The
    // gaps between the samples keep them from being joined.
    m_Samples.Add(Floats(Grid(), 70, 20));
    m_Samples.Add(Floats(Grid(7200), 70, 20));
    m_Samples.Add(Floats(Grid(14400), 1200, 3));
    m_Samples.Add(Floats(Grid(21600), 900, 2, 5.0f));
    EXPECT_EQ(0, Run(900000));
    ASSERT_EQ(1, m_Samples.GetSize());
    EXPECT_EQ((std::vector<float>{5.0f, 6.0f}), Values(*m_Samples[0])); // 900 s stays as it is
    ASSERT_EQ(1u, m_Ui.messages.size());
    const std::string& text = m_Ui.messages[0];
    // The one message names the first unsuitable interval, with a comma before the milliseconds.
    EXPECT_NE(std::string::npos, text.find("70,000 sec")) << text;
    EXPECT_NE(std::string::npos, text.find("900,000 sec")) << text;
    EXPECT_NE(std::string::npos, text.find(CVarnisTextManager::GetText(m_Id))) << text;
}

TEST_F(ReaverageTest, AbuttingSamplesAreJoinedBeforeAveraging)
{
    // Each sample holds only five of the ten values a mean needs, so neither would give a result
    // alone; joined, the values 0 to 9 average 4.5.
    m_Samples.Add(Floats(Grid(), 60, 5, 0.0f));
    m_Samples.Add(Floats(Grid(300), 60, 5, 5.0f));
    EXPECT_EQ(0, Run(600000));
    ASSERT_EQ(1, m_Samples.GetSize());
    EXPECT_EQ(Grid(), m_Samples[0]->GetStartTime());
    EXPECT_EQ((std::vector<float>{4.5f}), Values(*m_Samples[0])); // across the seam
}

TEST_F(ReaverageTest, SamplesTooShortForOneMeanOrWithoutValuesAreDroppedSilently)
{
    m_Samples.Add(new CVarnisSample());
    m_Samples.Add(Floats(Grid(3600), 60, 9));  // 9 of 10 values
    // The next grid point after 7380 s is 7800 s, 420 s or 7 values later.
    m_Samples.Add(Floats(Grid(7380), 60, 10)); // 7 dropped, 3 left
    // A null entry in the array has to be tolerated and removed like an empty sample.
    m_Samples.Add(nullptr);
    EXPECT_EQ(0, Run(600000));
    EXPECT_EQ(0, m_Samples.GetSize());
    EXPECT_TRUE(m_Ui.messages.empty());
}

TEST_F(ReaverageTest, APhaseOffTheIntervalKeepsTheSamplesStart)
{
    // The next grid point is 510 s away, which is no whole number of 60 s values, so dropping
    // values could never reach it. Averaging starts at the first value instead, and the means stay
    // off the grid.
    m_Samples.Add(Floats(Grid(90), 60, 20));
    EXPECT_EQ(0, Run(600000));
    ASSERT_EQ(1, m_Samples.GetSize());
    EXPECT_EQ(Grid(90), m_Samples[0]->GetStartTime());
    EXPECT_EQ((std::vector<float>{4.5f, 14.5f}), Values(*m_Samples[0]));
}

TEST_F(ReaverageTest, ANotANumberSpoilsOnlyItsOwnMean)
{
    CVarnisSample* s = Floats(Grid(), 60, 20);
    // Index 3 falls into the first ten values; the second mean, over 10 to 19, must still be 14.5.
    s->GetFLOATArray()[3] = std::numeric_limits<float>::quiet_NaN();
    m_Samples.Add(s);
    EXPECT_EQ(0, Run(600000));
    ASSERT_EQ(1, m_Samples.GetSize());
    EXPECT_TRUE(std::isnan(Values(*m_Samples[0])[0]));
    EXPECT_EQ(14.5f, Values(*m_Samples[0])[1]);
}

TEST_F(ReaverageTest, AZeroIntervalOrTargetNeverDivides)
{
    const float one = 1.0f;
    m_Samples.Add(new CVarnisSample(Grid(), Grid(), 1, &one)); // start = end: interval 0
    EXPECT_EQ(0, Run(600000));
    // An interval of 0 is handled like one that does not divide the target: the sample is dropped
    // and a message is given.
    EXPECT_EQ(0, m_Samples.GetSize());
    EXPECT_EQ(1u, m_Ui.messages.size());

    // This sample would give one mean at 600 s, so here the zero target alone causes the drop.
    m_Samples.Add(Floats(Grid(), 60, 10));
    EXPECT_EQ(0, Run(0));
    EXPECT_EQ(0, m_Samples.GetSize());
    EXPECT_EQ(2u, m_Ui.messages.size()); // one per call
}

TEST(MessageInsertsTest, InsertsWithAndWithoutConversions)
{
    using varnis::FormatInserts;
    using varnis::MessageInsert;
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // %1 is a text, %2 is 70 and %3 is 5, which "03d" pads to "005".
    const std::vector<MessageInsert> inserts = {MessageInsert(std::string("U L1")), MessageInsert(70LL),
                                                MessageInsert(5LL)};
    // A placeholder stays as written when its number has no insert or its conversion does not fit
    // the insert's type; a doubled percent sign becomes one, and a lone one at the end is kept.
    const Case cases[] = {
        {"%1: %2!d!,%3!03d! sec", "U L1: 70,005 sec"},
        {"%2 and %%1", "70 and %1"},
        {"%4 stays, %2!s! stays", "%4 stays, %2!s! stays"},
        {"%1!d! is no number", "%1!d! is no number"},
        {"end %", "end %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FormatInserts(c.pattern, inserts)) << c.pattern;
}

} // namespace
