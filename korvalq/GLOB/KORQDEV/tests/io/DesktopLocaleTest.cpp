// A device file under the locales a desktop gives the program: its print-out,
// what the network page, a binary output's page and a thresholds dialog show,
// and what OK with nothing typed writes back, are those of the "C" locale.
#include "common/FakeComm.h"
#include "common/KorTestFiles.h"
#include "common/KorTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/binout/KorBinaryOutput.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/rec/KorDistortionRecording.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"
#include "KorQDev/rec/ThresholdsDlg.h"

#include "Tamro32/cfg/MemoryFrameWindow.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/ModalHost.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"

#include "Util/LinePrinter.h"

#include "testsupport/ProcessLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace kordev;
using kortest::TempFiles;
using tamro::MemoryPageControls;

namespace {

// Runs one sample device through print-out, pages, thresholds dialog, OK and export, and compares
// the results under several process locales with those under "C". Open does the whole pass on a
// copy of the sample and gathers the texts in a Seen. The thresholds dialog is modal, so a script
// set beforehand reads and confirms it. The test first checks the "C" result against known texts
// and then uses it as the yardstick for the other locales, where a decimal comma or a grouped
// number would show up as a difference.
const std::string kSample = std::string(KORQDEV_SAMPLES_DIR) + "/OhneVerbindung.kqd";

// Everything the user sees and the file OK leaves.
struct Seen {
    std::vector<std::string> printed;
    std::vector<std::string> network, binaryOutput, thresholds;
    std::vector<std::string> written; // the file's lines but those of the clock
};

// The texts of a page's controls, with their ids.
std::vector<std::string> Texts(const MemoryPageControls& c, int first, int last)
{
    // Both ends of the range count and ids without a control are skipped. With the id in the text,
    // a mismatch tells which control differs and a missing control shows up too.
    std::vector<std::string> texts;
    for (int id = first; id <= last; ++id)
        if (c.HasControl(id))
            texts.push_back(std::to_string(id) + ": " + c.GetText(id));
    return texts;
}

class DesktopLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checking a row needs this factory to get its thresholds dialog, so it has to be set
        // before Open runs.
        SetThresholdsDialogFactory([] { return std::make_unique<ThresholdsDialog>(); });
    }
    void TearDown() override
    {
        // The script refers to local variables of Open, so it must not stay set after the test.
        tamro::SetModalScript(nullptr);
        SetThresholdsDialogFactory(nullptr);
    }

    // The sample device file, opened, printed, shown and confirmed.
    Seen Open(const std::string& path)
    {
        Seen seen;
        // The export later writes to this path, so the pass works on a copy and leaves the sample
        // as it is.
        std::filesystem::copy_file(kSample, path, std::filesystem::copy_options::overwrite_existing);
        KorDevice device(&manager);
        device.Import(path);
        // Printed before the pages are opened and values changed, so these lines show the file as
        // it was read.
        seen.printed = kortest::PrintedLines([&](LinePrinter* p) { device.GetPrintLinesPar(p); });

        device.Configure("geraet.kqd", 1);
        XCfgFrameDlg* frame = manager.GetOpenFrames().back();
        // Selects the component's entry in the tree as a user would and hands back the controls of
        // its page. The entry is found by its data node, not by its text.
        auto show = [&](TvCfgComp* comp) -> MemoryPageControls& {
            const auto& items = frame->GetTreeItems();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].node == comp->GetCfgData())
                    dynamic_cast<tamro::MemoryFrameWindow&>(*frame->Window()).UserSelects(static_cast<int>(i));
            return dynamic_cast<MemoryPageControls&>(*comp->GetCfgData()->GetDialog()->Controls());
        };
        seen.network = Texts(show(FindComp(&device, kNetworkNameId)), 11000, 11100);

        auto* out = dynamic_cast<KorBinaryOutput*>(device.GetComp(LoadString(kBinaryOutputNameId) + " 1"));
        auto* values = static_cast<KorCfgBinaryOutput*>(out->GetCfgData())->Values();
        // The values are set before the page is shown, so that it has a fraction to display: 0.9
        // would read 0,9 with a decimal comma.
        values->BinaryOpMode = kBinCosPhi;
        values->cosphi = 0.9;
        seen.binaryOutput = Texts(show(out), 11000, 11100);

        // The voltage's first row with thresholds of its own, cleared and
        // checked again: the thresholds dialog shows them, OK takes them.
        const auto& events = dynamic_cast<TvCfgCtr&>(*device.GetChildren().at(2)).GetChildren();
        KorDistortionRecording* voltage = nullptr;
        for (const auto& rec : events)
            if (rec->GetName() == "Spannung")
                voltage = dynamic_cast<KorDistortionRecording*>(rec.get());
        EXPECT_NE(voltage, nullptr);
        if (!voltage)
            return seen;
        // 104.5, 90.25 and the hysteresis 2.5 have decimals on purpose, since whole numbers would
        // not show a different decimal sign.
        voltage->Storage()->TriggerValue[0] = {110, 104.5, 96, 90.25, 0};
        voltage->Storage()->TriggerHysteresis[0] = 2.5;
        auto& page = show(voltage);
        // Must be set before the row is checked below, because the dialog runs inside that call.
        // The script reads the five thresholds and then the hysteresis, and closes the dialog with
        // OK.
        tamro::SetModalScript([&](XCfgDlg& dlg, tamro::PageControls& controls) {
            auto& c = dynamic_cast<MemoryPageControls&>(controls);
            for (int id : kThresholdEdits)
                seen.thresholds.push_back(c.GetText(id));
            seen.thresholds.push_back(c.GetText(kHysteresisEdit));
            dynamic_cast<ThresholdsDlg&>(dlg).OnOK();
        });
        auto* dist = dynamic_cast<KorDistortionRecordingDlg*>(voltage->GetCfgData()->GetDialog());
        // Only one of the two steps opens the dialog, as the six texts expected below show; a
        // second run would double them.
        for (int state : {0, 1}) {
            page.SetCheck(kDistRowControls[0].check, state);
            dist->OnRowCheck(0);
        }
        // OK comes before the export, so that the file holds what the pages give back.
        frame->OnOK();
        EXPECT_EQ(device.Export(path), 1);
        std::istringstream in(TempFiles::Bytes(path));
        // Start and stop times differ from one run to the next and would spoil the comparison. The
        // line keeps its carriage return, since getline removes only the line feed.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Start=", 0) != 0 && line.rfind("RecordingStart=", 0) != 0 &&
                line.rfind("RecordingStop=", 0) != 0)
                seen.written.push_back(line);
        return seen;
    }

    // These two stand before the manager, so they are in place before it is made and go only after
    // it has gone.
    kortest::ScopedMessages seams;
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    TempFiles files;
};

} // namespace

TEST_F(DesktopLocaleTest, PagesPrintOutAndWrittenFileAreThoseOfTheCLocale)
{
    // The locale object lives only inside this lambda, so "C" is given up before the next locale
    // is set.
    const Seen c = [&] {
        testsupport::ScopedProcessLocale locale("C");
        return Open(files.Path("c.kqd"));
    }();
    EXPECT_NE(std::find(c.printed.begin(), c.printed.end(), "  Nennspannung\t:\t230 V"), c.printed.end());
    EXPECT_NE(std::find(c.network.begin(), c.network.end(), std::to_string(kNominalEdit) + ": 230"),
              c.network.end());
    EXPECT_NE(std::find(c.network.begin(), c.network.end(), std::to_string(kVoltSecEdit) + ": 0.1"),
              c.network.end());
    EXPECT_NE(std::find(c.binaryOutput.begin(), c.binaryOutput.end(), std::to_string(kBinOutValueEdit) + ": 0.9"),
              c.binaryOutput.end());
    EXPECT_EQ(c.thresholds, (std::vector<std::string>{"110", "104.5", "96", "90.25", "0", "2.5"}));
    auto written = [&](const char* line) {
        return std::find(c.written.begin(), c.written.end(), std::string(line) + "\r") != c.written.end();
    };
    EXPECT_TRUE(written("NominalVoltage=230."));
    EXPECT_TRUE(written("ConvVoltageSecondary=100."));
    // The 104.5 set in Open is a percentage of the nominal voltage: 230 * 1.045 = 240.35.
    EXPECT_TRUE(written("TriggerValue0_1=240.35")); // in V

    for (const char* name : testsupport::kDesktopLocales) {
        SCOPED_TRACE(name);
        testsupport::ScopedProcessLocale locale(name);
        // The skip returns from the test and thereby ends the loop too; the locales before this
        // one have been compared by then.
        if (!locale.Installed())
            GTEST_SKIP() << "locale " << name << " is not installed (scripts/deps.sh makes it)";
        const Seen here = Open(files.Path(std::string(name) + ".kqd"));
        EXPECT_EQ(here.printed, c.printed);
        EXPECT_EQ(here.network, c.network);
        EXPECT_EQ(here.binaryOutput, c.binaryOutput);
        EXPECT_EQ(here.thresholds, c.thresholds);
        EXPECT_EQ(here.written, c.written);
    }
}
