// A dialog run modally on the headless host: its controls from the
// template while it runs, OK with validation, Cancel, and the cases that
// cannot run.
#include "common/TestComponents.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/ModalHost.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/dlg/DataExchange.h"

#include <gtest/gtest.h>

using namespace tamrotest;

namespace {

// Binds one integer to the edit control and counts the calls of OnInitDialog. The start value 7
// lets a test see that the control was filled from the member.
class NumberDialog : public XCfgDlg {
public:
    explicit NumberDialog(int modal, int templateId = kPageTemplate) : XCfgDlg(templateId, modal) {}
    int value = 7;
    int inits = 0;

protected:
    bool OnInitDialog() override
    {
        ++inits;
        return XCfgDlg::OnInitDialog();
    }
    // The one binding serves both directions: it puts 7 into the control at the start and brings
    // 42 back on OK.
    void DoDataExchange(tamro::DataExchange& dx) override { dx.Text(kValueEdit, value); }
};

struct ModalDialogTest : ::testing::Test {
    void SetUp() override { AddTestResources(); }
    // The script outlives the test that sets it unless it is cleared, and a script may hold
    // references to that test's locals.
    void TearDown() override { tamro::SetModalScript(nullptr); }
    ScopedSeams seams;
};

} // namespace

TEST_F(ModalDialogTest, OkValidatesAndEndsTheRun)
{
    NumberDialog dlg(1);
    int pressed = 0;
    // The script plays the user while DoModal is running, so the controls exist only inside it.
    tamro::SetModalScript([&](XCfgDlg& d, tamro::PageControls& c) {
        EXPECT_TRUE(d.IsStarted());
        EXPECT_EQ(c.GetText(kValueEdit), "7");
        EXPECT_TRUE(c.IsVisible(tamro::IDOK)); // a dialog keeps its buttons
        c.SetText(kValueEdit, "x");
        d.OnOK();
        ++pressed;
        EXPECT_EQ(d.GetResult(), 0); // refused: still running
        EXPECT_EQ(dynamic_cast<tamro::MemoryPageControls&>(c).Messages().size(), 1u);
        c.SetText(kValueEdit, "42");
        d.OnOK();
    });
    EXPECT_EQ(dlg.DoModal(), tamro::IDOK);
    // Shows that the script ran exactly once. Without this, the checks inside it could be passed
    // over silently.
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_EQ(dlg.value, 42);
    EXPECT_FALSE(dlg.IsStarted());
    EXPECT_EQ(dlg.Controls(), nullptr);
}

TEST_F(ModalDialogTest, CancelOrNoButtonGivesCancel)
{
    NumberDialog dlg(1);
    tamro::SetModalScript([](XCfgDlg& d, tamro::PageControls&) { d.OnCancel(); });
    EXPECT_EQ(dlg.DoModal(), tamro::IDCANCEL);
    // With no script nobody presses a button, and the run ends as if cancelled.
    tamro::SetModalScript(nullptr);
    EXPECT_EQ(dlg.DoModal(), tamro::IDCANCEL); // it may run again
    EXPECT_EQ(dlg.inits, 2);
}

TEST_F(ModalDialogTest, WhatCannotRun)
{
    NumberDialog modeless(0);
    EXPECT_EQ(modeless.DoModal(), -1);
    // No template has this id, so DoModal gives up before OnInitDialog and inits stays 0.
    NumberDialog missing(1, 4711);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(missing.inits, 0);
}
