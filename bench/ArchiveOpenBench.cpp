// Opening an archive of 10 sub-archives with the same 50 measuring points in
// each (a configuration file and two channels per measuring point and
// sub-archive): binding the archive object to its project file, which reads
// the project and scans the sub-archive folders, then building every
// measuring-point connector's measuring points (their configuration files)
// and channels (their samples files), each scan under the read locks.
// Beside it the same files read plainly: the project file, a listing of
// every folder and every configuration and samples file read whole.
// "raw_over_ours" is the plain time over ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include "Varnis/GUID.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/samples/VarnisSample.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Fills a temporary archive through the library itself, then times two ways of going through its
// files, one right after the other in the same iteration, so that a busy machine weighs on both.
// The project file has to exist before an archive object is bound to it, and the measuring points
// are then added folder by folder. The two passes share nothing but the fixture's paths. Both
// return a count, which gives the timer a result to hold on to.
constexpr int kFolders = 10;
constexpr int kPoints = 50;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

std::string FolderName(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "PQArch%02d", n);
    return name;
}

// The archive on disk, made once and removed at the end.
class Fixture {
public:
    Fixture()
    {
        const char* base = std::getenv("ARCHIVE_BENCH_DIR");
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // string that ends in them.
        std::string templ = std::string(base ? base : "/tmp") + "/archivebench.XXXXXX";
        Check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
        m_Path = templ;
        std::string xml = "<CVarnisArchive Version=\"1\" Name=\"Bench\" RoundTripArchive=\"true\">\n";
        // The last sub-archive, number 10, is the active one. The paths are relative to the
        // project's folder and must name the same folders that Fill gets below.
        for (int n = 1; n <= kFolders; ++n)
            xml += "  <Archive Version=\"2\" Path=\".\\" + FolderName(n) + "\" Number=\"" + std::to_string(n) +
                   "\" Active=\"" + (n == kFolders ? "TRUE" : "FALSE") + "\"/>\n";
        xml += "</CVarnisArchive>\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Init reads it.
        std::ofstream(Project()) << xml;
        std::vector<GUID> guids;
        for (int p = 0; p < kPoints; ++p)
            guids.push_back(CreateGUID());
        CVarnisArchive archive;
        Check(archive.Init(Project()) == VARNIS_OK, "init");
        for (int n = 1; n <= kFolders; ++n)
            for (const GUID& g : guids)
                Fill(archive, m_Path + "/" + FolderName(n), g, n);
    }
    ~Fixture() { std::filesystem::remove_all(m_Path); }
    std::string Project() const { return m_Path + "/Bench.PQArch"; }
    const std::string& Path() const { return m_Path; }

private:
    static void Fill(CVarnisArchive& archive, const std::string& folder, const GUID& g, int n)
    {
        CVarnisMeasuringPoint* mp = archive.CreateMeasuringPoint(g, folder);
        CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
        set.SetParameter("MeasuringPointName", "Point " + GUIDToString(g));
        // The sub-archive number serves as the day of January, so kFolders cannot exceed 31. A
        // sample of 144 values 600 s apart covers 86400 s, one whole day: folder 3 holds 3 January
        // and folder 4 continues where it ends.
        const CPQUTCTimeStamp start = CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, uint32_t(n), 0, 0, 0, 0);
        mp->InsertParameterSet(set, start);
        Check(mp->Save() == VARNIS_OK, "save");
        for (ECharacteristicType type : {CT_Voltage, CT_Frequency}) {
            CVarnisChannel c;
            Check(c.Create(folder, g, SChannelID(type, PH_L1N, MVT_Mean), "", 0, 0, 0, 0) == 0, "create");
            const std::vector<float> v(144, 230.0f);
            Check(CVarnisSample(start, CPQMSecTimeSpan(600, 0), 144, v.data()).Save(c) == 0, "sample");
            Check(c.Close() == 0, "close");
        }
    }

    std::string m_Path;
};

// Returns the number of bytes read; a file that cannot be opened counts as 0 instead of stopping
// the run.
size_t ReadWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    char buf[8192];
    size_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        total += size_t(n);
    ::close(fd);
    return total;
}

std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

size_t OpenOurs(const Fixture& f)
{
    // A new object per call, so no pass finds lists built by the one before. Its destruction falls
    // within the measured time too.
    CVarnisArchive archive;
    Check(archive.Init(f.Project()) == VARNIS_OK, "init");
    size_t points = 0;
    for (const auto& c : archive.GetArrayOfMeasuringPointConnectors()) {
        points += c->GetArrayMeasuringPoints().size();
        c->GetArrayChannels();
    }
    // The same 50 GUIDs occur in all 10 folders, so the connectors together must yield 500
    // measuring points; a scan that missed some would otherwise look fast.
    Check(points == size_t(kFolders) * kPoints, "points");
    return points;
}

size_t OpenPlain(const Fixture& f)
{
    size_t bytes = ReadWhole(f.Project());
    for (int n = 1; n <= kFolders; ++n) {
        const std::string folder = f.Path() + "/" + FolderName(n);
        for (const std::string& point : List(folder))
            for (const std::string& file : List(folder + "/" + point))
                if (file == "ConfData.Inf" || file.ends_with(".Sam"))
                    bytes += ReadWhole(folder + "/" + point + "/" + file);
    }
    return bytes;
}

template <typename F>
double Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    // Using the result keeps the compiler from dropping the work being timed.
    benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenArchive(benchmark::State& state)
{
    const Fixture fixture;
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const double o = Timed([&] { return OpenOurs(fixture); });
        const double p = Timed([&] { return OpenPlain(fixture); });
        // Reports our time alone, so the plain pass does not count towards the 2 seconds of
        // MinTime.
        state.SetIterationTime(o);
        ours += o;
        plain += p;
    }
    state.counters["plain_ms"] = benchmark::Counter(plain * 1000 / double(state.iterations()));
    // A ratio of the summed times, not a mean of ratios: 0.03 s plain over 0.06 s ours gives 0.5.
    state.counters["raw_over_ours"] = benchmark::Counter(ours > 0 ? plain / ours : 0);
}
BENCHMARK(BM_OpenArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
