// Error-text look-ups: every look-up reads the component's file anew.
#include "Util/ErrText.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A directory whose generic error file has 2,000 sections.
struct TextDir {
    std::string path;
    TextDir()
    {
        char tmpl[] = "/tmp/zelbench.XXXXXX";
        path = mkdtemp(tmpl);
        std::ofstream out(path + "/ErrGeneric.Txt", std::ios::binary);
        for (int n = 1; n <= 2000; ++n)
            out << "[" << n << "]\r\nGR = 'Fehlertext Nummer " << n << "'\r\nUK = 'Error text number " << n
                << "'\r\n\r\n";
        out.close();
        ECFStartupEx(path.c_str());
    }
    ~TextDir() { std::filesystem::remove_all(path); }
};

TextDir& Dir()
{
    static TextDir dir;
    return dir;
}

void LookUp(benchmark::State& state, uint32_t code)
{
    Dir();
    char buf[512];
    for (auto _ : state) {
        GetErrText(code, buf, sizeof buf, LANGUAGE_UK);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

static void BM_GetErrTextFirstSection(benchmark::State& state) { LookUp(state, 1); }
static void BM_GetErrTextMiddleSection(benchmark::State& state) { LookUp(state, 1000); }
static void BM_GetErrTextLastSection(benchmark::State& state) { LookUp(state, 2000); }
static void BM_GetErrTextFallback(benchmark::State& state) { LookUp(state, 2001); }
static void BM_GetErrTextRegistered(benchmark::State& state)
{
    RegisterErrText(0x7FF, 1, "registered", LANGUAGE_DEFAULT);
    LookUp(state, (0x7FFu << 16) | 1);
}
BENCHMARK(BM_GetErrTextFirstSection);
BENCHMARK(BM_GetErrTextMiddleSection);
BENCHMARK(BM_GetErrTextLastSection);
BENCHMARK(BM_GetErrTextFallback);
BENCHMARK(BM_GetErrTextRegistered);
