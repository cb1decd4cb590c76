// Regular expressions as port scripts and configuration readers use them:
// our engine against std::regex (ECMAScript) on 80-character lines.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "Util/Regexp.h"

namespace {

const char* const kPatterns[] = {
    "CONNECT.*",
    "^>",
    "CLR[A-Z]*",
    "login: *$",
    "^ *([^= ]*) *= *(.*)$",
};

std::string Pad(std::string s, char fill)
{
    s.resize(80, fill);
    return s;
}

// A mix of lines a modem, a PAD or a configuration file gives.
const std::vector<std::string>& Lines()
{
    static const std::vector<std::string> lines = {
        Pad("ATZ OK  ", ' '),
        Pad("RING RING RING NO CARRIER BUSY NO DIALTONE ", '.'),
        Pad("X.25 PAD ready, network address 4711 0815 ", '-'),
        Pad("CLR DTE 00 call cleared by remote DTE ", ' '),
        Pad("welcome to the gateway; please identify yourself ", '*'),
        Pad("", ' ').substr(0, 73) + "login: ",
        Pad("  Baudrate =  9600 ", ' '),
        Pad("> ", ' '),
        Pad("CONNECT 9600/ARQ/V32/LAPM/V42BIS ", ' '),
        Pad("  PortID = \"COM1:\", Timeout = 2000, Framing = 81n ", ' '),
    };
    return lines;
}

void BM_Zel(benchmark::State& state)
{
    const char* pattern = kPatterns[state.range(0)];
    const auto& lines = Lines();
    for (auto _ : state) {
        CRegExp re(pattern);
        int hits = 0;
        for (const auto& l : lines)
            hits += re.Match(l.c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void BM_StdRegex(benchmark::State& state)
{
    const char* pattern = kPatterns[state.range(0)];
    const auto& lines = Lines();
    for (auto _ : state) {
        const std::regex re(pattern, std::regex::ECMAScript);
        int hits = 0;
        std::cmatch m;
        for (const auto& l : lines)
            hits += std::regex_search(l.c_str(), m, re);
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(pattern);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

// Match only, with the expression compiled once (as the communication
// library keeps some in function-wide objects).
void BM_ZelMatchOnly(benchmark::State& state)
{
    const CRegExp compiled(kPatterns[state.range(0)]);
    const auto& lines = Lines();
    for (auto _ : state) {
        CRegExp re(compiled);
        int hits = 0;
        for (const auto& l : lines)
            hits += re.Match(l.c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(kPatterns[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

void BM_StdRegexMatchOnly(benchmark::State& state)
{
    const std::regex re(kPatterns[state.range(0)], std::regex::ECMAScript);
    const auto& lines = Lines();
    for (auto _ : state) {
        int hits = 0;
        std::cmatch m;
        for (const auto& l : lines)
            hits += std::regex_search(l.c_str(), m, re);
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(kPatterns[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

constexpr int kCount = sizeof kPatterns / sizeof *kPatterns;

}  // namespace

BENCHMARK(BM_Zel)->DenseRange(0, kCount - 1);
BENCHMARK(BM_StdRegex)->DenseRange(0, kCount - 1);
BENCHMARK(BM_ZelMatchOnly)->DenseRange(0, kCount - 1);
BENCHMARK(BM_StdRegexMatchOnly)->DenseRange(0, kCount - 1);
