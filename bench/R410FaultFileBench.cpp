// An R410 fault file of 20 MiB of packed 12-bit samples read and decoded by
// ReadFault beside a plain read of the same file into memory.
#include "Comm/TelqR410Connection.h"
#include "sibsim/R410Fault.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using benchkit::Seconds;

// A temporary folder holding the file; removed at the end.
struct FaultFile {
    // size stays 0 until the file is completely written, and that is how the benchmark tells
    // whether it can run.
    std::string dir, path;
    size_t size = 0;

    FaultFile()
    {
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp replaces the X characters
        // in place, so tmpl holds the real folder name afterwards.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/r410bench.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        // Set before the write, so that the destructor also removes a file that was only partly
        // written.
        path = dir + "/P2-0101.DAT";
        sibsim::R410Fault f;
        f.rate = 4000;
        // Rounded down to whole groups of 6 bytes, each holding four 12-bit samples: 20971518
        // bytes.
        std::string data((20u << 20) / 6 * 6, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 131 + 7) % 251);
        f.data = {std::move(data)};
        // 660 bytes precede the samples in the file. The sample size is read from f.data, since
        // `data` has been moved from.
        if (sibsim::WriteFaultFile(path, true, {{1, f}}, 1))
            size = 532 + 128 + f.data[0].size();
    }
    ~FaultFile()
    {
        // The file goes first, because rmdir removes only an empty folder.
        if (!path.empty())
            ::unlink(path.c_str());
        if (!dir.empty())
            ::rmdir(dir.c_str());
    }
};

bool PlainRead(const std::string& path, std::vector<char>& buf)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    // read may deliver less than asked for, so each call continues behind the last byte. With the
    // buffer full it is asked for 0 bytes, returns 0 and ends the loop; a short file or an error
    // leaves got too small.
    for (ssize_t n; (n = ::read(fd, buf.data() + got, buf.size() - got)) > 0;)
        got += static_cast<size_t>(n);
    ::close(fd);
    return got == buf.size();
}

void BM_ReadFault20MiB(benchmark::State& state)
{
    FaultFile file;
    if (file.size == 0) {
        state.SkipWithError("no file");
        return;
    }
    std::vector<char> buf(file.size);
    double decode = 0, plain = 0;
    bool ok = true;
    for (auto _ : state) {
        decode += Seconds([&] {
            // The record is built and destroyed within the timed part, so its memory management
            // counts towards ReadFault.
            CR4xyDAUData rec;
            ok = ok && CTelqR410Connection::ReadFault(0, file.path.c_str(), 1, 1, &rec, 0xFFFFFFFF, true) == 0 &&
                 rec.GetNrSegments() == 4;
        });
        plain += Seconds([&] { ok = ok && PlainRead(file.path, buf); });
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
    }
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(file.size) / 1e6;
    state.counters["readfault_MBps"] = mb / decode;
    state.counters["plain_MBps"] = mb / plain;
    // Less the 660 leading bytes, every 6 bytes give 4 samples: 13981012 per iteration.
    state.counters["samples_per_s"] = static_cast<double>(state.iterations()) * static_cast<double>(file.size - 660) /
                                      6 * 4 / decode;
    state.counters["readfault_over_plain"] = decode / plain;
}
BENCHMARK(BM_ReadFault20MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
