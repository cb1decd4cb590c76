// The keyboard of a dialog from a template, driven with key events as a
// Windows user types them.
#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiService.h"

#include "platform/ui/QtTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

constexpr int kOk = 1, kCancel = 2, kName = 1101, kNotes = 1102, kRemark = 1103, kActive = 1104,
              kLocked = 1105, kHidden = 1106, kList = 1107, kSerial = 1110, kModem = 1111,
              kIsdn = 1112, kTcp = 1113, kCheck = 1120;
constexpr unsigned kKeyboardDialog = 220;

res::DialogTemplate KeyboardTemplate()
{
    return *res::ResourceChain::Instance().FindDialog(kKeyboardDialog);
}

res::ControlTemplate& Control(res::DialogTemplate& t, int id)
{
    for (auto& c : t.controls)
        if (c.id == id)
            return c;
    throw std::runtime_error("no control " + std::to_string(id));
}

// The id of the control that has the focus (0: none of the dialog's).
int FocusedId()
{
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w->property("zelCtrlId").isValid())
            return w->property("zelCtrlId").toInt();
    return 0;
}

void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
}

void Type(char c)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QTest::keyClick(target, c);
}

struct KeyboardFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        res::ResourceChain::Instance().Clear();
        ASSERT_TRUE(InitResTestModule("GR", nullptr));
    }
    void TearDown() override { res::ResourceChain::Instance().Clear(); }

    // Shows the dialog as the active window; counts the commands.
    void Show(ui::Dialog& dlg)
    {
        for (int id : {kOk, kCancel, kCheck, kActive, kSerial, kModem, kTcp})
            dlg.OnCommand(id, [this, id] { ++clicks[id]; });
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    void Focus(ui::Dialog& dlg, int id)
    {
        dlg.GetDlgItem(id)->setFocus();
        ASSERT_EQ(FocusedId(), id);
    }

    uitest::FakeUiService service;
    ui::ScopedUiService scoped{service};
    std::map<int, int> clicks;
};

} // namespace

TEST_F(KeyboardFixture, TabWalksTheTabStopsInTemplateOrder)
{
    ui::Dialog dlg(kKeyboardDialog);
    Show(dlg);
    // The first tab stop has the focus; disabled, hidden and controls without
    // WS_TABSTOP are passed over; multi-line edits pass Tab on.
    const std::vector<int> forward = {kName,   kNotes, kRemark, kActive, kSerial,
                                      kCheck, kOk,    kCancel, kName};
    std::vector<int> seen = {FocusedId()};
    for (size_t i = 1; i < forward.size(); ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(FocusedId());
    }
    EXPECT_EQ(seen, forward);
    EXPECT_TRUE(dlg.GetDlgItemText(kNotes).empty());

    seen = {FocusedId()};
    for (int i = 0; i < 3; ++i) {
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        seen.push_back(FocusedId());
    }
    EXPECT_EQ(seen, (std::vector<int>{kName, kCancel, kOk, kCheck}));

    // Enabled and shown at run time, they join in template order.
    dlg.EnableItem(kLocked, true);
    dlg.ShowItem(kHidden, true);
    Focus(dlg, kActive);
    seen = {};
    for (int i = 0; i < 3; ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(FocusedId());
    }
    EXPECT_EQ(seen, (std::vector<int>{kLocked, kHidden, kSerial}));
    // A control without a tab stop still takes the focus when clicked.
    QTest::mouseClick(dlg.GetDlgItem(kList), Qt::LeftButton);
    EXPECT_EQ(FocusedId(), kList);
}

TEST_F(KeyboardFixture, TabWalksEveryControlClassInTemplateOrder)
{
    const unsigned everyClass = 210;
    const res::DialogTemplate t = *res::ResourceChain::Instance().FindDialog(everyClass);
    std::vector<int> stops;
    for (const auto& c : t.controls)
        if (c.style & res::style::WS_TABSTOP)
            stops.push_back(c.id);
    ASSERT_GT(stops.size(), 10u);
    ui::Dialog dlg(everyClass);
    Show(dlg);
    std::vector<int> seen = {FocusedId()};
    for (size_t i = 1; i <= stops.size(); ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(FocusedId());
    }
    stops.push_back(stops.front());
    EXPECT_EQ(seen, stops);
    // And back, through the date-time picker's fields in one step as well.
    std::reverse(stops.begin(), stops.end());
    seen = {FocusedId()};
    for (size_t i = 1; i < stops.size(); ++i) {
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        seen.push_back(FocusedId());
    }
    EXPECT_EQ(seen, stops);
}

TEST_F(KeyboardFixture, EnterPressesTheDefaultButtonOnce)
{
    struct Case {
        const char* what;
        int focus;
        int defaultId; // the control with BS_DEFPUSHBUTTON, 0: none
        bool defaultEnabled;
        int clicked;   // 0: none
    } cases[] = {
        {"in an edit", kName, kOk, true, kOk},
        {"in a multi-line edit without ES_WANTRETURN", kRemark, kOk, true, kOk},
        {"in a multi-line edit with ES_WANTRETURN", kNotes, kOk, true, 0},
        {"on a check box", kActive, kOk, true, kOk},
        {"on another push button: that one", kCheck, kOk, true, kCheck},
        {"another default button", kName, kCheck, true, kCheck},
        {"no default button: IDOK", kName, 0, true, kOk},
        {"a disabled default button", kName, kOk, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        res::DialogTemplate t = KeyboardTemplate();
        for (int id : {kOk, kCheck}) {
            auto& ctl = Control(t, id);
            ctl.style &= ~res::style::BS_TYPEMASK;
            if (id == c.defaultId)
                ctl.style |= res::style::BS_DEFPUSHBUTTON;
        }
        ui::Dialog dlg(t);
        clicks.clear();
        Show(dlg);
        if (c.defaultId)
            dlg.EnableItem(c.defaultId, c.defaultEnabled);
        Focus(dlg, c.focus);
        Press(Qt::Key_Return);
        std::map<int, int> expected;
        if (c.clicked)
            expected[c.clicked] = 1;
        EXPECT_EQ(clicks, expected);
        EXPECT_EQ(dlg.GetDlgItemText(kRemark), "");
        EXPECT_EQ(dlg.GetDlgItemText(kNotes), c.focus == kNotes ? "\n" : "");
    }
}

TEST_F(KeyboardFixture, EnterWithoutAnyOkButtonSendsIdok)
{
    res::DialogTemplate t = KeyboardTemplate();
    std::erase_if(t.controls, [](const res::ControlTemplate& c) { return c.id == kOk; });
    ui::Dialog dlg(t);
    Show(dlg);
    Focus(dlg, kName);
    Press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, (std::map<int, int>{{kOk, 1}}));
}

TEST_F(KeyboardFixture, EscapeCancelsFromAnyControl)
{
    for (int focus : {kName, kRemark, kNotes, kSerial, kCheck}) {
        SCOPED_TRACE(focus);
        ui::Dialog dlg(kKeyboardDialog);
        QTimer::singleShot(0, &dlg, [&] {
            QTest::keyClick(dlg.GetDlgItem(focus), Qt::Key_Escape);
            if (dlg.isVisible())
                dlg.EndDialog(-5); // not cancelled: ends the test's wait
        });
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    }
}

TEST_F(KeyboardFixture, ArrowKeysMoveInsideTheGroupAndCheckRadioButtons)
{
    ui::Dialog dlg(kKeyboardDialog);
    Show(dlg);
    dlg.CheckDlgButton(kSerial, 1);
    Focus(dlg, kSerial);

    struct Step {
        int key;
        int focus; // and checked
    } steps[] = {
        {Qt::Key_Down, kModem}, {Qt::Key_Down, kTcp},  // the disabled one is passed over
        {Qt::Key_Down, kSerial},                      // round within the group
        {Qt::Key_Up, kTcp},     {Qt::Key_Left, kModem}, {Qt::Key_Right, kTcp},
    };
    for (const auto& s : steps) {
        Press(s.key);
        EXPECT_EQ(FocusedId(), s.focus);
        for (int id : {kSerial, kModem, kIsdn, kTcp})
            EXPECT_EQ(dlg.IsDlgButtonChecked(id), id == s.focus ? 1 : 0) << id << " after " << s.focus;
    }
    // Each radio button reached was clicked once per visit.
    EXPECT_EQ(clicks, (std::map<int, int>{{kModem, 2}, {kTcp, 3}, {kSerial, 1}}));

    // Push buttons of a group: the focus moves, nothing is pressed.
    clicks.clear();
    Focus(dlg, kCancel);
    Press(Qt::Key_Down);
    EXPECT_EQ(FocusedId(), kCheck);
    Press(Qt::Key_Up);
    EXPECT_EQ(FocusedId(), kCancel);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(KeyboardFixture, MnemonicsOfStaticsAndButtons)
{
    ui::Dialog dlg(kKeyboardDialog);
    Show(dlg);

    // A static's mnemonic moves to the next tab stop in template order.
    Focus(dlg, kCheck);
    Press(Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(FocusedId(), kName);
    // Plain letters belong to an edit...
    Type('a');
    EXPECT_EQ(dlg.GetDlgItemText(kName), "a");
    EXPECT_EQ(dlg.IsDlgButtonChecked(kActive), 0);
    // ...and are mnemonics while a button has the focus.
    Focus(dlg, kSerial);
    Type('a');
    EXPECT_EQ(dlg.IsDlgButtonChecked(kActive), 1);
    EXPECT_EQ(FocusedId(), kActive);
    Type('t');
    EXPECT_EQ(dlg.IsDlgButtonChecked(kTcp), 1);
    EXPECT_EQ(FocusedId(), kTcp);
    Type('n');
    EXPECT_EQ(FocusedId(), kName);

    // Alt+letter from an edit.
    Press(Qt::Key_M, Qt::AltModifier);
    QTRY_COMPARE(dlg.IsDlgButtonChecked(kModem), 1);
    Focus(dlg, kName);
    Press(Qt::Key_P, Qt::AltModifier);
    QTRY_COMPARE(clicks[kCheck], 1);
    EXPECT_EQ(dlg.GetDlgItemText(kName), "a");
}
