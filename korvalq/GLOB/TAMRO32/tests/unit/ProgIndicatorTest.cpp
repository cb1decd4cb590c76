/*
 * Drives the progress indicator against a window held in memory that records fills, texts,
 * drawings and event pumps. A test sets the range, opens the dialog and steps it with SetCurValue,
 * then compares the record, often after ClearRecord has removed what opening left there.
 * Cancelling goes through a message seam that answers the question with a preset button. The
 * fixture puts that seam in place before each test and restores the former one afterwards.
 */
#include "Tamro32/status/ProgIndicator.h"

#include "Tamro32/cfg/MessageSeam.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using tamro::MemoryProgWindow;

namespace {

// Answers the question with a given button and records it.
struct Answering : tamro::MessageSeam {
    int answer = tamro::IDYES;
    std::vector<std::string> asked;
    std::vector<unsigned> styles;
    int MessageBox(const std::string& text, const std::string&, unsigned style) override
    {
        asked.push_back(text);
        styles.push_back(style);
        return answer;
    }
    void Help(const std::string&, unsigned, unsigned long) override {}
};

class ProgIndicatorTest : public testing::Test {
protected:
    // SetMessageSeam hands back the seam that was in place. It has to be restored, because the
    // installed one is a member of the fixture and dies with it.
    void SetUp() override { previous_ = tamro::SetMessageSeam(&seam); }
    void TearDown() override { tamro::SetMessageSeam(previous_); }
    // The cast is unchecked and relies on prog having a MemoryProgWindow as its window.
    MemoryProgWindow& Window() { return static_cast<MemoryProgWindow&>(prog.Window()); }
    // The percentage texts drawn since the last ClearRecord, once per drawing.
    std::vector<std::string> Drawn()
    {
        std::vector<std::string> out;
        // Each drawing writes its text twice, in white and in black. Counting the black one alone
        // gives one entry per drawing.
        for (const auto& t : Window().texts)
            if (t.rgb == tamro::kRgbBlack)
                out.push_back(t.text);
        return out;
    }

    Answering seam;
    ProgIndicator prog;
    // Just its address matters: it stands for the owner window that is disabled while the dialog
    // is open.
    int owner_ = 0;

private:
    tamro::MessageSeam* previous_ = nullptr;
};

} // namespace

TEST_F(ProgIndicatorTest, OnlyAChangedPercentageDrawsAndLetsEventsThrough)
{
    prog.SetMinMaxValue(0, 1000);
    prog.OpenProgIndicatorDlg(&owner_, 1);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"0%"}));
    Window().ClearRecord();
    // 5 of 1000 is 0.5 %, cut to 0, so the text would not change and the step costs neither a
    // drawing nor a pump. 10 of 1000 is the first value to reach 1 %.
    prog.SetCurValue(5);
    EXPECT_EQ(Window().draws, 0);
    EXPECT_EQ(Window().pumps, 0) << "both 0 %: nothing drawn, no events";
    prog.SetCurValue(10);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"1%"}));
    EXPECT_EQ(Window().pumps, 1);
}

TEST_F(ProgIndicatorTest, TheSameValueDrawsAgainOnlyAtZero)
{
    prog.SetMinMaxValue(0, 100);
    prog.OpenProgIndicatorDlg(nullptr, 1);
    Window().ClearRecord();
    // Zero is drawn again even though it is already the current value. Repeating 40 below draws
    // nothing, yet the events are still pumped.
    prog.SetCurValue(0);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"0%"}));
    EXPECT_EQ(Window().pumps, 1);
    prog.SetCurValue(40);
    Window().ClearRecord();
    prog.SetCurValue(40);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(Window().pumps, 1) << "events go through either way";
}

TEST_F(ProgIndicatorTest, OpeningDrawsTheBarAndItsText)
{
    prog.SetMinMaxValue(0, 100);
    prog.OpenProgIndicatorDlg(&owner_, "Übertragung", 1);
    EXPECT_EQ(Window().Caption(), "Übertragung");
    EXPECT_TRUE(Window().Centred());
    EXPECT_TRUE(Window().CancelShown());
    EXPECT_EQ(Window().Disabled(), &owner_);
    prog.SetCurValue(50);
    // Client 282 x 88: q = 22, x = 50 * 281 / 100 = 140.
    const std::vector<MemoryProgWindow::Fill> fills = {
        {{140, 23, 281, 43}, tamro::kRgbWhite, false},
        {{1, 23, 140, 43}, tamro::kRgbBlue, false},
        {{0, 22, 282, 44}, tamro::kRgbBlack, true},
    };
    // Opening at 0 % made the first three fills and the step to 50 the next three, so the
    // comparison starts at index 3. The order is white rest, blue bar, frame.
    ASSERT_EQ(Window().fills.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Window().fills[3 + i].rect, fills[i].rect) << i;
        EXPECT_EQ(Window().fills[3 + i].rgb, fills[i].rgb) << i;
        EXPECT_EQ(Window().fills[3 + i].frame, fills[i].frame) << i;
    }
    // "50%" is 18 x 13: at ((282 - 18) / 2, 23 + (43 - 23 - 13) / 2); white
    // on the blue part, black on the white part.
    ASSERT_EQ(Window().texts.size(), 4u);
    // The same text is drawn twice at the same place, each time clipped to one part of the bar. It
    // covers x 132 to 150 and the bar ends at 140, so the colour changes in the middle of the
    // text.
    const auto& white = Window().texts[2];
    const auto& black = Window().texts[3];
    EXPECT_EQ(white.text, "50%");
    EXPECT_EQ(white.x, 132);
    EXPECT_EQ(white.y, 26);
    EXPECT_EQ(white.rgb, tamro::kRgbWhite);
    EXPECT_EQ(white.clip, fills[1].rect);
    EXPECT_EQ(black.rgb, tamro::kRgbBlack);
    EXPECT_EQ(black.clip, fills[0].rect);
}

TEST_F(ProgIndicatorTest, OpeningAboveZeroDrawsNothingUntilThePercentageChanges)
{
    prog.SetMinMaxValue(5, 10);
    // The indicator opens at the minimum 5, which is 0 % but not the value 0, so nothing is drawn
    // yet. 6 gives (6 - 5) * 100 / 5 = 20 %.
    prog.OpenProgIndicatorDlg(nullptr, 1);
    EXPECT_TRUE(Drawn().empty());
    prog.SetCurValue(6);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"20%"}));
}

TEST_F(ProgIndicatorTest, ValuesOutsideTheRangeAreClamped)
{
    prog.SetMinMaxValue(10, 20);
    prog.OpenProgIndicatorDlg(nullptr, 1);
    // 500 is cut to 20 and drawn as 100 %, -3 is raised to 10 and drawn as 0 %. Opening adds no
    // text of its own, because the range starts above zero.
    prog.SetCurValue(500);
    EXPECT_EQ(prog.CurValue(), 20);
    prog.SetCurValue(-3);
    EXPECT_EQ(prog.CurValue(), 10);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"100%", "0%"}));
}

TEST_F(ProgIndicatorTest, AnEmptyOrInvertedRangeShowsZeroPercent)
{
    // In each case max - min is zero or negative, so no percentage can be had by dividing by it.
    struct Case {
        int32_t min, max, value;
    } cases[] = {{0, 0, 0}, {0, 0, 7}, {50, 50, 50}, {10, 5, 7}, {10, 5, 0}};
    for (const Case& c : cases) {
        ProgIndicator p;
        p.SetMinMaxValue(c.min, c.max);
        p.OpenProgIndicatorDlg(nullptr, 1);
        auto& w = static_cast<MemoryProgWindow&>(p.Window());
        w.ClearRecord();
        p.SetCurValue(c.value);
        p.SetCurValue(0);
        for (const auto& t : w.texts)
            EXPECT_EQ(t.text, "0%") << c.min << ".." << c.max << " at " << c.value;
        for (const auto& f : w.fills) {
            if (f.rgb == tamro::kRgbBlue) {
                // The bar starts at x = 1, so a right edge of at most 1 leaves it without width.
                EXPECT_LE(f.rect.right, 1) << "an empty bar";
            }
        }
        p.CloseProgIndicatorDlg();
    }
}

TEST_F(ProgIndicatorTest, TheFullThirtyTwoBitRangeComputesWithoutOverflow)
{
    // max - min is 4294967295 and does not fit into 32 bits, and neither does that distance times
    // 100. The value 0 lies 2147483648 above the minimum, which gives 50 % after truncation.
    prog.SetMinMaxValue(INT32_MIN, INT32_MAX);
    prog.OpenProgIndicatorDlg(nullptr, 1);
    prog.SetCurValue(0);
    prog.SetCurValue(INT32_MAX);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"50%", "100%"}));
    EXPECT_EQ(Window().fills.back().rect.right, 282) << "the frame";
    // The frame is filled last and the blue bar just before it, hence the second fill from the
    // end.
    EXPECT_EQ(Window().fills[Window().fills.size() - 2].rect.right, 281) << "the bar is full";
}

TEST_F(ProgIndicatorTest, CancelAsksAndOnlyYesCancels)
{
    prog.SetMinMaxValue(0, 100);
    prog.OpenProgIndicatorDlg(&owner_, 1);
    seam.answer = tamro::IDNO;
    Window().PressCancel();
    ASSERT_EQ(seam.asked, (std::vector<std::string>{"Wollen Sie wirklich abbrechen ?"}));
    EXPECT_EQ(seam.styles[0], tamro::MB_YESNO | tamro::MB_ICONQUESTION);
    EXPECT_EQ(prog.WasCanceled(), 0);
    EXPECT_TRUE(Window().IsWindow());
    seam.answer = tamro::IDYES;
    Window().PressCancel();
    // A confirmed cancel destroys the window and sets the flag, but the indicator still counts as
    // open. The caller has to notice WasCanceled and call CloseProgIndicatorDlg, which enables the
    // owner again.
    EXPECT_NE(prog.WasCanceled(), 0);
    EXPECT_FALSE(Window().IsWindow());
    EXPECT_EQ(Window().Disabled(), &owner_) << "still disabled until the caller closes";
    EXPECT_TRUE(prog.IsOpen());
    prog.CloseProgIndicatorDlg();
    EXPECT_EQ(Window().Disabled(), nullptr);
    EXPECT_FALSE(prog.IsOpen());
    prog.OpenProgIndicatorDlg(&owner_, 1);
    EXPECT_EQ(prog.WasCanceled(), 0) << "opening clears it";
    prog.CloseProgIndicatorDlg();
}

TEST_F(ProgIndicatorTest, NothingIsDrawnAfterAConfirmedCancel)
{
    prog.SetMinMaxValue(0, 100);
    prog.OpenProgIndicatorDlg(nullptr, 1);
    // The user presses Cancel while the caller steps.
    Window().onPump = [this] {
        Window().onPump = nullptr;
        Window().PressCancel();
    };
    // The step to 10 changes the percentage and so pumps events; the cancel is confirmed inside
    // this call, as the seam answers yes by default.
    prog.SetCurValue(10);
    ASSERT_NE(prog.WasCanceled(), 0);
    Window().ClearRecord();
    // The two zeros matter: zero is otherwise drawn again even when it is unchanged, so they check
    // that the cancel also stops that path.
    for (int v : {20, 30, 0, 0})
        prog.SetCurValue(v);
    EXPECT_EQ(Window().draws, 0);
    EXPECT_TRUE(Window().texts.empty());
    EXPECT_TRUE(Window().fills.empty());
    prog.CloseProgIndicatorDlg();
}

TEST_F(ProgIndicatorTest, WithoutCancellingTheButtonIsHidden)
{
    prog.OpenProgIndicatorDlg(nullptr, 0);
    EXPECT_FALSE(Window().CancelShown());
    prog.CloseProgIndicatorDlg();
}

TEST_F(ProgIndicatorTest, TheRangeIsSetWithoutDrawing)
{
    prog.OpenProgIndicatorDlg(nullptr, 1);
    Window().ClearRecord();
    prog.SetCurValue(1);
    prog.SetMinMaxValue(3, 9);
    // The current value 1 lies below the new range and becomes 3, without a drawing or a pump.
    EXPECT_EQ(prog.CurValue(), 3);
    EXPECT_EQ(Window().draws, 1) << "only the step to 1";
    EXPECT_EQ(Window().pumps, 1);
}
