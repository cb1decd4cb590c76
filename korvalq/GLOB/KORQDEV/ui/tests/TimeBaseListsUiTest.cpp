// The time-base lists of the pages on Qt widgets (offscreen) show every code
// a device file can hold, named as the print-out names it, also where the
// list does not offer the code.
#include "KorUiTestSetup.h"
#include "common/DistTestTree.h"
#include "common/RecTestTree.h"

#include "KorQDev/common/KorCommon.h"
#include "KorQDev/common/KorCommonDlg.h"
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"
#include "KorQDev/rec/KorWorkRecordingDlg.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <functional>

using namespace kordev;

namespace {

// Every code of the tables, 0 and the largest a file holds (16 bits).
std::vector<uint32_t> FileCodes()
{
    std::vector<uint32_t> codes;
    for (uint32_t code = 0; code <= 32; ++code)
        codes.push_back(code);
    codes.push_back(0xFFFF);
    return codes;
}

// The text after the label of the first print line that starts with it.
std::string Printed(const std::vector<std::string>& lines, const std::string& label)
{
    for (const auto& line : lines)
        if (line.rfind(label, 0) == 0)
            return line.substr(label.size());
    return {};
}

struct ListCase {
    const char* page;
    TvCfgComp* comp;
    int list;
    std::function<void(uint32_t)> store;
    std::string printLabel;
};

struct TimeBaseListsUi : testing::Test {
    // For both frequencies and every code: the list's current text is the
    // row's text, which the print-out shows too.
    template <class Tree>
    void CheckEveryCode(Tree& tree, const std::vector<ListCase>& cases)
    {
        for (int frequency : {1, 2}) {
            tree.Net().Frequency = frequency;
            for (const ListCase& c : cases) {
                for (uint32_t code : FileCodes()) {
                    c.store(code);
                    ui::Dialog* dlg = kortest::ShowNode(tree.manager, *tree.root, *c.comp);
                    ASSERT_TRUE(dlg) << c.page;
                    auto* list = dlg->Item<QComboBox>(c.list);
                    ASSERT_TRUE(list) << c.page;
                    const std::string expected = TimeBaseText(FindTimeBaseByCode(frequency, code));
                    const std::string where = std::string(c.page) + " at frequency " + std::to_string(frequency) +
                                              ", code " + std::to_string(code);
                    EXPECT_EQ(list->currentText().toStdString(), expected) << where;
                    EXPECT_EQ(Printed(kortest::RecTree::Print(*c.comp), c.printLabel), expected) << where;
                    tree.manager.GetOpenFrames().back()->OnCancel();
                }
            }
        }
    }
    kortest::ScopedKorQDevUi qt;
};

} // namespace

TEST_F(TimeBaseListsUi, CommonContinuousAndWorkPages)
{
    kortest::RecTree tree;
    auto common = [&tree] { return static_cast<KorCfgCommon*>(tree.common->GetCfgData())->Values(); };
    const std::string averaging = "    Mittelungszeit\t:\t";
    CheckEveryCode(tree, {
        {"common, voltages and currents", tree.common, kBaseTimeUIList,
         [&](uint32_t code) { common()->TimebaseContinuousUI = static_cast<int>(code); },
         "    für Spannung und Strom\t:\t"},
        {"common, other quantities", tree.common, kBaseTimeOtherList,
         [&](uint32_t code) { common()->TimebaseContinuous = static_cast<int>(code); }, "    für sonstige Größen\t:\t"},
        {"continuous voltage", &tree.Rec(1), kTimeList, [&](uint32_t code) { tree.Stored(1).Timebase = code; },
         averaging},
        {"work", tree.work, kWorkTimeList,
         [&](uint32_t code) { tree.work->Storage()->Timebase = static_cast<int>(code); }, averaging},
    });
}

TEST_F(TimeBaseListsUi, DistortionPages)
{
    kortest::DistTree tree;
    std::vector<ListCase> cases;
    for (int index : {16, 17, 18, 20, 26}) {
        cases.push_back({"distortion", &tree.Rec(index), kDistTimeList,
                         [&tree, index](uint32_t code) { tree.Stored(index).Timebase = code; },
                         "    Mittelungszeit\t:\t"});
    }
    CheckEveryCode(tree, cases);
}
