// The component tree in the headless frame: registration, pages, backups,
// OK, Cancel, the parameter check, placement, help and the frame commands.
#include "common/TestComponents.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <gtest/gtest.h>

using namespace tamrotest;

namespace {

// Gerät { Mitte { A, B }, C }
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared by all tests of the program; the order checked below would otherwise start with
        // foreign entries.
        RegistrationLog().clear();
        auto root = std::make_unique<NumCtr>(&manager, "Gerät");
        auto middle = std::make_unique<NumCtr>(&manager, "Mitte");
        auto a = std::make_unique<NumComp>(&manager, "A");
        auto b = std::make_unique<NumComp>(&manager, "B");
        auto c = std::make_unique<NumComp>(&manager, "C");
        // The bare pointers are taken before the moves, since the locals are null afterwards. They
        // stay valid as long as device, which owns the whole tree.
        this->middle = middle.get();
        this->a = a.get();
        this->b = b.get();
        this->c = c.get();
        middle->Add(std::move(a));
        middle->Add(std::move(b));
        // middle has to be filled before this move, because the local pointer is empty after it.
        root->Add(std::move(middle));
        root->Add(std::move(c));
        device = std::move(root);
        device->Initialize();
    }

    // Gives the frame opened last, or null when none could be opened. Each call opens a further
    // frame on the same tree.
    XCfgFrameDlg* Open()
    {
        device->Configure("geraet.kqd", 1);
        auto frames = manager.GetOpenFrames();
        return frames.empty() ? nullptr : frames.back();
    }

    // The tree item of a node.
    static int ItemOf(XCfgFrameDlg* frame, XCfgData* node)
    {
        // Items stand in tree order, a parent before its children: Gerät 0, Mitte 1, A 2, B 3, C
        // 4. A node not shown gives -1.
        const auto& items = frame->GetTreeItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].node == node)
                return static_cast<int>(i);
        return -1;
    }

    void Select(XCfgFrameDlg* frame, NumComp* comp)
    {
        // Goes through the window as a click in the tree would, so the page being left is saved
        // first and may refuse the change.
        WindowOf(frame).UserSelects(ItemOf(frame, comp->Data()));
    }

    // Members are destroyed from the last to the first: the components go while the manager they
    // unregister from still exists, and both go before the seams are taken down.
    ScopedSeams seams;
    XCfgManager manager;
    std::unique_ptr<NumCtr> device;
    NumCtr* middle = nullptr;
    NumComp *a = nullptr, *b = nullptr, *c = nullptr;
};

} // namespace

TEST_F(FrameTest, ConfigureTwiceRegistersChildrenBeforeParentsOnceAndOpensTwoFrames)
{
    XCfgFrameDlg* first = Open();
    ASSERT_NE(first, nullptr);
    // Registration runs from the leaves up, a parent after its children, while the tree further
    // below lists a parent first. The second Open adds nothing: the log stays at five.
    EXPECT_EQ(RegistrationLog(), (std::vector<std::string>{"A", "B", "Mitte", "C", "Gerät"}));
    XCfgFrameDlg* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(RegistrationLog().size(), 5u);
    EXPECT_EQ(manager.GetOpenFrames().size(), 2u);
    EXPECT_EQ(manager.GetDynamicList(), std::vector<XCfgData*>{device->GetCfgData()});
    EXPECT_EQ(manager.GetTitle(), "geraet.kqd");

    std::vector<std::string> names;
    for (const auto& item : first->GetTreeItems())
        names.push_back(item.text);
    EXPECT_EQ(names, (std::vector<std::string>{"Gerät", "Mitte", "A", "B", "C"}));
    // parent is an index into the same list: Mitte (1) and C (4) hang under Gerät (0), A (2) under
    // Mitte (1).
    EXPECT_EQ(first->GetTreeItems()[1].parent, 0);
    EXPECT_EQ(first->GetTreeItems()[2].parent, 1);
    EXPECT_EQ(first->GetTreeItems()[4].parent, 0);
    EXPECT_EQ(WindowOf(first).Caption(), "geraet.kqd");
}

TEST_F(FrameTest, OpeningShowsTheRootPageDisablesTheOwnerAndTellsTheCommandTarget)
{
    XCfgFrameDlg* frame = Open();
    ASSERT_NE(frame, nullptr);
    // The owner's state is static, kept outside any single window, so it can still be asked once
    // the frame has closed.
    EXPECT_FALSE(tamro::MemoryFrameWindow::OwnerEnabled());
    EXPECT_EQ(WindowOf(frame).SelectedItem(), 0);
    EXPECT_TRUE(WindowOf(frame).Expanded(0));
    EXPECT_EQ(frame->GetTreeItems()[0].image, tamro::kImageOpenFolder);
    EXPECT_EQ(frame->GetTreeItems()[2].image, tamro::kImageLeaf);
    EXPECT_EQ(frame->GetCurrentPage(), device->GetCfgData()->GetDialog());
    EXPECT_EQ(manager.GetHDlg(), frame->Window());
    // The page's own OK and Cancel are hidden.
    tamro::MemoryPageControls& page = ControlsOf(device->GetCfgData());
    EXPECT_FALSE(page.IsVisible(tamro::IDOK));
    EXPECT_FALSE(page.IsVisible(tamro::IDCANCEL));
    EXPECT_TRUE(page.WindowShown());
    // The command target hears 3001 once on opening and 3002 once on closing, both with 0 as the
    // parameter.
    ASSERT_EQ(seams.commands.commands.size(), 1u);
    EXPECT_EQ(seams.commands.commands[0], (std::pair<unsigned, uintptr_t>{3001, 0}));

    frame->OnOK();
    EXPECT_TRUE(tamro::MemoryFrameWindow::OwnerEnabled());
    EXPECT_EQ(manager.GetHDlg(), nullptr);
    EXPECT_TRUE(manager.GetOpenFrames().empty());
    ASSERT_EQ(seams.commands.commands.size(), 2u);
    EXPECT_EQ(seams.commands.commands[1], (std::pair<unsigned, uintptr_t>{3002, 0}));
}

TEST_F(FrameTest, CancelRestoresTheEditedPagesAndLeavesAnUnshownComponentAlone)
{
    // These three values are what a cancel has to bring back. Each backup is made when the
    // component's page is first shown, not when the frame opens.
    a->Data()->SetValue(1);
    b->Data()->SetValue(2);
    c->Data()->SetValue(3);
    XCfgFrameDlg* frame = Open();
    Select(frame, a);
    ControlsOf(a->Data()).SetText(kValueEdit, "10");
    // Leaving A's page saves it: the typed 10 is in the data before OK or Cancel, which is why
    // Cancel needs a backup at all.
    Select(frame, b);
    EXPECT_EQ(a->Data()->Value(), 10);
    ControlsOf(b->Data()).SetText(kValueEdit, "20");
    // C has no backup, so Cancel must neither call it nor undo this change, which did not come
    // from the frame.
    c->Data()->SetValue(30); // changed meanwhile, its page never shown
    frame->OnCancel();
    EXPECT_EQ(a->Data()->Value(), 1);
    EXPECT_EQ(b->Data()->Value(), 2);
    EXPECT_EQ(c->Data()->Value(), 30);
    EXPECT_EQ(a->Data()->cancels, 1);
    EXPECT_EQ(c->Data()->cancels, 0);
    EXPECT_EQ(a->Data()->GetDialog(), nullptr);
    EXPECT_TRUE(manager.GetOpenFrames().empty());
}

TEST_F(FrameTest, OkKeepsTheEditsAndUpdateZeroComesOncePerFrame)
{
    a->Data()->SetValue(1);
    XCfgFrameDlg* frame = Open();
    Select(frame, a);
    ControlsOf(a->Data()).SetText(kValueEdit, "11");
    Select(frame, b);
    Select(frame, a);
    // The first showing brings Update(0) and with it the backup. Coming back to A must not bring
    // another: a second backup would hold the 11 already saved, and Cancel could no longer reach
    // the 1.
    EXPECT_EQ(a->Data()->updates, std::vector<int>{0});
    frame->OnOK();
    EXPECT_EQ(a->Data()->Value(), 11);
    // OK brings Update(1), but only to components whose page was shown, so C gets no call.
    EXPECT_EQ(a->Data()->updates, (std::vector<int>{0, 1}));
    EXPECT_EQ(c->Data()->updates, std::vector<int>{});

    // A new frame makes a new page and a fresh backup.
    XCfgFrameDlg* again = Open();
    Select(again, a);
    // The list goes on across frames: 0 and 1 from the first, 0 from this one. The new backup
    // holds 11, so the cancel below goes back to 11 and not to 1.
    EXPECT_EQ(a->Data()->updates, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(ControlsOf(a->Data()).GetText(kValueEdit), "11");
    ControlsOf(a->Data()).SetText(kValueEdit, "12");
    again->OnCancel();
    EXPECT_EQ(a->Data()->Value(), 11);
}

TEST_F(FrameTest, AFailedCheckShowsTheRangeTextAndRestartsTheCurrentPage)
{
    // B's page is never opened in this test, so the check on OK has to go through the whole tree
    // and not only through the pages seen.
    b->Data()->failCheck = true;
    XCfgFrameDlg* frame = Open();
    Select(frame, a);
    const int selected = WindowOf(frame).SelectedItem();
    frame->OnOK();
    const auto& messages = WindowOf(frame).Recorder().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Der zulässige Bereich für\nname in\ncomp ist range.");
    EXPECT_EQ(messages[0].style, tamro::MB_OK);
    // The frame is still open. The same page has been started again with its controls showing, and
    // the selection has not moved, so the user can go on where he was.
    EXPECT_EQ(manager.GetOpenFrames().size(), 1u);
    EXPECT_EQ(frame->GetCurrentPage(), a->Data()->GetDialog());
    EXPECT_TRUE(a->Data()->GetDialog()->IsStarted());
    EXPECT_TRUE(ControlsOf(a->Data()).WindowShown());
    EXPECT_EQ(WindowOf(frame).SelectedItem(), selected);

    b->Data()->failCheck = false;
    frame->OnOK();
    EXPECT_TRUE(manager.GetOpenFrames().empty());
}

TEST_F(FrameTest, AFailingPageExchangeBlocksOkCancelAndTheSelectionChange)
{
    a->Data()->SetValue(1);
    XCfgFrameDlg* frame = Open();
    Select(frame, a);
    const int itemA = WindowOf(frame).SelectedItem();
    // Not a whole number, so saving A's page fails. OK, Cancel and a change of selection all save
    // the current page first, and each stops there.
    ControlsOf(a->Data()).SetText(kValueEdit, "abc");
    frame->OnOK();
    EXPECT_EQ(manager.GetOpenFrames().size(), 1u);
    frame->OnCancel();
    EXPECT_EQ(manager.GetOpenFrames().size(), 1u);
    // The selection stays on the page that refuses.
    Select(frame, b);
    EXPECT_EQ(WindowOf(frame).SelectedItem(), itemA);
    EXPECT_EQ(frame->GetCurrentPage(), a->Data()->GetDialog());
    EXPECT_EQ(b->Data()->GetDialog(), nullptr);
    const auto& told = ControlsOf(a->Data()).Messages();
    // One message for each of the three attempts. The data keeps its 1, since nothing is written
    // on failure.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].text, "Bitte geben Sie eine ganze Zahl ein.");
    EXPECT_EQ(ControlsOf(a->Data()).Focus(), kValueEdit);
    EXPECT_EQ(a->Data()->Value(), 1);

    // Even Cancel needs a text that can be read. With 5 the save goes through, and the backup then
    // puts the 1 back.
    ControlsOf(a->Data()).SetText(kValueEdit, "5");
    frame->OnCancel();
    EXPECT_TRUE(manager.GetOpenFrames().empty());
    EXPECT_EQ(a->Data()->Value(), 1);
}

TEST_F(FrameTest, HelpOpensTheContextOfTheManagerThenOfThePageShown)
{
    // This id counts only while no page is shown; otherwise the page's template id is used. Both
    // are added to 0x20000, so 40 becomes 131112.
    manager.SetHelpID(40);
    manager.SetHelpFile("/opt/hilfe/KorQDevGR.HLP");
    // Registers the tree first, which puts A's node below Mitte and so outside the top-level list
    // used next.
    device->Configure("x", 0);
    // A frame opened on a node that is not a top-level registration is empty.
    XCfgFrameDlg* empty = manager.Configure(a->Data());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->GetTreeItems().empty());
    empty->OnHelp();
    ASSERT_EQ(WindowOf(empty).Recorder().HelpCalls().size(), 1u);
    EXPECT_EQ(WindowOf(empty).Recorder().HelpCalls()[0].data, 0x20000u + 40);
    EXPECT_EQ(WindowOf(empty).Recorder().HelpCalls()[0].file, "/opt/hilfe/KorQDevGR.HLP");
    empty->OnCancel();

    // This frame shows the root's page, so help asks for kPageTemplate although the manager's 40
    // is still set.
    XCfgFrameDlg* frame = Open();
    frame->OnHelp();
    ASSERT_EQ(WindowOf(frame).Recorder().HelpCalls().size(), 1u);
    EXPECT_EQ(WindowOf(frame).Recorder().HelpCalls()[0].data, 0x20000u + kPageTemplate);
    EXPECT_EQ(WindowOf(frame).Recorder().HelpCalls()[0].command, tamro::HELP_CONTEXT);
    frame->OnOK();
}

TEST_F(FrameTest, AFrameWithoutWindowShowsTheFatalTextAndOpensNothing)
{
    // Stands for a system that cannot create the window. The factory must be replaced before Open,
    // which makes the window.
    struct NoWindow : tamro::MemoryFrameWindow {
        bool Create(XCfgFrameDlg&, const std::string&) override { return false; }
    };
    tamro::SetFrameWindowFactory([] { return std::make_unique<NoWindow>(); });
    EXPECT_EQ(Open(), nullptr);
    // The text goes to the general message recorder, since there is no window to show it. Nothing
    // else may remain: no frame in the list, no 3001 to the command target and no disabled owner,
    // which nobody would enable again.
    ASSERT_EQ(seams.messages.Messages().size(), 1u);
    EXPECT_EQ(seams.messages.Messages()[0].text,
              "Fataler Fehler: Der Konfigurationdialog kann nicht gestartet werden!");
    EXPECT_TRUE(manager.GetOpenFrames().empty());
    EXPECT_TRUE(seams.commands.commands.empty());
    EXPECT_TRUE(tamro::MemoryFrameWindow::OwnerEnabled());
}

TEST_F(FrameTest, APageThatCannotBeMadeShowsNothingForItsNode)
{
    // The frame's window is made as usual, but each page of this template is refused.
    struct NoPages : tamro::MemoryFrameWindow {
        NoPages() { RefusePage(kPageTemplate); }
    };
    tamro::SetFrameWindowFactory([] { return std::make_unique<NoPages>(); });
    XCfgFrameDlg* frame = Open();
    ASSERT_NE(frame, nullptr);
    // The dialog object exists but was never started and has no controls, so Controls() must be
    // tested for null. OK has to close the frame without a page to save.
    EXPECT_FALSE(device->GetCfgData()->GetDialog()->IsStarted());
    EXPECT_EQ(device->GetCfgData()->GetDialog()->Controls(), nullptr);
    frame->OnOK();
    EXPECT_TRUE(manager.GetOpenFrames().empty());
}

TEST_F(FrameTest, APageDisabledDisablesTheFrame)
{
    XCfgFrameDlg* frame = Open();
    auto* page = dynamic_cast<TvCfgDlg*>(device->GetCfgData()->GetDialog());
    ASSERT_NE(page, nullptr);
    // The page passes its own state on to the frame, so a message box that disables the page
    // blocks the whole frame.
    page->OnEnable(0);
    EXPECT_FALSE(WindowOf(frame).Enabled());
    // As in Win32, the result is the state before the call: nonzero when the window was disabled.
    EXPECT_EQ(page->EnableWindow(1), 1); // it was disabled
    EXPECT_TRUE(WindowOf(frame).Enabled());
    frame->OnOK();
}

TEST_F(FrameTest, UnregisteringANodeWhileAFrameIsOpenKeepsOkAwayFromIt)
{
    XCfgFrameDlg* frame = Open();
    Select(frame, a);
    Select(frame, b);
    // A's page was shown, so the frame has dealt with this node and would send it Update(1) on OK.
    // Once unregistered it must get nothing more, while B still gets its call.
    manager.UnRegister(a->Data());
    frame->OnOK();
    EXPECT_EQ(a->Data()->updates, std::vector<int>{0});
    EXPECT_EQ(b->Data()->updates, (std::vector<int>{0, 1}));
}

TEST(PlacePage, CentresASmallerPageAndSqueezesALargerOne)
{
    const tamro::CfgRect holder{100, 10, 300, 110}; // 200 x 100
    // Only the page's size counts, not its position. At 190 wide the gap is 10, so 5 on each side:
    // 105 to 295. At 191 the gap 9 halves to 4, giving 104 to 296, which is 192 wide. Without a
    // gap, or with a larger page, one pixel stays free on each side: 101 to 299. The last case
    // centres its width and squeezes its height of 200 to 98.
    struct Case {
        tamro::CfgRect page, placed;
    } cases[] = {
        {{0, 0, 190, 90}, {105, 15, 295, 105}},    // 2n narrower: n each side
        {{0, 0, 191, 91}, {104, 14, 296, 106}},    // odd: one pixel more
        {{0, 0, 200, 100}, {101, 11, 299, 109}},   // as large: 2 px smaller
        {{0, 0, 250, 140}, {101, 11, 299, 109}},   // larger: squeezed
        {{5, 5, 195, 205}, {105, 11, 295, 109}},   // each axis by itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(tamro::PlacePage(holder, c.page), c.placed);
}
