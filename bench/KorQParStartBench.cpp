// KorQPar started as a process until its main window is shown and the event
// loop is idle (offscreen), beside a separate minimal Qt Widgets program
// (MinimalQtWindow, Qt Widgets alone) showing one window, both spawned the
// same way in turns (ratio ours over the minimal one, goal at most 2); and a
// sample document opened in the running program (new device, import, mode
// switch, repaint) beside KorDevice::Import of the same file alone (goal at
// most 1.5). KorQPar's start runs this file's own binary in a child mode.
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/KorvalQDoc.h"
#include "KorQPar/KorvalQView.h"
#include "KorQPar/MainFrame.h"

#include "KorQDev/device/KorQDevCollection.h"
#include "platform/sys/Module.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kSample = std::string(KORQPAR_SOURCE_DIR) + "/samples/Messplatz.kqd";

std::string SelfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Runs a program; its time from spawn to exit in seconds, 0 when it could
// not be started or did not exit with 0.
double TimedProgram(const std::string& path, std::initializer_list<const char*> args)
{
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int ChildMain(int argc, char** argv, const std::string& mode)
{
    QApplication qapp(argc, argv);
    // Quits once the events of the start (show, layout, paint) are done.
    QTimer::singleShot(0, &qapp, &QApplication::quit);
    if (mode != "korqpar")
        return 2;
    korqpar::KorvalQApp app;
    korqpar::StartOptions options;
    options.programPath = sys::ModuleDirOf(reinterpret_cast<const void*>(&ChildMain)) + "/KorQPar";
    if (!app.InitInstance(options))
        return 1;
    const int result = qapp.exec();
    app.ExitInstance();
    return result;
}

void BM_StartToIdle(benchmark::State& state)
{
    const std::string self = SelfPath();
    double ours = 0, minimal = 0;
    for (auto _ : state) {
        const double o = TimedProgram(self, {"--child", "korqpar"});
        const double m = TimedProgram(MINIMAL_QT_WINDOW, {});
        if (o <= 0 || m <= 0) {
            state.SkipWithError("a program did not start or failed");
            return;
        }
        state.SetIterationTime(o);
        ours += o;
        minimal += m;
    }
    state.counters["minimal_ms"] = benchmark::Counter(minimal * 1000 / double(state.iterations()));
    state.counters["ours_over_minimal"] = benchmark::Counter(minimal > 0 ? ours / minimal : 0);
}
BENCHMARK(BM_StartToIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

template <typename F>
double Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenSample(benchmark::State& state)
{
    korqpar::KorvalQApp app;
    korqpar::StartOptions options;
    options.programPath = sys::ModuleDirOf(reinterpret_cast<const void*>(&ChildMain)) + "/KorQPar";
    options.releaseCommAtExit = false;
    if (!app.InitInstance(options)) {
        state.SkipWithError("start failed");
        return;
    }
    const uint32_t id = app.Collection()->CreateDevice("", 0);
    auto* device = dynamic_cast<KorDevice*>(app.Collection()->GetDevice(id));
    double ours = 0, import = 0;
    for (auto _ : state) {
        const double o = Timed([&] {
            app.Document()->OnOpenDocument(kSample);
            app.Frame()->View()->repaint();
        });
        const double i = Timed([&] { device->Import(kSample); });
        state.SetIterationTime(o);
        ours += o;
        import += i;
    }
    app.Collection()->DestroyDevice(id);
    state.counters["import_ms"] = benchmark::Counter(import * 1000 / double(state.iterations()));
    state.counters["ours_over_import"] = benchmark::Counter(import > 0 ? ours / import : 0);
}
BENCHMARK(BM_OpenSample)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The recent-file list goes to a settings directory of the run.
    char settings[] = "/tmp/korqpar-bench.XXXXXX";
    const bool made = !getenv("KORQPAR_BENCH_CHILD") && mkdtemp(settings);
    if (made) {
        setenv("KORQPAR_BENCH_CHILD", "1", 1);
        setenv("XDG_CONFIG_HOME", settings, 1);
    }
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv, argv[2]);
    QApplication qapp(argc, argv); // for the open benchmark
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (made) {
        std::error_code ec;
        std::filesystem::remove_all(settings, ec);
    }
    return 0;
}
