// Regular expressions as the port scripts run them: every Match pattern of
// the built-in scripts, with the macros at their defaults and the blanks
// removed (IgnoreSpaces = 1), compiled once with case folding
// (IgnoreCase = 1), against answer lines from a PAD and a dial-in gateway,
// also without blanks. Each iteration matches all lines with ours, then with
// PCRE2's interpreter (no JIT, caseless) and with std::regex (ECMAScript,
// icase). The ratios are the peer's time over ours (above 1: ours is
// faster): "pcre2_over_ours" (goal >= 1 on every pattern, when PCRE2 is
// there) and "std_over_ours" (goal >= 5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#ifdef ZEL_HAVE_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

#include "Util/Regexp.h"

namespace {

struct ScriptPattern {
    const char* ours;
    const char* pcre;  // the same in PCRE's syntax: our classes keep their case
};

const ScriptPattern kPatterns[] = {
    {"^>$", "^>$"},
    {"^<$", "^<$"},
    {"^<>$", "^<>$"},
    {"^ERR", "^ERR"},
    {"INVALIDCOMMAND", "INVALIDCOMMAND"},
    {"COMMANDNOTALLOWED", "COMMANDNOTALLOWED"},
    {"InvalidCommand", "InvalidCommand"},
    {"CLROCC", "CLROCC"},
    {"CLRNUMBERBUSY", "CLRNUMBERBUSY"},
    {"CLRNP", "CLRNP"},
    {"CLRDER", "CLRDER"},
    {"TIMEOUT", "TIMEOUT"},
    {"Timeout", "Timeout"},
    {"[a-z0-9]COM", "(?-i:[a-z0-9])COM"},
    {"COM[a-z0-9]", "COM(?-i:[a-z0-9])"},
    {"COM", "COM"},
    {"login:", "login:"},
    {"password:", "password:"},
    {"(Option#):", "(Option#):"},
    {"Connected", "Connected"},
    {"AccessDenied", "AccessDenied"},
};

std::string WithoutBlanks(const std::string& s)
{
    std::string out;
    for (const char c : s)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// What a PAD and a gateway answer, as the script's Read sees it.
const std::vector<std::string>& Lines()
{
    static const std::vector<std::string> lines = [] {
        const char* const raw[] = {
            "ATZ OK",
            "RING RING NO CARRIER",
            "X.25 PAD ready, network address 4711 0815, line 3 of 8",
            "SET 1:1, 2:0, 3:18, 4:2, 5:1, 6:5, 7:0, 8:0, 9:0, 10:0, 12:1",
            ">",
            "<>",
            "*",
            "clr occ",
            "CLR NP  cause 0D diagnostic 00",
            "CLR DTE 00 call cleared by remote DTE",
            "Invalid command",
            "ERR 12",
            "com",
            "COM 4711 0815 9600/ARQ/V42BIS",
            "Welcome to the Gatrix gateway; please identify yourself",
            "login:",
            "Password:",
            "(Option #):",
            "Access denied for this port",
            "connected to 4711",
            "Timeout waiting for call",
            "measurement device 7 status 0000 0000 0000 0000 0000 0000 ok",
        };
        std::vector<std::string> out;
        for (const char* l : raw)
            out.push_back(WithoutBlanks(l));
        return out;
    }();
    return lines;
}

constexpr int kRounds = 50;

template <typename F>
double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#ifdef ZEL_HAVE_PCRE2
struct Pcre2 {
    explicit Pcre2(const char* pattern)
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
        data = code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
    }
    ~Pcre2()
    {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
    Pcre2(const Pcre2&) = delete;
    Pcre2& operator=(const Pcre2&) = delete;
    bool Match(const std::string& s)
    {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data, nullptr) > 0;
    }
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
};
#endif

void BM_ScriptPattern(benchmark::State& state)
{
    const ScriptPattern& p = kPatterns[state.range(0)];
    const auto& lines = Lines();
    CRegExp ours(p.ours, 1);
    const std::regex stdRe(p.ours, std::regex::ECMAScript | std::regex::icase);
    if (!ours.CompiledOK()) {
        state.SkipWithError(("ours: " + ours.GetErrorString()).c_str());
        return;
    }
#ifdef ZEL_HAVE_PCRE2
    Pcre2 pcre(p.pcre);
    if (!pcre.code) {
        state.SkipWithError("pcre2 does not compile the pattern");
        return;
    }
#endif
    double oursTotal = 0, stdTotal = 0;
#ifdef ZEL_HAVE_PCRE2
    double pcreTotal = 0;
#endif
    for (auto _ : state) {
        int hits = 0, stdHits = 0;
        const double o = Seconds([&] {
            for (int r = 0; r < kRounds; ++r)
                for (const auto& l : lines)
                    hits += ours.Match(l.c_str());
        });
#ifdef ZEL_HAVE_PCRE2
        int pcreHits = 0;
        pcreTotal += Seconds([&] {
            for (int r = 0; r < kRounds; ++r)
                for (const auto& l : lines)
                    pcreHits += pcre.Match(l);
        });
        if (pcreHits != hits) {
            state.SkipWithError("ours and PCRE2 disagree");
            return;
        }
#endif
        stdTotal += Seconds([&] {
            std::cmatch m;
            for (int r = 0; r < kRounds; ++r)
                for (const auto& l : lines)
                    stdHits += std::regex_search(l.c_str(), m, stdRe);
        });
        if (stdHits != hits) {
            state.SkipWithError("ours and std::regex disagree");
            return;
        }
        benchmark::DoNotOptimize(hits);
        oursTotal += o;
        state.SetIterationTime(o);
    }
    state.SetLabel(p.ours);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds * lines.size()));
    if (oursTotal > 0) {
#ifdef ZEL_HAVE_PCRE2
        state.counters["pcre2_over_ours"] = pcreTotal / oursTotal;
#endif
        state.counters["std_over_ours"] = stdTotal / oursTotal;
    }
}

constexpr int kCount = sizeof kPatterns / sizeof *kPatterns;

}  // namespace

BENCHMARK(BM_ScriptPattern)->DenseRange(0, kCount - 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
