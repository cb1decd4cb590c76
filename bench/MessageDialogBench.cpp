// A day of messages (86,400, one a second) read from an archive into the
// message dialog's list, beside reading the same messages into text lines
// without the list; and their report divided and printed on the
// fixed-metrics draw context through the print view, beside the line
// printer fed the same lines directly.
#include "VarnisUi/MessagesPage.h"
#include "VarnisUi/PQPrintView.h"
#include "VarnisUi/PrintTarget.h"
#include "VarnisUi/TimeRangeDialog.h"
#include "VarnisUi/VarnisUi.h"

#include "Util/LinePrinter.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/samples/VarnisSample.h"

#include "platform/ui/FakeDrawContext.h"
#include "platform/ui/ListCtrl.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Used both as the number of messages and as the length of the day in seconds: message s lies s
// seconds after Base(), so the last one, 86399, comes one second before End().
constexpr uint32_t kDay = 86400;
const GUID kPoint = StringToGUID("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
// DayArchive saves under this channel and BM_MessageLinesRead asks for it again, so both must use
// the same value.
const SChannelID kMessages(CT_Messages, PH_None, MVT_Binary);

CPQUTCTimeStamp Base()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2012, 6, 1, 0, 0, 0, 0);
}

// Built on the first call and kept until exit. QApplication holds on to argc by reference and to
// the argv array, so all three are static and outlive the call.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "MessageDialogBench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        // Qt reads the platform when the application object is constructed, so this has to come
        // first; otherwise a machine without a display could not run the benchmark.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

// One archive of a day of messages, removed at exit.
class DayArchive {
public:
    DayArchive()
    {
        // mkdtemp writes the final name into this array, so it must be a writable buffer, not a
        // pointer to a literal.
        char templ[] = "/tmp/messagebench.XXXXXX";
        if (!::mkdtemp(templ))
            std::abort();
        dir_ = templ;
        const std::string project = dir_ + "/Plant.PQArch";
        ::mkdir((dir_ + "/PQArch01").c_str(), 0777);
        // The stream is a temporary that ends with this statement, so the project file is flushed
        // and closed before the writer's Init opens it.
        std::ofstream(project) << "<CVarnisArchive Version=\"1\" Name=\"Plant\" RoundTripArchive=\"false\">\n"
                                  "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"TRUE\" "
                                  "ArchiveMode=\"0\" RemainingMegaBytes=\"10\" MaximalMegaBytes=\"40\"/>\n"
                                  "</CVarnisArchive>\n";
        {
            // The inner block destroys the writer before the reader opens the same project. A
            // failure aborts, as rates over a partly filled archive would mean nothing.
            CVarnisArchive writer;
            if (writer.Init(project) != VARNIS_OK || writer.SetMeasuringPointName(kPoint, "Feld 1") != VARNIS_OK)
                std::abort();
            for (uint32_t s = 0; s < kDay; ++s)
                if (writer.SaveMessage(kPoint, kMessages,
                                       SBinary_Text(Base() + CPQMSecTimeSpan(s, 0),
                                                    "Meldung " + std::to_string(s) + " Spannung L1 ausserhalb")) !=
                    VARNIS_OK)
                    std::abort();
        }
        if (reader.Init(project) != VARNIS_OK)
            std::abort();
        point = reader.GetMeasuringPointConnector(kPoint);
        if (!point)
            std::abort();
    }
    ~DayArchive() { std::filesystem::remove_all(dir_); }

    CVarnisArchive reader;
    // Obtained from reader and not deleted here; the pages and the peer benchmark share it.
    CVarnisMeasuringPointConnector* point = nullptr;

private:
    std::string dir_;
};

DayArchive& Day()
{
    // The application, the start call and the language come before the archive on every call,
    // while the archive itself is built only once. Since App()'s static is complete earlier, it is
    // destroyed after the archive at exit. Callers fetch the day ahead of their timed loop, so
    // writing 86,400 messages is not measured.
    App();
    StartVarnis();
    SetVarnisLanguage("de");
    static DayArchive day;
    return day;
}

CPQUTCTimeStamp End()
{
    return Base() + CPQMSecTimeSpan(kDay, 0);
}

void BM_MessagePageFill(benchmark::State& state)
{
    DayArchive& day = Day();
    CMessagesPage page(day.point);
    // The page takes its range in local time, whereas the archive is filled and read directly in
    // UTC; without the conversion the range would shift by the zone's offset.
    page.m_RangeStart = UTCToLocal(Base());
    page.m_RangeEnd = UTCToLocal(End());
    page.Create();
    int64_t lines = 0;
    for (auto _ : state) {
        page.FillList();
        lines += page.List()->GetItemCount();
    }
    // Checks the list as the last round left it. This also catches a fill that appends instead of
    // replacing: two such rounds would leave 172,800 items.
    if (page.List()->GetItemCount() != static_cast<int>(kDay))
        state.SkipWithError("not a day of messages");
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagePageFill)->Unit(benchmark::kMillisecond);

// The peer: the same messages read and turned into report lines, no list.
void BM_MessageLinesRead(benchmark::State& state)
{
    DayArchive& day = Day();
    int64_t lines = 0;
    for (auto _ : state) {
        // Fresh containers each round, so their allocation and release are part of the measured
        // time and lines do not pile up.
        std::vector<std::string> report;
        CVarnisSampleArray samples;
        day.point->GetSamplesForTimeRange(kMessages, Base(), End(), samples);
        CVarnisSampleVisitor visitor;
        for (long i = 0; i < samples.GetSize(); ++i)
            visitor.VisitAndPrintContent(*samples[i], report);
        lines += static_cast<int64_t>(report.size());
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageLinesRead)->Unit(benchmark::kMillisecond);

// Each print run gets its own document, which dies with it; the page count therefore lives
// outside, behind a reference that must outlive the document.
class CountingDocument : public varnisui::IPrintDocument {
public:
    explicit CountingDocument(int64_t& pages) : pages_(pages) {}
    ui::DrawContext& Dc() override { return dc_; }
    bool StartDoc(const std::string&) override { return true; }
    bool StartPage() override
    {
        // Drops the previous page's record, so memory stays at about one page however long the
        // report is.
        dc_.ClearRecord();
        return true;
    }
    // Counts the page and reports success in one step: the first page makes the count 1, so the
    // result is true.
    bool EndPage() override { return ++pages_ > 0; }
    bool EndDoc() override { return true; }
    void AbortDoc() override {}

private:
    int64_t& pages_;
    ui::FakeDrawContext dc_{2100, 2970};
};

class CountingChoice : public varnisui::IPrinterChoice {
public:
    // Ownership passes to the caller, but the document still points at this object's counter.
    std::unique_ptr<varnisui::IPrintDocument> Choose() override { return std::make_unique<CountingDocument>(pages); }
    int64_t pages = 0;
};

std::vector<std::string> DayReport(DayArchive& day)
{
    CMessagesPage page(day.point);
    page.m_RangeStart = UTCToLocal(Base());
    page.m_RangeEnd = UTCToLocal(End());
    page.Create();
    return page.ReportLines();
}

void BM_MessageReportPrint(benchmark::State& state)
{
    // The report is made before the loop, so only building the view and printing it are timed.
    const std::vector<std::string> report = DayReport(Day());
    CountingChoice choice;
    // Declared after choice and so destroyed before it, which keeps the choice alive for as long
    // as it is installed.
    varnisui::ScopedPrinterChoice scoped(choice);
    for (auto _ : state) {
        CPQPrintView view("Feld 1\\Meldung", "01.06.2012 00:00:00", report);
        view.Print();
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(choice.pages), benchmark::Counter::kIsRate);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(report.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageReportPrint)->Unit(benchmark::kMillisecond);

// The peer: the line printer fed the report lines as they are.
void BM_LinePrinterSameLines(benchmark::State& state)
{
    const std::vector<std::string> report = DayReport(Day());
    int64_t pages = 0;
    for (auto _ : state) {
        // Same sheet size as CountingDocument's context, so both sides print on equal pages.
        ui::FakeDrawContext dc(2100, 2970);
        dc.SetMapMode(ui::MapMode::LoMetric);
        dc.SelectFont(ui::LogFont{36, 400, false, false, "Courier New"});
        LinePrinter printer(&dc);
        // In LoMetric a unit is 0.1 mm and y grows upwards, so places down the page are negative:
        // the top edge lies 10 mm down, and the bottom at 287 mm leaves 10 mm of the 297.
        printer.SetOutputRect(ui::Rect{200, -100, 1700, -2870});
        printer.SetTabOffset(50);
        BorderLine header("Feld 1\\Meldung\t\t01.06.2012 00:00:00");
        header.SetVOffset(100);
        printer.SetHeader(header);
        BorderLine footer("Archiv\t\t&P");
        footer.SetVOffset(100);
        printer.SetFooter(footer);
        for (const std::string& text : report) {
            Line line(text.c_str(), Normal);
            printer.AddLine(line);
        }
        // Asked only after all lines are added, since the division into pages depends on them.
        // Pages count from 1, so the loop includes n.
        const int n = printer.GetNrOfPages();
        for (int p = 1; p <= n; ++p) {
            // Matches the clearing in CountingDocument::StartPage, so both sides carry the same
            // recording cost.
            dc.ClearRecord();
            printer.PrintPage(p);
        }
        pages += n;
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinePrinterSameLines)->Unit(benchmark::kMillisecond);

} // namespace
