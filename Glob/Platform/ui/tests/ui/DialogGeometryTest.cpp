// Every control class the dialogs use, where the template puts it.
#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"

#include "platform/ui/QtTestApp.h"

#include "Util/Log.h"
#include "testsupport/TempDir.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

// Declared by hand with C linkage, so a change to the function's parameters has to be repeated
// here; the linker would not notice a mismatch.
extern "C" bool InitResTestModule(const char* code, const char* modulePath);

namespace {

constexpr unsigned kEveryClassDialog = 210;
constexpr int kBitmap = 2009, kCombo = 2012, kBuddy = 2017, kUpDown = 2018;

// The resource chain is one object for the whole process. It is emptied before and after each test
// so that no test finds modules left by another.
struct GeometryFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        res::ResourceChain::Instance().Clear();
        ASSERT_TRUE(InitResTestModule("GR", nullptr));
    }
    void TearDown() override { res::ResourceChain::Instance().Clear(); }
};

bool IsUnknown(const QWidget* w)
{
    return !w || w->objectName() == "zelUnknownControl";
}

} // namespace

TEST_F(GeometryFixture, EveryClassIsBuiltWhereTheTemplatePutsIt)
{
    const res::DialogTemplate t = *res::ResourceChain::Instance().FindDialog(kEveryClassDialog);
    ui::Dialog dlg(t);
    std::vector<std::string> unknown;
    for (const auto& c : t.controls)
        if (IsUnknown(dlg.GetDlgItem(c.id)))
            unknown.push_back(c.cls);
    // The streamed part runs only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(unknown.empty()) << "unknown class " << unknown.front();

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (const auto& c : t.controls) {
        // These three don't keep the template's rectangle; their own rules are checked further
        // down.
        if (c.id == kCombo || c.id == kBuddy || c.id == kUpDown)
            continue;
        if (c.id == kBitmap) {
            // A bitmap static takes the bitmap's size (dot.bmp: 2 x 2).
            EXPECT_EQ(dlg.GetDlgItem(c.id)->geometry(),
                      QRect(dlg.MapDialogRect(c.x, c.y, 0, 0).topLeft(), QSize(2, 2)));
            continue;
        }
        EXPECT_EQ(dlg.GetDlgItem(c.id)->geometry(), dlg.MapDialogRect(c.x, c.y, c.cx, c.cy))
            << c.cls << " " << c.id;
    }

    // A drop-down combo box is one line high; its list drops down to the
    // template's height.
    auto comboTemplate = *std::find_if(t.controls.begin(), t.controls.end(),
                                       [](auto& c) { return c.id == kCombo; });
    // The template's height for a combo box covers the closed box and its list together.
    const QRect r = dlg.MapDialogRect(comboTemplate.x, comboTemplate.y, comboTemplate.cx,
                                      comboTemplate.cy);
    auto* combo = dlg.Item<QComboBox>(kCombo);
    ASSERT_TRUE(combo);
    const QRect g = combo->geometry();
    EXPECT_EQ(g.topLeft(), r.topLeft());
    EXPECT_EQ(g.width(), r.width());
    EXPECT_GE(g.height(), combo->fontMetrics().height());
    EXPECT_LE(g.height(), combo->sizeHint().height());
    // The lower bound on the popup's height holds only for a list with enough entries to fill the
    // room, hence the forty.
    for (int i = 0; i < 40; ++i)
        dlg.AddItem(kCombo, "Eintrag " + std::to_string(i));
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    const int row = combo->view()->sizeHintForRow(0);
    // The list gets what the closed box leaves of the template's height, give or take 4 pixels,
    // and may be up to one row shorter. With 100 in the template, a box of 21 and rows of 15, the
    // popup may be 60 to 83 high.
    EXPECT_LE(popup->height(), r.height() - g.height() + 4);
    EXPECT_GE(popup->height(), r.height() - g.height() - row - 4);
    combo->hidePopup();

    // An up-down control aligned right sits at its buddy's right edge, as tall
    // as the buddy, which gives up the room.
    auto buddyTemplate = *std::find_if(t.controls.begin(), t.controls.end(),
                                       [](auto& c) { return c.id == kBuddy; });
    auto upDownTemplate = *std::find_if(t.controls.begin(), t.controls.end(),
                                        [](auto& c) { return c.id == kUpDown; });
    // The buddy's rectangle from the template is the room both controls share: the up-down control
    // takes its right end, the buddy keeps the left corner and the height.
    const QRect buddyRect =
        dlg.MapDialogRect(buddyTemplate.x, buddyTemplate.y, buddyTemplate.cx, buddyTemplate.cy);
    const QRect buddy = dlg.GetDlgItem(kBuddy)->geometry();
    const QRect upDown = dlg.GetDlgItem(kUpDown)->geometry();
    EXPECT_EQ(upDown.width(), dlg.MapDialogRect(0, 0, upDownTemplate.cx, 0).width());
    EXPECT_EQ(upDown.top(), buddyRect.top());
    EXPECT_EQ(upDown.height(), buddyRect.height());
    EXPECT_EQ(upDown.right(), buddyRect.right());
    EXPECT_EQ(buddy.topLeft(), buddyRect.topLeft());
    EXPECT_EQ(buddy.height(), buddyRect.height());
    EXPECT_LT(buddy.right(), upDown.right());
    // QRect::right() is inclusive, hence the + 1. If the shared room ends at 69 and the up-down
    // control is 12 wide, it starts at 58, and the buddy must reach at least 57.
    EXPECT_GE(buddy.right() + 1, upDown.left()); // no gap between them
}

TEST_F(GeometryFixture, AnUnknownClassIsRecognisableAndLogged)
{
    testsupport::TempDir dir;
    const std::string log = dir / "zel.log";
    // The log goes to a file only while the dialog is built, since building it is what reports
    // unknown classes. It is switched off before the file is read.
    EnableLogOutput(log.c_str());
    res::DialogTemplate t;
    t.cx = 100;
    t.cy = 50;
    t.controls.push_back({77, "NoSuchClass", "", res::style::WS_CHILD | res::style::WS_VISIBLE,
                          1, 2, 30, 10});
    // A known class beside the unknown one shows that only the latter is marked and logged.
    t.controls.push_back({78, "EDIT", "", res::style::WS_CHILD | res::style::WS_VISIBLE, 1, 20,
                          30, 10});
    ui::Dialog dlg(t);
    DisableLogOutput();
    EXPECT_TRUE(IsUnknown(dlg.GetDlgItem(77)));
    EXPECT_FALSE(IsUnknown(dlg.GetDlgItem(78)));
    EXPECT_EQ(dlg.GetDlgItem(77)->geometry(), dlg.MapDialogRect(1, 2, 30, 10));
    const std::string text = testsupport::ReadFile(log);
    EXPECT_NE(text.find("Unknown control class \"NoSuchClass\" (id 77)"), std::string::npos) << text;
    EXPECT_EQ(text.find("EDIT"), std::string::npos) << text;
}
