// Dividing a 10,000-line report into pages and printing every page on the
// fixed-metrics draw context.
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"

#include <benchmark/benchmark.h>

#include <string>

static void BM_LinePrinterWholeReport(benchmark::State& state)
{
    const int nLines = static_cast<int>(state.range(0));
    int64_t pages = 0;
    for (auto _ : state) {
        ui::FakeDrawContext dc(2100, 2970, 10, 40);
        dc.SetMapMode(ui::MapMode::LoMetric);
        LinePrinter printer(&dc);
        printer.SetOutputRect(ui::Rect{200, -100, 1700, -2870});
        printer.SetTabOffset(50);
        Line header("Parameter KQ1\t\t01.02.24 10:00", Normal);
        header.SetVOffset(100);
        printer.SetHeader(header);
        Line footer("KorvalQ V 1.02 \t\tSeite &P", Normal);
        footer.SetVOffset(100);
        printer.SetFooter(footer);
        for (int i = 0; i < nLines; ++i) {
            std::string text = "Kanal " + std::to_string(i) + "\tWert\t" + std::to_string(i * 7);
            Line l(text.c_str(), i % 500 == 0 ? NewTabList : Normal);
            printer.AddLine(l);
        }
        const int n = printer.GetNrOfPages();
        for (int p = 1; p <= n; ++p)
            benchmark::DoNotOptimize(printer.PrintPage(p));
        pages += n;
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinePrinterWholeReport)->Arg(10000)->Unit(benchmark::kMillisecond);
