#pragma once
// What the archive dialogs' tests share: the offscreen application with the
// archive's Qt side and an answering UI service, a printer that prints on a
// fake draw context page by page, and an archive in a temporary folder.
#include "VarnisUi/PrintTarget.h"
#include "VarnisUi/VarnisUi.h"

#include "common/ArchiveFixture.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"

#include "platform/ui/FakeDrawContext.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace varnisuitest {

// One print job: what each page drew, in logical units.
struct PrintRecord {
    bool started = false, ended = false, aborted = false;
    std::string docName;
    std::vector<std::vector<ui::FakeDrawContext::TextOp>> pages;
};

class FakePrintDocument : public varnisui::IPrintDocument {
public:
    explicit FakePrintDocument(PrintRecord& record) : record_(record) {}
    ui::DrawContext& Dc() override { return dc_; }
    bool StartDoc(const std::string& name) override
    {
        record_.started = true;
        record_.docName = name;
        return true;
    }
    bool StartPage() override
    {
        dc_.ClearRecord();
        return true;
    }
    bool EndPage() override
    {
        record_.pages.push_back(dc_.texts);
        return true;
    }
    bool EndDoc() override { return record_.ended = true; }
    void AbortDoc() override { record_.aborted = true; }

private:
    PrintRecord& record_;
    ui::FakeDrawContext dc_{2100, 2970}; // A4 in 0.1 mm
};

class FakePrinterChoice : public varnisui::IPrinterChoice {
public:
    std::unique_ptr<varnisui::IPrintDocument> Choose() override
    {
        if (cancel)
            return nullptr;
        jobs.emplace_back(std::make_unique<PrintRecord>());
        return std::make_unique<FakePrintDocument>(*jobs.back());
    }
    bool cancel = false;
    std::vector<std::unique_ptr<PrintRecord>> jobs;
};

class UiTest : public varnistest::ArchiveTest {
protected:
    void SetUp() override
    {
        uitest::App();
        ASSERT_TRUE(StartVarnis());
        SetVarnisLanguage("de");
    }
    void TearDown() override { SetVarnisLanguage(""); }

    // An archive with one active sub-archive, bound to its project.
    void Open(CVarnisArchive& archive)
    {
        ::mkdir(FolderPath(1).c_str(), 0777);
        WriteProject(varnistest::ProjectXml("1", "Plant", "false", {varnistest::FolderElement(1, true)}));
        ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    }

    uitest::FakeUiService answers;
    ui::ScopedUiService scopedService{answers};
    varnisui::ScopedVarnisUi scopedUi;
    FakePrinterChoice printer;
    varnisui::ScopedPrinterChoice scopedPrinter{printer};
};

} // namespace varnisuitest
