// The binary outputs' pages on Qt widgets (offscreen) after the parameters
// came from the simulated device on a pty: the device's "off" is shown as
// "Aus" with the value field out of use, another mode with its value.
#include "KorUiTestSetup.h"
#include "command/CommandLink.h"

#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/command/CommCmdTp.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace kordev;

namespace {

// Searches the component tree depth first: the component itself, then, if it is a container, its
// children in turn. The result points into the tree and is valid only as long as that is; null
// means no output has this number.
KorBinaryOutput* Output(TvCfgComp& comp, int number)
{
    if (auto* out = dynamic_cast<KorBinaryOutput*>(&comp); out && out->GetNumber() == number)
        return out;
    if (auto* ctr = dynamic_cast<TvCfgCtr*>(&comp))
        for (const auto& child : ctr->GetChildren())
            if (KorBinaryOutput* out = Output(*child, number))
                return out;
    return nullptr;
}

class BinOutReceiveUiTest : public kortest::CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial, "abc", &pages);
    }
    void TearDown() override
    {
        // Closes the frames before the base class tears down what they show. This matters when a
        // failed assertion has left the test before its own OnCancel.
        for (auto* f : pages.GetOpenFrames())
            f->OnCancel();
        CommandLink::TearDown();
    }

    void* StatusParent() override { return &window; }

    // Members are destroyed in reverse order, so the manager and the window go while the Qt side
    // is still there.
    kortest::ScopedKorQDevUi qt;
    QWidget window;
    XCfgManager pages;
};

} // namespace

TEST_F(BinOutReceiveUiTest, TheDevicesModesAreShownAfterTheReceive)
{
    // Output 1 gets a mode without a value. Output 2 gets 80, not the initial 90 of a voltage dip,
    // so a value that was not taken over would show.
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters,
                                    "[BinaryOutput1]\r\nMode=0\r\n[BinaryOutput2]\r\nMode=9\r\nValue=80\r\n"));
    CGlbMem buffer;
    // Zero is success. The test stops otherwise, since the pages would not show the received
    // parameters.
    ASSERT_EQ(device->ExecuteCommand(CmdLoadParameters, true, &buffer), 0u);
    const struct {
        int number;
        const char* mode;
        bool valueInUse;
        const char* value;
        const char* unit;
    } outputs[] = {{1, "Aus", false, "", ""}, {2, "Spannungseinbruch", true, "80", "%"}};
    for (const auto& o : outputs) {
        KorBinaryOutput* out = Output(*device, o.number);
        ASSERT_TRUE(out) << o.number;
        ui::Dialog* page = kortest::ShowNode(pages, *device, *out);
        ASSERT_TRUE(page) << o.number;
        auto* list = page->Item<QComboBox>(kBinOutModeList);
        ASSERT_TRUE(list);
        // Compares the visible text, so a shifted list would be noticed as well as a wrong row.
        EXPECT_EQ(list->currentText().toStdString(), o.mode) << o.number;
        auto* value = page->Item<QLineEdit>(kBinOutValueEdit);
        EXPECT_EQ(value->isEnabled(), o.valueInUse) << o.number;
        EXPECT_EQ(value->text().toStdString(), o.value) << o.number;
        EXPECT_EQ(page->GetDlgItemText(kBinOutUnitLabel), o.unit) << o.number;
        // Closes the frame of this pass before the next output's page is opened.
        pages.GetOpenFrames().back()->OnCancel();
    }
}
