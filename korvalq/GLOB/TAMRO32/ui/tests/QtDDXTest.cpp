/*
 * Checks how dialog data exchange moves an item's attached number or pointer, not its text,
 * between a variable and a combo box or list box. The fixture builds a dialog from a small
 * resource text and fills both controls with the same five baud rates. Each test then runs an
 * exchange in one direction and compares the selected index or the value that comes back. Tests
 * that need other items reset the controls first.
 */
#include "Tamro32/ui/QtDDX.h"

#include "platform/res/Resources.h"
#include "platform/ui/QtTestApp.h"

#include <QComboBox>
#include <QListWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr int kCombo = 1001, kList = 1002;

constexpr char kXml[] = R"(<resources>
  <dialog id="1" caption="Listen" style="WS_POPUP | WS_CAPTION" cx="200" cy="120">
    <control id="1001" class="COMBOBOX" style="CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP" x="7" y="7" cx="80" cy="60"/>
    <control id="1002" class="LISTBOX" style="LBS_NOTIFY | WS_BORDER | WS_VSCROLL" x="100" y="7" cx="80" cy="60"/>
  </dialog>
</resources>)";

struct DdxFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        std::string error;
        module = res::ResourceModule::Parse(kXml, &error);
        ASSERT_TRUE(module) << error;
        // The assertion above ends the setup when parsing fails, so module is not null here.
        dlg = std::make_unique<ui::Dialog>(*module->FindDialog(1));
        for (uint32_t baud : {2400u, 4800u, 9600u, 19200u, 38400u})
            for (int id : {kCombo, kList})
                dlg->AddItem(id, std::to_string(baud), baud);
    }

    // Takes value by copy and returns it after the exchange. With save false the result is the
    // number passed in unless ddx changed it; with save true it is what ddx read from the control.
    uint32_t Exchange(void (*ddx)(ui::DataExchange&, int, uint32_t&), int id, bool save,
                      uint32_t value)
    {
        ui::DataExchange dx(*dlg, save);
        ddx(dx, id, value);
        return value;
    }

    std::shared_ptr<const res::ResourceModule> module;
    std::unique_ptr<ui::Dialog> dlg;
};

} // namespace

TEST_F(DdxFixture, AMissingValueClearsTheSelectionAndSavesAsNone)
{
    struct Case {
        const char* name;
        void (*ddx)(ui::DataExchange&, int, uint32_t&);
        int id;
    } cases[] = {{"combo", DDX_CBData, kCombo}, {"list", DDX_LBData, kList}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 19200 is the fourth of the five rates, so index 3. The save then starts from 0, so 19200
        // can only have come from the control.
        Exchange(c.ddx, c.id, false, 19200);
        EXPECT_EQ(dlg->GetCurSel(c.id), 3);
        EXPECT_EQ(Exchange(c.ddx, c.id, true, 0), 19200u);

        // 14400 is not among the items, so the selection left at index 3 must go. The save starts
        // from 9600, a rate that is in the list, to show that it is overwritten.
        Exchange(c.ddx, c.id, false, 14400);
        EXPECT_EQ(dlg->GetCurSel(c.id), -1);
        EXPECT_EQ(Exchange(c.ddx, c.id, true, 9600), 0xFFFFFFFFu);
    }
    // Asks the Qt widgets themselves, so the result does not rest on GetCurSel alone.
    EXPECT_EQ(dlg->Item<QComboBox>(kCombo)->currentIndex(), -1);
    EXPECT_EQ(dlg->Item<QListWidget>(kList)->currentRow(), -1);
}

TEST_F(DdxFixture, EqualItemDataSelectsTheFirst)
{
    // Items 1 and 2 both carry 5, so a search from the top stops at index 1.
    for (int id : {kCombo, kList}) {
        dlg->ResetContent(id);
        dlg->AddItem(id, "a", 7);
        dlg->AddItem(id, "b", 5);
        dlg->AddItem(id, "c", 5);
    }
    EXPECT_EQ(Exchange(DDX_CBData, kCombo, false, 5), 5u);
    EXPECT_EQ(dlg->GetCurSel(kCombo), 1);
    EXPECT_EQ(Exchange(DDX_LBData, kList, false, 5), 5u);
    EXPECT_EQ(dlg->GetCurSel(kList), 1);
}

TEST_F(DdxFixture, AFailedExchangeLeavesTheValue)
{
    ui::DataExchange dx(*dlg, true);
    uitest::FakeUiService answers;
    ui::ScopedUiService scoped(answers);
    // The exchange has failed before DDX_CBData runs. Nothing is selected, so a save that went
    // ahead would replace 42 with 0xFFFFFFFF.
    dx.Fail(kCombo, "falsch");
    uint32_t value = 42;
    DDX_CBData(dx, kCombo, value);
    EXPECT_EQ(value, 42u);
}

TEST_F(DdxFixture, PointersAsItemData)
{
    struct Thing {
        int n;
    } things[3] = {{1}, {2}, {3}};
    for (int id : {kCombo, kList}) {
        dlg->ResetContent(id);
        for (auto& t : things)
            dlg->AddItem(id, std::to_string(t.n), reinterpret_cast<uintptr_t>(&t));
    }
    for (int id : {kCombo, kList}) {
        SCOPED_TRACE(id);
        auto exchange = [&](bool save, Thing* p) {
            ui::DataExchange dx(*dlg, save);
            if (id == kCombo)
                DDX_CBDataPtr(dx, id, p);
            else
                DDX_LBDataPtr(dx, id, p);
            return p;
        };
        exchange(false, &things[2]);
        EXPECT_EQ(dlg->GetCurSel(id), 2);
        EXPECT_EQ(exchange(true, nullptr), &things[2]);
        // other is not in the controls, so its address matches no item. The save then starts from
        // a valid pointer to show that null is really written.
        Thing other{4};
        exchange(false, &other);
        EXPECT_EQ(dlg->GetCurSel(id), -1);
        EXPECT_EQ(exchange(true, &things[0]), nullptr);
    }
}
