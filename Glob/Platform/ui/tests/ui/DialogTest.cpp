/*
 * Runs ui::Dialog on real Qt widgets built from a dialog template of the test resource module,
 * with a fake service recording message boxes and help calls. The fixture loads the module before
 * a test constructs its dialog, because the constructor already looks the template up. Values
 * travel from the members of TestDialog to the controls when the dialog is created, and back on
 * UpdateData(true) or OK. The modal tests queue their user actions on a zero-delay timer first,
 * since DoModal does not return until the dialog ends.
 */
#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtLanguage.h"
#include "platform/ui/UiService.h"

#include "platform/ui/QtTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

// These ids must match the controls of template 200. The radio group also holds 1004, between
// kSerial and kTcp, which has no constant here.
constexpr int kOk = 1, kCancel = 2, kName = 1000, kNumber = 1001, kActive = 1002, kSerial = 1003,
              kTcp = 1005, kList = 1006, kCombo = 1007, kCheck = 1008, kHidden = 1009;

class TestDialog : public ui::Dialog {
public:
    TestDialog() : ui::Dialog(200) {}

    std::string name = "KQ 1";
    int number = 9600;
    int active = 1;
    // Zero-based position in the radio group that starts at kSerial, not a control id: 2 stands
    // for the third button, 1005 (kTcp).
    int mode = 2;
    // The item data of the selected row, not its index: 3 belongs to "COM3", which is row 2.
    uintptr_t port = 3;
    int comboIndex = 1;
    int okCalls = 0;

protected:
    // Fills the lists before the base class runs, because port and comboIndex can only select rows
    // that exist when the members are loaded.
    bool OnInitDialog() override
    {
        ResetContent(kList);
        for (uintptr_t p : {1, 2, 3, 4})
            AddItem(kList, "COM" + std::to_string(p), p);
        ResetContent(kCombo);
        for (const char* b : {"1200", "9600", "19200"})
            AddItem(kCombo, b);
        return ui::Dialog::OnInitDialog();
    }
    // Serves both directions: dx knows whether members go to controls or come back, so each field
    // is bound once.
    void DoDataExchange(ui::DataExchange& dx) override
    {
        dx.Text(kName, name);
        dx.Text(kNumber, number);
        dx.Check(kActive, active);
        dx.Radio(kSerial, mode);
        dx.ItemData(kList, port);
        dx.CBIndex(kCombo, comboIndex);
    }
    void OnOK() override
    {
        // Counted before the base class checks the values, so an OK that is refused counts too.
        ++okCalls;
        ui::Dialog::OnOK();
    }
};

struct DialogFixture : testing::Test {
    void SetUp() override
    {
        // Qt needs its application object before the first widget. The resource chain is a
        // singleton, so what an earlier test registered is cleared before the module is added.
        uitest::App();
        res::ResourceChain::Instance().Clear();
        ASSERT_TRUE(InitResTestModule("GR", nullptr));
    }
    void TearDown() override { res::ResourceChain::Instance().Clear(); }
    uitest::FakeUiService service;
    // Declared after service and so destroyed before it: the fake outlives the time it is
    // installed.
    ui::ScopedUiService scoped{service};
};

} // namespace

// Neither Create nor DoModal is called here: the controls exist once the constructor is done.
TEST_F(DialogFixture, ControlsFromTheTemplateByIdWithTheirTexts)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.HasTemplate());
    EXPECT_EQ(dlg.windowTitle(), "Testdialog");
    ASSERT_TRUE(dlg.Item<QPushButton>(kOk));
    EXPECT_EQ(dlg.Item<QPushButton>(kOk)->text(), "OK");
    EXPECT_TRUE(dlg.Item<QPushButton>(kOk)->isDefault());
    EXPECT_EQ(dlg.Item<QPushButton>(kCancel)->text(), "Abbrechen");
    EXPECT_EQ(dlg.GetDlgItemText(kCheck), "Prüfen");
    EXPECT_TRUE(dlg.Item<QLineEdit>(kName));
    EXPECT_TRUE(dlg.Item<QCheckBox>(kActive));
    EXPECT_TRUE(dlg.Item<QRadioButton>(kTcp));
    EXPECT_TRUE(dlg.Item<QListWidget>(kList));
    EXPECT_TRUE(dlg.Item<QComboBox>(kCombo));
    EXPECT_FALSE(dlg.Item<QComboBox>(kCombo)->isEditable());
    EXPECT_EQ(dlg.GetDlgItem(4711), nullptr);
    EXPECT_TRUE(dlg.GetDlgItem(kHidden)->isHidden());
    EXPECT_EQ(dlg.GetDlgItem(kName)->property("zelCtrlId").toInt(), kName);

    // Dialog units: x * base width / 4, y * base height / 8.
    QSize base = dlg.BaseUnits();
    ASSERT_GT(base.width(), 1);
    ASSERT_GT(base.height(), 1);
    QRect r = dlg.GetDlgItem(kName)->geometry();
    // Adding half the divisor rounds to the nearest pixel. With a base width of 7, x is (350 + 2)
    // / 4 = 88; plain division would give 87. The width needs no rounding, as 80 is a multiple of
    // 4.
    EXPECT_EQ(r.x(), (50 * base.width() + 2) / 4);
    EXPECT_EQ(r.y(), (7 * base.height() + 4) / 8);
    EXPECT_EQ(r.width(), 80 * base.width() / 4);
    EXPECT_EQ(dlg.size(), dlg.MapDialogRect(0, 0, 200, 120).size());
    EXPECT_EQ(dlg.RadioGroup(kSerial), (std::vector<int>{1003, 1004, 1005}));
}

TEST_F(DialogFixture, DataExchangeBothWays)
{
    TestDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItemText(kName), "KQ 1");
    EXPECT_EQ(dlg.GetDlgItemText(kNumber), "9600");
    EXPECT_EQ(dlg.IsDlgButtonChecked(kActive), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kTcp), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kSerial), 0);
    EXPECT_EQ(dlg.GetCurSel(kList), 2);
    EXPECT_EQ(dlg.GetItemText(kList, 2), "COM3");
    EXPECT_EQ(dlg.GetCurSel(kCombo), 1);

    dlg.SetDlgItemText(kName, "KQ 2");
    // Blanks around a number are accepted.
    dlg.SetDlgItemText(kNumber, " 19200 ");
    dlg.CheckDlgButton(kActive, 0);
    dlg.Item<QRadioButton>(kSerial)->click();
    dlg.SetCurSel(kList, 0);
    dlg.SetCurSel(kCombo, 2);
    ASSERT_TRUE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.name, "KQ 2");
    EXPECT_EQ(dlg.number, 19200);
    EXPECT_EQ(dlg.active, 0);
    EXPECT_EQ(dlg.mode, 0);
    // Row 0 was selected, and its item data is 1.
    EXPECT_EQ(dlg.port, 1u);
    EXPECT_EQ(dlg.comboIndex, 2);
    EXPECT_EQ(dlg.IsDlgButtonChecked(kTcp), 0); // the group is exclusive
    EXPECT_TRUE(service.boxes.empty());

    // A value that is no number: the user is told, the member keeps its value.
    dlg.SetDlgItemText(kNumber, "96OO");
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_EQ(dlg.number, 19200);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Bitte geben Sie eine ganze Zahl ein.");

    // Loading an item data no item holds selects nothing.
    dlg.port = 99;
    dlg.number = 5;
    ASSERT_TRUE(dlg.UpdateData(false));
    EXPECT_EQ(dlg.GetCurSel(kList), -1);
    dlg.DestroyWindow();
}

// The exchange's messages follow the program's language: German before any
// is set and in a German program, English in any other.
TEST_F(DialogFixture, DataExchangeMessagesInTheProgramsLanguage)
{
    const struct {
        const char* code;
        const char* integer;
        const char* number;
    } cases[] = {{"", "Bitte geben Sie eine ganze Zahl ein.", "Bitte geben Sie eine Zahl ein."},
                 {"GR", "Bitte geben Sie eine ganze Zahl ein.", "Bitte geben Sie eine Zahl ein."},
                 {"UK", "Please enter an integer.", "Please enter a number."},
                 {"FR", "Please enter an integer.", "Please enter a number."}};
    // The language is global, so a destructor resets it even when a failed ASSERT leaves the test
    // early.
    struct Reset {
        ~Reset() { ui::SetQtLanguage(""); }
    } restore;
    for (const auto& c : cases) {
        ui::SetQtLanguage(c.code);
        TestDialog dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.SetDlgItemText(kNumber, "96OO");
        EXPECT_FALSE(dlg.UpdateData(true));
        double value = 0;
        // TestDialog binds no floating-point member, so an exchange in the saving direction is
        // made by hand. It reads the same bad text from the control and raises the second message,
        // the one for numbers.
        ui::DataExchange dx(dlg, true);
        dx.Text(kNumber, value);
        ASSERT_EQ(service.boxes.size(), 2u) << c.code;
        EXPECT_EQ(service.boxes[0].text, c.integer) << c.code;
        EXPECT_EQ(service.boxes[1].text, c.number) << c.code;
        // The service lives for the whole test; without this the next round would count more than
        // two boxes.
        service.boxes.clear();
        dlg.DestroyWindow();
    }
}

TEST_F(DialogFixture, OkRunsTheHandlerAndCloses)
{
    TestDialog dlg;
    // Queued before DoModal and run by its event loop. Passing dlg as context drops the call
    // should the dialog be gone by then.
    QTimer::singleShot(0, &dlg, [&dlg] {
        dlg.SetDlgItemText(kName, "from the user");
        dlg.Item<QPushButton>(kOk)->click();
    });
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.okCalls, 1);
    EXPECT_EQ(dlg.name, "from the user");
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DialogFixture, OkWithABadValueStaysOpen)
{
    TestDialog dlg;
    // The refused OK must leave the dialog open with one message shown; only the Cancel after it
    // ends DoModal. The member then still has its initial 9600.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.SetDlgItemText(kNumber, "x");
        dlg.Item<QPushButton>(kOk)->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(service.boxes.size(), 1u);
        dlg.Item<QPushButton>(kCancel)->click();
    });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(dlg.number, 9600);
}

TEST_F(DialogFixture, EscapeCancels)
{
    TestDialog dlg;
    // QDialog::reject is what Qt calls for Escape. Calling it through the base class still reaches
    // an override, as it is virtual.
    QTimer::singleShot(0, &dlg, [&dlg] { static_cast<QDialog&>(dlg).reject(); });
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(dlg.okCalls, 0);
}

TEST_F(DialogFixture, HandlerMessageBoxIsAnsweredByTheService)
{
    TestDialog dlg;
    // The fake returns this answer at once, so the handler's message box does not block the test.
    service.answer = ui::IDYES;
    int answer = 0;
    dlg.OnCommand(kCheck, [&] { answer = ui::MessageBox("Wirklich prüfen?", ui::MB_YESNO); });
    int changes = 0;
    dlg.OnNotify(kName, ui::EN_CHANGE, [&] { ++changes; });
    // MessageBox is called without a caption below, so the application title has to appear as the
    // box's caption.
    ui::SetAppTitle("KorvalQ");
    ui::SetHelpFile("/opt/zel/KorQDevUK.HLP");
    QTimer::singleShot(0, &dlg, [&] {
        dlg.Item<QPushButton>(kCheck)->click();
        dlg.SetDlgItemText(kName, "x");
        ui::WinHelp(0x10000 + 32777);
        dlg.EndDialog(ui::IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_EQ(answer, ui::IDYES);
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, "Wirklich prüfen?");
    EXPECT_EQ(service.boxes[0].caption, "KorvalQ");
    EXPECT_EQ(service.boxes[0].style, ui::MB_YESNO);
    // Only a lower bound: the text set by the timer must notify, while further notifications, such
    // as from loading the name, are allowed.
    EXPECT_GE(changes, 1);
    ASSERT_EQ(service.helps.size(), 1u);
    EXPECT_EQ(service.helps[0].file, "/opt/zel/KorQDevUK.HLP");
    EXPECT_EQ(service.helps[0].data, 0x10000ul + 32777);
}

// The timer is set before the dialog runs and has to tick inside DoModal. The third tick kills it
// before ending the dialog, so exactly three ids are recorded.
TEST_F(DialogFixture, WindowTimersCallTheHandler)
{
    TestDialog dlg;
    std::vector<unsigned> ticks;
    dlg.OnTimer([&](unsigned id) {
        ticks.push_back(id);
        if (ticks.size() == 3) {
            dlg.KillTimer(7);
            dlg.EndDialog(ui::IDOK);
        }
    });
    dlg.SetTimer(7, 5);
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(ticks, (std::vector<unsigned>{7, 7, 7}));
}

// A template id that is not found does not make the constructor fail; the caller learns of it from
// HasTemplate, from -1 out of DoModal or from false out of Create.
TEST_F(DialogFixture, MissingTemplate)
{
    ui::Dialog dlg(4711);
    EXPECT_FALSE(dlg.HasTemplate());
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create());
}

TEST_F(DialogFixture, WaitCursorIsRestored)
{
    {
        // The inner block ends the object's life, and its destructor has to take the override
        // cursor away again.
        ui::WaitCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
