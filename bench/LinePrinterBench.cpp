// A long report (10,000 lines in three columns, a new tab group every 500
// lines, a header and a footer with the page number) added to the line
// printer, divided into pages and printed page by page, as the main program
// prints (0.1 mm units with the y axis up, transparent text, Arial 4 mm):
// - into a PDF file (A4, 600 dpi) through the QPainter draw context, beside
//   the peer: the same texts at the same places drawn straight with one
//   QPainter into a PDF file (Qt's own cost of the file).
//   "pdf_pages/s" (goal >= 200) and "ours_over_plain", our time over the
//   peer's (the peer neither lays out nor measures: what that costs);
// - on the fixed-metrics fake context with a drawing record that only
//   counts: "fake_pages/s" (goal >= 10,000).
// All three in turns in every iteration. Times are the thread's CPU time
// (every part runs on it, the file writes too): the machine's other load
// does not count.
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"
#include "platform/ui/PainterDrawContext.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 10000;
const ui::LogFont kFont{40, 400, false, false, "Arial"};

// The fake context whose record only counts what is drawn.
class CountingDrawContext : public ui::FakeDrawContext {
public:
    CountingDrawContext() : FakeDrawContext(2100, 2970, 10, 40) {}
    size_t drawn = 0;

protected:
    void DevTextOut(ui::Point, std::string_view text, const ui::LogFont&, int, bool) override
    {
        drawn += text.size();
    }
    void DevSetClip(const ui::Rect*) override { ++drawn; }
};

// The report on `dc`, every page printed; `newPage` runs before each page
// but the first. The number of pages, 0 when a page failed.
template <class NewPage> int PrintReport(ui::DrawContext& dc, NewPage newPage)
{
    dc.SetMapMode(ui::MapMode::LoMetric);
    dc.SetBkModeTransparent(true);
    dc.SelectFont(kFont);
    const int width = dc.HorzSizeMM() * 10, height = dc.VertSizeMM() * 10;
    LinePrinter printer(&dc);
    printer.SetOutputRect(ui::Rect{200, -100, width - 400, 100 - height});
    printer.SetTabOffset(50);
    Line header("Parameter KQ1\t\t01.02.24 10:00", Normal);
    header.SetVOffset(100);
    printer.SetHeader(header);
    Line footer("KorvalQ V 1.02 \t\tSeite &P", Normal);
    footer.SetVOffset(100);
    printer.SetFooter(footer);
    for (int i = 0; i < kLines; ++i) {
        std::string text = "Kanal " + std::to_string(i) + "\tWert\t" + std::to_string(i * 7);
        Line l(text.c_str(), i % 500 == 0 ? NewTabList : Normal);
        printer.AddLine(l);
    }
    const int n = printer.GetNrOfPages();
    for (int p = 1; p <= n; ++p) {
        if (p > 1 && !newPage())
            return 0;
        if (!printer.PrintPage(p))
            return 0;
    }
    return n;
}

// What a page shows: each text run at its device position.
struct Run {
    QPoint at; // top left, device units
    QString text;
};
using PageRuns = std::vector<std::vector<Run>>;

// The PDF context that also notes every text run it draws.
class NotingDrawContext : public ui::PainterDrawContext {
public:
    NotingDrawContext(QPainter& painter, QPaintDevice& device) : PainterDrawContext(painter, device) {}
    PageRuns pages{1};

protected:
    void DevTextOut(ui::Point p, std::string_view text, const ui::LogFont& font, int pixelHeight,
                    bool transparent) override
    {
        pages.back().push_back({QPoint(p.x, p.y), QString::fromUtf8(text.data(), qsizetype(text.size()))});
        PainterDrawContext::DevTextOut(p, text, font, pixelHeight, transparent);
    }
};

std::unique_ptr<QPdfWriter> A4Writer(const std::string& path)
{
    // As our print job does: the peer keeps its page buffers too.
    ui::KeepPdfPageBuffers();
    auto writer = std::make_unique<QPdfWriter>(QString::fromStdString(path));
    writer->setResolution(600);
    writer->setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter));
    writer->setPageMargins(QMarginsF(0, 0, 0, 0));
    return writer;
}

// The report's runs, page by page, as our printing draws them.
PageRuns NoteRuns(const std::string& path)
{
    auto writer = A4Writer(path);
    QPainter painter;
    if (!painter.begin(writer.get()))
        return {};
    NotingDrawContext dc(painter, *writer);
    if (PrintReport(dc, [&] {
            dc.pages.emplace_back();
            return dc.NewPage();
        }) == 0)
        return {};
    painter.end();
    return dc.pages;
}

// The peer: the runs drawn straight into a PDF file with one font.
bool PrintPlain(const std::string& path, const PageRuns& pages)
{
    auto writer = A4Writer(path);
    QPainter painter;
    if (!painter.begin(writer.get()))
        return false;
    QFont font(QString::fromStdString(kFont.faceName));
    font.setPixelSize(kFont.height * writer->logicalDpiY() / 254);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int ascent = QFontMetrics(font, writer.get()).ascent();
    for (size_t p = 0; p < pages.size(); ++p) {
        if (p > 0 && !writer->newPage())
            return false;
        for (const Run& r : pages[p])
            painter.drawText(QPoint(r.at.x(), r.at.y() + ascent), r.text);
    }
    return painter.end();
}

int PrintPdf(const std::string& path)
{
    ui::PdfPrintJob job(path);
    if (!job.IsOpen())
        return 0;
    const int n = PrintReport(job.Dc(), [&] { return job.NewPage(); });
    return job.End() ? n : 0;
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Fn> double Seconds(Fn fn)
{
    const double start = ThreadSeconds();
    fn();
    return ThreadSeconds() - start;
}

void BM_LongReport(benchmark::State& state)
{
    char dir[] = "/tmp/lineprinter-bench.XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string ours = std::string(dir) + "/ours.pdf", plain = std::string(dir) + "/plain.pdf";
    const PageRuns runs = NoteRuns(ours);
    double pdfTime = 0, plainTime = 0, fakeTime = 0;
    int64_t pdfPages = 0, fakePages = 0;
    size_t drawn = 0;
    bool ok = !runs.empty();
    for (auto _ : state) {
        if (!ok)
            break;
        int pdf = 0, fake = 0;
        pdfTime += Seconds([&] { pdf = PrintPdf(ours); });
        plainTime += Seconds([&] { ok = PrintPlain(plain, runs); });
        fakeTime += Seconds([&] {
            CountingDrawContext dc;
            fake = PrintReport(dc, [] { return true; });
            drawn += dc.drawn;
        });
        ok = ok && pdf == static_cast<int>(runs.size()) && fake > 0;
        pdfPages += pdf;
        fakePages += fake;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok) {
        state.SkipWithError("printing failed");
        return;
    }
    benchmark::DoNotOptimize(drawn);
    state.counters["pages"] = static_cast<double>(runs.size());
    state.counters["pdf_pages/s"] = static_cast<double>(pdfPages) / pdfTime;
    state.counters["plain_pages/s"] = static_cast<double>(pdfPages) / plainTime;
    state.counters["ours_over_plain"] = pdfTime / plainTime;
    state.counters["fake_pages/s"] = static_cast<double>(fakePages) / fakeTime;
}
BENCHMARK(BM_LongReport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
