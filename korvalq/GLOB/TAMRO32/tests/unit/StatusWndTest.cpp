/*
 * Checks the status window, which passes appended texts on to a dialog whose window is held in
 * memory and records text, visibility and scrolling. Create has to come first: a text reaches the
 * window just between Create and the end of that window. Both the status window and the dialog are
 * singletons, so each fixture test deletes them at its end and the next starts with new ones. The
 * cap on the text length is also tested directly, through AppendLine.
 */
#include "Tamro32/status/StatusWnd.h"

#include <gtest/gtest.h>

#include <string>

using tamro::MemoryStatusWindow;

namespace {

// A fresh status window and dialog for each test.
class StatusWndTest : public testing::Test {
protected:
    void TearDown() override
    {
        TvSingleton::Delete(StatusWnd::RuntimeClass());
        TvSingleton::Delete(TvStatusDialog::RuntimeClass());
    }
    // Meant for use after Create, as the dialog's window is dereferenced without a check.
    static MemoryStatusWindow& Window()
    {
        return *static_cast<MemoryStatusWindow*>(TvStatusDialog::Instance()->Window());
    }
    int parent_ = 0;
};

} // namespace

TEST_F(StatusWndTest, AppendingBeforeCreateLeavesNoTrace)
{
    StatusWnd* wnd = StatusWnd::Instance();
    // The text is dropped, not kept for later: the window is still empty after Create. Append
    // returns 0 on success too, so the result does not tell the two apart.
    EXPECT_EQ(wnd->Append("lost"), 0u);
    EXPECT_EQ(wnd->ShowWindow(tamro::SW_SHOW), 0);
    wnd->Create(&parent_);
    EXPECT_EQ(Window().GetText(), "");
    EXPECT_EQ(Window().Parent(), &parent_);
    EXPECT_TRUE(Window().IsVisible()) << "the template is visible";
}

TEST_F(StatusWndTest, EachTextBecomesALineAndTheViewFollows)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    std::string text = "A";
    EXPECT_EQ(wnd->Append(text), 0u);
    EXPECT_EQ(Window().GetText(), "A");
    wnd->Append("B");
    EXPECT_EQ(Window().GetText(), "A\r\nB");
    // The first append scrolls by 1 line and the second by 2, and the fake adds them up to 3.
    EXPECT_EQ(Window().Scrolled(), 1 + 2) << "scrolled by the line count after each append";
    wnd->Append("");
    EXPECT_EQ(Window().GetText(), "A\r\nB\r\n") << "an empty text is an empty line";
    EXPECT_EQ(text, "A");
}

TEST_F(StatusWndTest, ClearStartsTheTextAfresh)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    wnd->Append("A");
    Window().PressClear();
    EXPECT_EQ(Window().GetText(), "");
    // The line break goes in front of a new line, and just when there is text already, so after
    // clearing C starts without one.
    wnd->Append("C");
    EXPECT_EQ(Window().GetText(), "C");
}

TEST_F(StatusWndTest, OKHidesAndAppendsGoOn)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    Window().PressOK();
    EXPECT_FALSE(Window().IsVisible());
    wnd->Append("hidden");
    EXPECT_EQ(Window().GetText(), "hidden");
    // ShowWindow returns the visibility from before the call: 0 for hidden, nonzero for visible.
    EXPECT_EQ(wnd->ShowWindow(tamro::SW_SHOW), 0) << "it was hidden";
    EXPECT_TRUE(Window().IsVisible());
    EXPECT_NE(wnd->ShowWindow(tamro::SW_HIDE), 0) << "it was visible";
}

TEST_F(StatusWndTest, ASecondCreateDoesNothingAlsoAfterTheWindowWent)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    tamro::StatusWindow* first = TvStatusDialog::Instance()->Window();
    wnd->Append("A");
    wnd->Create(&parent_);
    EXPECT_EQ(TvStatusDialog::Instance()->Window(), first);
    EXPECT_EQ(Window().GetText(), "A");
    Window().DestroyWithParent();
    EXPECT_EQ(wnd->Append("B"), 0u);
    EXPECT_EQ(Window().GetText(), "A") << "nothing lands in a window that is gone";
    wnd->Create(&parent_);
    // The dialog keeps its window object even after the window itself is gone, so a later Create
    // finds one and makes no other.
    EXPECT_EQ(TvStatusDialog::Instance()->Window(), first) << "no new window";
    EXPECT_EQ(wnd->ShowWindow(tamro::SW_SHOW), 0);
}

TEST(TvStatusEdit, TheTextIsCappedByDroppingItsOldestLines)
{
    // The limit counts bytes, breaks included. "1\r\n2\r\n3" with a break and "4" is exactly 10
    // and stays whole; the next case would be 14, so "11\r\n" goes and 10 remain. A line longer
    // than the limit keeps its last bytes. In the last case 12 bytes are cut to 9 at offset 3,
    // inside the second character, so the cut moves to 4 and leaves 8.
    struct Case {
        std::string text, line;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"", "abc", 10, "abc"},
        {"12345", "678", 10, "12345\r\n678"},
        {"1\r\n2\r\n3", "4", 10, "1\r\n2\r\n3\r\n4"},
        {"11\r\n22\r\n33", "44", 10, "22\r\n33\r\n44"},
        {"old", "0123456789AB", 10, "23456789AB"},
        // a cut inside a character moves to the next one
        {"old", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC", 9, "\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TvStatusEdit::AppendLine(c.text, c.line, c.limit), c.expected) << c.text << "+" << c.line;
}

TEST_F(StatusWndTest, ALongTransferLogStaysBelowTheLimitWithItsNewestLines)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    // Each line takes up to 34 bytes with its break, because ü is two bytes in UTF-8; together
    // they come to about 168,900 bytes.
    for (int i = 0; i < 5000; ++i)
        wnd->Append("Zeile " + std::to_string(i) + " der Datenübertragung");
    const std::string text = Window().GetText();
    EXPECT_LE(text.size(), TvStatusEdit::kTextLimit);
    // The text has to begin at the start of a line, so a cut in the middle of one would show here.
    EXPECT_EQ(text.compare(0, 6, "Zeile "), 0) << "whole lines are dropped";
    const std::string last = "Zeile 4999 der Datenübertragung";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}
