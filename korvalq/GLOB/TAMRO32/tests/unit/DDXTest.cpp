// Exchange of list item data and of texts against in-memory controls.
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/dlg/DDX.h"
#include "Tamro32/dlg/RCDataResource.h"

#include "common/TestComponents.h"
#include "testsupport/ProcessLocale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr int kBaud = 1007, kList = 1006;

tamro::MemoryPageControls BaudRates()
{
    tamro::MemoryPageControls c;
    c.AddControl(kBaud, "COMBOBOX");
    c.AddControl(kList, "LISTBOX");
    // The item data is the rate itself, and items are indexed in the order added: 1200 is 0, 2400
    // is 1, 9600 is 2, 19200 is 3.
    for (uint32_t rate : {1200u, 2400u, 9600u, 19200u})
        c.AddItem(kBaud, std::to_string(rate), rate);
    return c;
}

} // namespace

TEST(DDX_CBData, AValueMissingFromTheListClearsTheSelectionAndSavesAsNone)
{
    tamro::MemoryPageControls c = BaudRates();
    // Starts with 2400 selected, so that -1 afterwards shows the selection was cleared and not
    // merely never set.
    c.SetCurSel(kBaud, 1);
    uint32_t rate = 14400;
    {
        // false carries data into the controls, true carries it back.
        tamro::DataExchange load(c, false);
        DDX_CBData(load, kBaud, rate);
    }
    EXPECT_EQ(c.GetCurSel(kBaud), -1);
    tamro::DataExchange save(c, true);
    DDX_CBData(save, kBaud, rate);
    // No selection saves as -1 in 32 unsigned bits. A value that is not in the list is therefore
    // lost by loading and saving, here 14400; callers must expect this mark.
    EXPECT_EQ(rate, 0xFFFFFFFFu);
}

TEST(DDX_CBData, EqualItemDataSelectsTheFirstAndSavingGivesIt)
{
    tamro::MemoryPageControls c = BaudRates();
    // Item 4 now carries the same data as item 2. The search runs from the front, so loading
    // selects 2.
    c.AddItem(kBaud, "9600 (zweimal)", 9600);
    uint32_t rate = 9600;
    tamro::DataExchange load(c, false);
    DDX_CBData(load, kBaud, rate);
    EXPECT_EQ(c.GetCurSel(kBaud), 2);
    // Item 3 holds 19200, so saving gives the data of the selected item, not the value loaded
    // before.
    c.SetCurSel(kBaud, 3);
    tamro::DataExchange save(c, true);
    DDX_CBData(save, kBaud, rate);
    EXPECT_EQ(rate, 19200u);
}

TEST(DDX_LBDataPtr, PointersAsItemDataAndNullForNoSelection)
{
    tamro::MemoryPageControls c = BaudRates();
    int objects[2] = {};
    // The list keeps only the address as a number and owns nothing, so the objects must live as
    // long as the items are used.
    c.AddItem(kList, "a", reinterpret_cast<uintptr_t>(&objects[0]));
    c.AddItem(kList, "b", reinterpret_cast<uintptr_t>(&objects[1]));
    int* chosen = &objects[1];
    tamro::DataExchange load(c, false);
    DDX_LBDataPtr(load, kList, chosen);
    EXPECT_EQ(c.GetCurSel(kList), 1);
    // For pointers, no selection saves as null and not as the all-ones mark of DDX_CBData.
    c.SetCurSel(kList, -1);
    tamro::DataExchange save(c, true);
    DDX_LBDataPtr(save, kList, chosen);
    EXPECT_EQ(chosen, nullptr);
}

TEST(DataExchange, NumbersValidateAndTheFirstFailureStopsTheExchange)
{
    tamro::MemoryPageControls c;
    c.AddControl(1, "EDIT");
    c.AddControl(2, "EDIT");
    c.AddControl(3, "BUTTON");
    // 10 and 11 form one radio group, named by its first button. The value is the index within it,
    // so 1 checks button 11.
    c.AddControl(10, "BUTTON", 10);
    c.AddControl(11, "BUTTON", 10);
    int whole = 7, index = 1, check = 1;
    double number = 0.25;
    {
        tamro::DataExchange load(c, false);
        load.Text(1, whole);
        load.Text(2, number);
        load.Check(3, check);
        load.Radio(10, index);
    }
    EXPECT_EQ(c.GetText(1), "7");
    EXPECT_EQ(c.GetText(2), "0.25");
    EXPECT_EQ(c.GetCheck(11), 1);
    // Blanks around a number are allowed, but the unit after "1,5" is not. So whole becomes 12 and
    // number is refused.
    c.SetText(1, " 12 ");
    c.SetText(2, "1,5 V");
    tamro::DataExchange save(c, true);
    save.Text(1, whole);
    save.Text(2, number);
    // Runs after the failure and must do nothing: one message in all, and the focus stays on the
    // field that failed. What was saved before, the 12, is not taken back.
    save.Check(3, check);
    EXPECT_TRUE(save.Failed());
    EXPECT_EQ(whole, 12);
    EXPECT_EQ(number, 0.25);
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Bitte geben Sie eine Zahl ein.");
    EXPECT_EQ(c.Focus(), 2);
}

// A number field takes "." and "," alike, in any process locale, as every
// settings page does.
TEST(DataExchange, ANumberTakesEitherDecimalMarkInAnyLocale)
{
    const struct {
        const char* text;
        std::optional<double> value; // none: refused
    } cases[] = {
        {"3,6", 3.6}, {"3.6", 3.6}, {" -2,25 ", -2.25}, {"230", 230.0}, {",5", 0.5},
        {"3,6,1", {}}, {"3.6,1", {}}, {"1,5 V", {}}, {"", {}}, {"drei", {}},
    };
    for (const char* name : {"C", "de_DE.UTF-8"}) {
        // Sets the locale of the process and is made anew for each name. A machine without the
        // German locale skips that round instead of failing.
        testsupport::ScopedProcessLocale locale(name);
        if (!locale.Installed())
            continue;
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(name) + " \"" + k.text + "\"");
            tamro::MemoryPageControls c;
            c.AddControl(1, "EDIT");
            c.SetText(1, k.text);
            // 170 stands in no case, so finding it again after a refused text shows that the
            // variable was not written.
            double number = 170.0;
            tamro::DataExchange save(c, true);
            save.Text(1, number);
            EXPECT_EQ(save.Failed(), !k.value);
            EXPECT_DOUBLE_EQ(number, k.value.value_or(170.0));
            EXPECT_EQ(c.Messages().size(), k.value ? 0u : 1u);
        }
    }
}

TEST(CRCDataResource, FindsRawDataByTheLow16BitsOfItsIdOrByNumberName)
{
    tamrotest::AddTestResources();
    // 300 + 0x10000 is 65836, whose low 16 bits are 300. "#300" is the number written as a name,
    // so all three find the same data.
    for (CRCDataResource r : {CRCDataResource(300u), CRCDataResource(300u + 0x10000u),
                              CRCDataResource(std::string("#300"))}) {
        ASSERT_NE(r.GetData(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.GetData()), r.GetSize()), "raw bytes");
        // After Free the object answers like one that found nothing, a null pointer and size 0, so
        // the size never outlives the data.
        r.Free();
        EXPECT_EQ(r.GetData(), nullptr);
        EXPECT_EQ(r.GetSize(), 0u);
    }
    // A missing id or name is no error: pointer and size simply say there is nothing, and callers
    // check the pointer.
    for (CRCDataResource r : {CRCDataResource(301u), CRCDataResource(std::string("Quantities"))}) {
        EXPECT_EQ(r.GetData(), nullptr);
        EXPECT_EQ(r.GetSize(), 0u);
    }
}
