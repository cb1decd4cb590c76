// Cost of a log call whose category is off, and of one that is written.
#include "Util/Log.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

static void BM_LogMsgLnMaskOff(benchmark::State& state)
{
    DisableTraceOutput();
    EnableLogOutput(4, nullptr); // log mask 4 without a file: mask 2 is off
    for (auto _ : state)
        LogMsgLn(2, "CJob::Do_Starting - Internal Error: %s", "Insufficient buffer space!");
    DisableLogOutput();
}
BENCHMARK(BM_LogMsgLnMaskOff);

static void BM_LogMsgLnAllOff(benchmark::State& state)
{
    DisableTraceOutput();
    DisableLogOutput();
    for (auto _ : state)
        LogMsgLn("CGlbMem::Alloc - GlobalAlloc failed.");
}
BENCHMARK(BM_LogMsgLnAllOff);

static void BM_LogMsgLnWritten(benchmark::State& state)
{
    char path[] = "/tmp/zelbench.XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    unlink(path);
    EnableLogOutput(1, path);
    for (auto _ : state)
        LogMsgLn(1, "CPort::Run - line %d", 42);
    DisableLogOutput();
    unlink(path);
}
BENCHMARK(BM_LogMsgLnWritten);
