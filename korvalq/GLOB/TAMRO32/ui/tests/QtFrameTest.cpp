/*
 * Drives the configuration frame window with Qt clicks, keys and tree selections, and checks what
 * reaches the nodes, the owner window and the command target. The fixture adds the page templates,
 * installs the Qt user interface and registers a tree of five nodes with a manager. Open
 * configures the root and returns its window, Select moves the tree, and PageOf finds the widget
 * of a node's open page. The nodes record the calls they get, so tests can read from them which
 * pages were shown, confirmed or cancelled. A second group of types supplies component data whose
 * check fails on demand.
 */
#include "Tamro32/ui/QtFrameWindow.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgData.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataCheck.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include "testsupport/TempDir.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// These numbers must match the dialog ids in kPages. The help tests also build on them: a page's
// topic is 0x20000 plus its number, so 5001 gives 136073.
constexpr unsigned kRootPage = 5000, kNetPage = 5001, kChannelPage = 5002, kSmallPage = 5003;
constexpr int kNumberEdit = 1000;

// Pages of the device's size (232 x 242) and one smaller; page 5001 holds
// hidden OK and Cancel buttons as page templates may.
constexpr char kPages[] = R"(<resources>
  <dialog id="5000" style="WS_CHILD" font="MS Sans Serif" size="8" cx="232" cy="242">
    <control id="1000" class="EDIT" style="WS_BORDER | WS_TABSTOP" x="7" y="7" cx="80" cy="12"/>
  </dialog>
  <dialog id="5001" style="WS_CHILD" font="MS Sans Serif" size="8" cx="232" cy="242">
    <control id="1000" class="EDIT" style="WS_BORDER | WS_TABSTOP" x="7" y="7" cx="80" cy="12"/>
    <control id="IDOK" class="BUTTON" text="OK" style="BS_DEFPUSHBUTTON | WS_TABSTOP" x="7" y="200" cx="50" cy="14"/>
    <control id="IDCANCEL" class="BUTTON" text="Abbrechen" style="WS_TABSTOP" x="60" y="200" cx="50" cy="14"/>
  </dialog>
  <dialog id="5002" style="WS_CHILD" font="MS Sans Serif" size="8" cx="232" cy="242">
    <control id="1000" class="EDIT" style="WS_BORDER | WS_TABSTOP" x="7" y="7" cx="80" cy="12"/>
  </dialog>
  <dialog id="5003" style="WS_CHILD" font="MS Sans Serif" size="8" cx="100" cy="60">
    <control id="1000" class="EDIT" style="WS_BORDER | WS_TABSTOP" x="7" y="7" cx="80" cy="12"/>
  </dialog>
</resources>)";

// A page with a whole number in control 1000.
class NumberPage : public XCfgDlg {
public:
    NumberPage(unsigned id, int& value) : XCfgDlg(static_cast<int>(id), 0), value_(value) {}

protected:
    // One call serves both directions, as dx decides whether the edit is filled or read. Text that
    // is not a whole number makes the exchange fail, which the test with "viele" relies on.
    void DoDataExchange(tamro::DataExchange& dx) override { dx.Text(kNumberEdit, value_); }

private:
    // Refers to the number inside the node or storage, so a save writes straight into it. That
    // object must outlive the page.
    int& value_;
};

// Logs what the frame tells it. updates gets 0 when its page opens and 1 when OK closes the frame,
// so a node that was shown and confirmed ends with {0, 1}, and one that was never shown stays
// empty.
class Node : public XCfgData {
public:
    Node(const char* name, unsigned page) : XCfgData(0, name), page_(page) {}
    void Update(int how) override { updates.push_back(how); }
    void Canceled() override { ++cancels; }
    std::unique_ptr<XCfgDlg> MakeDialog(int) override
    {
        // Page 0 stands for a node without a page, for which the caller gets null.
        return page_ ? std::make_unique<NumberPage>(page_, value) : nullptr;
    }
    std::vector<int> updates;
    int cancels = 0;
    int value = 0;

private:
    unsigned page_;
};

// A component whose data fails its check on request.
struct NumberStorage : TvCfgDataStorage {
    int value = 0;
    void CopyFrom(const TvCfgDataStorage* from) override
    {
        // The cast needs a NumberStorage behind from. That holds among these types because both
        // MakeEmpty and MakeCfgDataStorage create this type.
        value = static_cast<const NumberStorage*>(from)->value;
    }
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override
    {
        return std::make_unique<NumberStorage>();
    }
};

class CheckedData : public TvCfgDataMgr {
public:
    explicit CheckedData(TvCfgComp* owner) : TvCfgDataMgr(0, nullptr, owner) {}
    std::unique_ptr<XCfgDlg> MakeDialog(int) override
    {
        // Binds the page to the number in the storage that is current at this moment, so that
        // storage has to stay in place while the page is open.
        return std::make_unique<NumberPage>(kNetPage, static_cast<NumberStorage*>(GetStorage())->value);
    }
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override
    {
        return std::make_unique<NumberStorage>();
    }
    std::unique_ptr<TvCfgDataCheck> CheckParams() override
    {
        // Null means the parameters passed. Any object returned counts as a failed check and leads
        // to a message.
        return fail ? std::make_unique<TvCfgDataCheck>() : nullptr;
    }
    bool fail = false;
};

class CheckedComp : public TvCfgCtr {
public:
    CheckedComp(XCfgManager* manager, const std::string& name) : TvCfgCtr(manager) { SetName(name); }
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override { return std::make_unique<CheckedData>(this); }
    // The cast holds because MakeCfgData creates a CheckedData.
    CheckedData* Data() { return static_cast<CheckedData*>(GetCfgData()); }
};

// Keeps the commands in the order they arrive, so a frame opened and then closed leaves two
// entries.
struct Commands : tamro::CommandTarget {
    void SendCommand(unsigned id, uintptr_t lParam) override { seen.emplace_back(id, lParam); }
    std::vector<std::pair<unsigned, uintptr_t>> seen;
};

// Sets up the whole surroundings of a frame. The fake service is a member declared before the
// object that installs it, so it is destroyed after that object.
struct FrameFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        InitTamro32DLL("GR");
        // The length leaves out the zero that ends the string literal. The blob is a member
        // because its address goes to the resource chain, where it stays until TearDown removes
        // the library.
        blob = {reinterpret_cast<const unsigned char*>(kPages), sizeof kPages - 1, nullptr, 0};
        ASSERT_TRUE(res::ResourceChain::Instance().AddLibrary("pages", &blob, "", ""));
        tamro_ui::InstallQtUi();
        // The target before this one is kept so that TearDown can put it back, as commands dies
        // with the fixture.
        previousTarget = tamro::SetCfgCommandTarget(&commands);
        ownerWindow = std::make_unique<QWidget>();
        ownerWindow->resize(300, 200);
        ownerWindow->show();
        ui::SetMainWindow(ownerWindow.get());
        manager.SetHelpFile("/opt/KorQDevGR.HLP");
        manager.SetHelpID(77);
        // Gerät: Netz, Speicher (Kanal 1, Kanal 2 without a page)
        manager.RegisterDyn(&root);
        // Parents are registered before their children. The resulting tree order gives the item
        // numbers used with Select: 0 Gerät, 1 Netz, 2 Speicher, 3 Kanal 1, 4 Kanal 2.
        manager.RegisterDyn(&net, &root);
        manager.RegisterDyn(&store, &root);
        manager.RegisterDyn(&channel, &store);
        manager.RegisterDyn(&nopage, &store);
    }
    void TearDown() override
    {
        // The main window is reset here because ownerWindow is destroyed only after TearDown, with
        // the other members.
        ui::SetMainWindow(nullptr);
        tamro::SetCfgCommandTarget(previousTarget);
        tamro_ui::RemoveQtUi();
        res::ResourceChain::Instance().Remove("pages");
    }

    tamro_ui::QtFrameWindow* Open()
    {
        manager.SetConfigFileName("Anlage 3.kqd");
        XCfgFrameDlg* frame = manager.Configure(&root);
        // Null either when no frame was made or when its window is not the Qt one; callers assert
        // on the result before using it.
        return frame ? dynamic_cast<tamro_ui::QtFrameWindow*>(frame->Window()) : nullptr;
    }

    // The tree's texts, a parent before its children.
    static void Walk(ui::TreeCtrl& tree, ui::HTREEITEM first, std::vector<std::string>& names,
                     std::vector<uintptr_t>& data)
    {
        // Each item is added before the recursion into its children, and both vectors grow
        // together, so the same index in names and data means the same tree item.
        for (ui::HTREEITEM h = first; h; h = tree.GetNextSiblingItem(h)) {
            names.push_back(tree.GetItemText(h));
            data.push_back(tree.GetItemData(h));
            Walk(tree, tree.GetChildItem(h), names, data);
        }
    }

    static QPushButton* Button(ui::Dialog& dlg, int id) { return dlg.Item<QPushButton>(id); }

    // The page widget of a node, while its page is open.
    static ui::Dialog* PageOf(XCfgData& node)
    {
        // The result is null both for a node whose page is closed and for one that has no page, so
        // tests also use this to show that a page is gone.
        XCfgDlg* page = node.GetDialog();
        auto* c = page ? dynamic_cast<tamro_ui::DialogPageControls*>(page->Controls()) : nullptr;
        return c ? c->Dialog() : nullptr;
    }

    // item counts the tree's entries as Walk lists them and must be smaller than their number.
    // Walk yields the item data at that position; the second pass then looks for the handle
    // carrying the same data, which for the fixture's nodes is the node's own address and so
    // unique.
    void Select(tamro_ui::QtFrameWindow& w, int item)
    {
        // As the user does: the tree's current item moves.
        ui::TreeCtrl& tree = *w.Tree();
        std::vector<std::string> names;
        std::vector<uintptr_t> data;
        Walk(tree, tree.GetRootItem(), names, data);
        for (ui::HTREEITEM h = tree.GetRootItem(); h;) {
            if (tree.GetItemData(h) == data[static_cast<size_t>(item)]) {
                tree.setCurrentItem(tree.Find(h));
                return;
            }
            // Steps to the next item without recursion: first a child, otherwise the next sibling
            // of this item or of the nearest ancestor that has one. From Netz this gives Speicher;
            // from Kanal 2 neither it, Speicher nor Gerät has a further sibling, so h becomes null
            // and the loop ends.
            ui::HTREEITEM next = tree.GetChildItem(h);
            for (ui::HTREEITEM up = h; !next && up; up = tree.GetParentItem(up))
                next = tree.GetNextSiblingItem(up);
            h = next;
        }
        FAIL() << "no item " << item;
    }

    res::ResourceBlob blob{};
    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
    Commands commands;
    tamro::CommandTarget* previousTarget = nullptr;
    std::unique_ptr<QWidget> ownerWindow;
    // The nodes outlive the manager and the frames it still holds.
    Node root{"Gerät", kRootPage}, net{"Netz", kNetPage}, store{"Speicher", kSmallPage},
        channel{"Kanal 1", kChannelPage}, nopage{"Kanal 2", 0};
    XCfgManager manager;
};

} // namespace

TEST_F(FrameFixture, TheFrameFromDialog3000ShowsTheTreeAndTheRootsPage)
{
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    ui::Dialog& dlg = *w->Dialog();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Anlage 3.kqd");
    EXPECT_EQ(Button(dlg, ui::IDCANCEL)->text(), "Abbruch");
    // Owner disabled, frame enabled; 3001 went to the command target.
    EXPECT_FALSE(ownerWindow->isEnabled());
    EXPECT_TRUE(dlg.isEnabled());
    ASSERT_EQ(commands.seen.size(), 1u);
    EXPECT_EQ(commands.seen[0], (std::pair<unsigned, uintptr_t>(tamro::ID_CFGFRAME_OPENED, 0)));
    EXPECT_EQ(manager.GetHDlg(), w);

    std::vector<std::string> names;
    // The item data must be the address of each node, in the same order as the names.
    std::vector<uintptr_t> data;
    Walk(*w->Tree(), w->Tree()->GetRootItem(), names, data);
    EXPECT_EQ(names, (std::vector<std::string>{"Gerät", "Netz", "Speicher", "Kanal 1", "Kanal 2"}));
    EXPECT_EQ(data, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&root),
                                            reinterpret_cast<uintptr_t>(&net),
                                            reinterpret_cast<uintptr_t>(&store),
                                            reinterpret_cast<uintptr_t>(&channel),
                                            reinterpret_cast<uintptr_t>(&nopage)}));
    // The root opened and is selected, with its page inside the placeholder:
    // a page as wide as the placeholder or wider ends one pixel inside it.
    EXPECT_EQ(w->SelectedItem(), 0);
    EXPECT_TRUE(w->Tree()->isExpanded(w->Tree()->model()->index(0, 0)));
    ui::Dialog* page = PageOf(root);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parentWidget(), &dlg);
    EXPECT_TRUE(page->isVisible());
    const QRect ph = dlg.GetDlgItem(tamro::kCfgPlaceholderId)->geometry();
    EXPECT_FALSE(dlg.GetDlgItem(tamro::kCfgPlaceholderId)->isVisible());
    EXPECT_TRUE(ph.contains(page->geometry()));
    // Equal margins on both sides mean the page is centred. QRect::right() is the last column
    // inside the rectangle, so the two differences count alike.
    EXPECT_EQ(page->geometry().left() - ph.left(), ph.right() - page->geometry().right());
    EXPECT_EQ(root.updates, std::vector<int>{0});

    // A small page sits in the middle.
    Select(*w, 2);
    ui::Dialog* small = PageOf(store);
    ASSERT_TRUE(small);
    EXPECT_FALSE(PageOf(root)); // stopped: its window went
    const QRect s = small->geometry();
    // A page that fills the placeholder loses one pixel on each side and is therefore two
    // narrower. Being narrower still shows that the small page kept its own size.
    EXPECT_LT(s.width(), ph.width() - 2);
    // The margins may differ by one, because an odd remainder cannot be halved: 101 free pixels
    // split into 50 and 51.
    EXPECT_LE(std::abs((s.left() - ph.left()) - (ph.right() - s.right())), 1);
    EXPECT_LE(std::abs((s.top() - ph.top()) - (ph.bottom() - s.bottom())), 1);
    EXPECT_TRUE(s.top() > ph.top());
}

TEST_F(FrameFixture, HelpOpensTheTopicOfThePageShown)
{
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    ui::Dialog& dlg = *w->Dialog();
    // The first request comes from the Help button with the root's page open, the second from F1
    // after moving to Netz. Each must add one entry to answers.helps.
    QTest::mouseClick(Button(dlg, tamro::kCfgHelpButtonId), Qt::LeftButton);
    Select(*w, 1);
    dlg.activateWindow();
    // Window activation happens asynchronously, so the test waits for it before sending a key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClick(&dlg, Qt::Key_F1);
    ASSERT_EQ(answers.helps.size(), 2u);
    EXPECT_EQ(answers.helps[0].file, "/opt/KorQDevGR.HLP");
    EXPECT_EQ(answers.helps[0].command, ui::HELP_CONTEXT);
    // The topic follows the page, 131072 + 5000 = 136072 here, and not the help id 77 given to the
    // manager.
    EXPECT_EQ(answers.helps[0].data, 0x20000ul + kRootPage);
    EXPECT_EQ(answers.helps[1].data, 0x20000ul + kNetPage);
}

TEST_F(FrameFixture, F1OnAControlOfAPageOpensThePagesHelpPage)
{
    testsupport::TempDir dir;
    // The expected file is named after the topic and lies in help/KorQDevGR, a folder named like
    // the help file without its extension. Only the file for Netz, 136073.html, is created.
    const std::string page = dir / ("help/KorQDevGR/" + std::to_string(0x20000ul + kNetPage) + ".html");
    std::filesystem::create_directories(std::filesystem::path(page).parent_path());
    testsupport::WriteFile(page, "<html></html>\n");
    std::vector<std::string> opened;
    // Replaces the opener with one that only notes the path. The call returns the opener used
    // before, which is put back after the last key.
    ui::HelpOpener previous = ui::SetHelpOpener([&opened](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    answers.showPages = true;
    manager.SetHelpFile(dir / "KorQDevGR.hlp");
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    Select(*w, 1);
    ui::Dialog* shown = PageOf(net);
    ASSERT_TRUE(shown);
    ui::Dialog& dlg = *w->Dialog();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QWidget* edit = shown->GetDlgItem(kNumberEdit);
    // The focus sits in an edit inside the page, not on the frame, so F1 has to find its way from
    // the page's control to the frame's help.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);
    Select(*w, 3); // Kanal 1: its page is not installed
    shown = PageOf(channel);
    ASSERT_TRUE(shown);
    shown->GetDlgItem(kNumberEdit)->setFocus();
    QTest::keyClick(shown->GetDlgItem(kNumberEdit), Qt::Key_F1);
    ui::SetHelpOpener(std::move(previous));
    // Only the page for Netz was opened. The request for Kanal 1 ends in one message box that
    // names the topic number, 136074.
    EXPECT_EQ(opened, std::vector<std::string>{page});
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_NE(answers.boxes[0].text.find(std::to_string(0x20000ul + kChannelPage)), std::string::npos)
        << answers.boxes[0].text;
}

TEST_F(FrameFixture, OkClosesTellsTheShownNodesAndEnablesTheOwner)
{
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    Select(*w, 1);
    // The page's own OK and Cancel are hidden.
    ui::Dialog* page = PageOf(net);
    ASSERT_TRUE(page);
    EXPECT_TRUE(Button(*page, ui::IDOK)->isHidden());
    EXPECT_TRUE(Button(*page, ui::IDCANCEL)->isHidden());
    // The text is only in the edit so far. Moving on to Kanal 2 takes this page away, yet
    // net.value must be 42 once OK is done.
    page->Item<QLineEdit>(kNumberEdit)->setText("42");
    Select(*w, 4); // a node without a page: the page before it stopped

    // QPointer turns null when the dialog is destroyed, so the test can wait for that without
    // touching a dead object.
    QPointer<ui::Dialog> dlg = w->Dialog();
    QTest::mouseClick(Button(*dlg, ui::IDOK), Qt::LeftButton);
    EXPECT_EQ(net.value, 42);
    // The root and Netz had their pages open during this frame and get both calls, although
    // neither page is showing when OK is clicked. Kanal 1 was never selected and hears nothing.
    EXPECT_EQ(root.updates, (std::vector<int>{0, 1}));
    EXPECT_EQ(net.updates, (std::vector<int>{0, 1}));
    EXPECT_TRUE(channel.updates.empty());
    EXPECT_EQ(net.GetDialog(), nullptr);
    EXPECT_TRUE(ownerWindow->isEnabled());
    ASSERT_EQ(commands.seen.size(), 2u);
    EXPECT_EQ(commands.seen[1], (std::pair<unsigned, uintptr_t>(tamro::ID_CFGFRAME_CLOSED, 0)));
    EXPECT_EQ(manager.GetHDlg(), nullptr);
    // The window goes once its click has been handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 5000));
}

TEST_F(FrameFixture, EscapeOnAPageCancelsTheFrame)
{
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    // The page of Kanal 1 has no Cancel button of its own, so Escape in its edit has to reach the
    // frame.
    Select(*w, 3);
    ui::Dialog* page = PageOf(channel);
    ASSERT_TRUE(page);
    QPointer<ui::Dialog> dlg = w->Dialog();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    page->Item<QLineEdit>(kNumberEdit)->setFocus();
    QTest::keyClick(page->Item<QLineEdit>(kNumberEdit), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 5000));
    // The root counts as shown because its page opened with the frame. Netz was never selected, so
    // it is not told.
    EXPECT_EQ(root.cancels, 1);
    EXPECT_EQ(channel.cancels, 1);
    EXPECT_EQ(net.cancels, 0);
    EXPECT_TRUE(ownerWindow->isEnabled());
    EXPECT_EQ(commands.seen.back().first, tamro::ID_CFGFRAME_CLOSED);
}

TEST_F(FrameFixture, APageThatDoesNotValidateKeepsTheFrameAndItsSelection)
{
    tamro_ui::QtFrameWindow* w = Open();
    ASSERT_TRUE(w);
    Select(*w, 1);
    ui::Dialog* page = PageOf(net);
    ASSERT_TRUE(page);
    // Not a whole number, so the page cannot be saved and each attempt to leave it fails with a
    // message.
    page->Item<QLineEdit>(kNumberEdit)->setText("viele");

    Select(*w, 3);
    // The tree was moved to item 3 but must be back at item 1, still with the same page widget,
    // and no page may have been made for Kanal 1.
    EXPECT_EQ(w->SelectedItem(), 1);
    EXPECT_EQ(PageOf(net), page);
    EXPECT_EQ(PageOf(channel), nullptr);
    ASSERT_EQ(answers.boxes.size(), 1u);

    ui::Dialog& dlg = *w->Dialog();
    // Both buttons try to leave the page first, Cancel included. Each adds one message to the one
    // from the tree, which makes three.
    for (int id : {ui::IDOK, ui::IDCANCEL})
        QTest::mouseClick(Button(dlg, id), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(ownerWindow->isEnabled());
    EXPECT_EQ(answers.boxes.size(), 3u);
    EXPECT_EQ(answers.boxes[0].caption, ui::GetAppTitle());
    // Only the opened command has been sent, as the frame never closed.
    EXPECT_EQ(commands.seen.size(), 1u);

    // With a valid number in the edit, the same Cancel click now goes through.
    page->Item<QLineEdit>(kNumberEdit)->setText("7");
    QTest::mouseClick(Button(dlg, ui::IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(net.cancels, 1);
    EXPECT_TRUE(ownerWindow->isEnabled());
}

TEST_F(FrameFixture, TwoFramesOneAfterTheOtherMakeThePagesAnew)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The test does not wait for the first window to be destroyed before it opens the second
        // frame.
        tamro_ui::QtFrameWindow* w = Open();
        ASSERT_TRUE(w);
        EXPECT_FALSE(ownerWindow->isEnabled());
        QTest::mouseClick(Button(*w->Dialog(), ui::IDCANCEL), Qt::LeftButton);
        EXPECT_TRUE(ownerWindow->isEnabled());
    }
    // Each round adds one 0 for the root's page and one cancel, but no 1, since OK is never
    // clicked. Opened and closed commands from two rounds make four.
    EXPECT_EQ(root.updates, (std::vector<int>{0, 0}));
    EXPECT_EQ(root.cancels, 2);
    EXPECT_EQ(commands.seen.size(), 4u);
}

TEST_F(FrameFixture, AFailedCheckIsShownOverTheFrameAndThePageComesBack)
{
    // A manager of its own, apart from the fixture's nodes, because this test needs components
    // with storage and a check.
    XCfgManager components;
    CheckedComp device(&components, "Gerät");
    auto net = std::make_unique<CheckedComp>(&components, "Netz");
    // The plain pointer is taken before Add moves the ownership away, and is used for the rest of
    // the test.
    CheckedComp* netComp = net.get();
    device.Add(std::move(net));
    device.Initialize();
    device.Configure("Anlage.kqd", 1);
    ASSERT_EQ(components.GetOpenFrames().size(), 1u);
    auto* w = dynamic_cast<tamro_ui::QtFrameWindow*>(components.GetOpenFrames()[0]->Window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Dialog()->windowTitle(), "Anlage.kqd");
    Select(*w, 1);
    ui::Dialog* page = PageOf(*netComp->Data());
    ASSERT_TRUE(page);
    page->Item<QLineEdit>(kNumberEdit)->setText("230");
    // Set only after the page is open, so the check fails at OK and not before.
    netComp->Data()->fail = true;

    ui::SetAppTitle("KorvalQ");
    QTest::mouseClick(Button(*w->Dialog(), ui::IDOK), Qt::LeftButton);
    ASSERT_EQ(answers.boxes.size(), 1u);
    // The check object is made with nothing filled in, so the message shows the plain words name,
    // comp and range.
    EXPECT_EQ(answers.boxes[0].text, "Der zulässige Bereich für\nname in\ncomp ist range.");
    EXPECT_EQ(answers.boxes[0].caption, "KorvalQ");
    EXPECT_EQ(answers.boxes[0].style, ui::MB_OK);
    // Still open on the same node, its page again in the placeholder with
    // the value taken over.
    ASSERT_TRUE(w->Dialog());
    EXPECT_EQ(w->SelectedItem(), 1);
    EXPECT_FALSE(ownerWindow->isEnabled());
    // The page is looked up again because the widget from before the click may no longer exist.
    page = PageOf(*netComp->Data());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(w->Dialog()->GetDlgItem(tamro::kCfgPlaceholderId)->geometry().contains(page->geometry()));
    EXPECT_EQ(page->Item<QLineEdit>(kNumberEdit)->text(), "230");

    netComp->Data()->fail = false;
    QTest::mouseClick(Button(*w->Dialog(), ui::IDOK), Qt::LeftButton);
    EXPECT_TRUE(ownerWindow->isEnabled());
    // The second OK passes the check, so the number typed before the failed attempt must now be in
    // the component's storage.
    EXPECT_EQ(static_cast<NumberStorage*>(netComp->Data()->GetStorage())->value, 230);
    // The title is shared beyond this test, so it is emptied again.
    ui::SetAppTitle("");
}
