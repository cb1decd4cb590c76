// devsim: a simulated device on a pty (default), a serial device or a TCP
// port on the loopback interface. Prints what it serves, then answers until
// it is interrupted. See Usage for the options.
#include "devsim/Device.h"
#include "devsim/PtyLink.h"
#include "devsim/Simulator.h"
#include "lineserve/LinkOptions.h"

#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <pthread.h>

namespace {

// Goes to stdout for --help and to stderr after a mistake. The defaults and ranges in it are typed
// by hand, so a change to the checks in Parse or to the defaults in Options has to be made here
// too.
const char* const kUsage =
    "usage: devsim [options]\n"
    "A simulated recorder that answers its ASCII objects on a line.\n"
    "\n"
    "Line (one of):\n"
    "  --pty               a new pseudo-terminal; its path is printed (default)\n"
    "  --device PATH       a serial device, raw, 8 data bits, no parity, 1 stop bit\n"
    "  --baud B            its speed (default 9600)\n"
    "  --tcp PORT          TCP on 127.0.0.1 (0: any free port)\n"
    "  --link PATH         with a pty: a symbolic link PATH to it, a stable port name;\n"
    "                      removed at exit (an existing file that is no link is kept)\n"
    "Device:\n"
    "  --address N         its address (default 1)\n"
    "  --files DIR         first parameter files: DIR/device.ini (kind 1), DIR/comm.ini (kind 2)\n"
    "  --block-size N      block size of the files it sends, 255..1024 (default 512)\n"
    "  --restart-ms MS     silence after a restart (default 2000)\n"
    "  --record-ms MS      interval of a running recording's values (default 1000; 0: none)\n"
    "  --capacity N        values its memory holds (default 100000)\n"
    "Misbehaviour:\n"
    "  --busy              answers every request busy\n"
    "  --silent            answers nothing\n"
    "  --delay MS          answers every request MS late (reads nothing meanwhile)\n"
    "  --delay-growth MS   each next answer MS later than the one before (with --delay)\n"
    "  --noise             sends stray bytes (an STX and a control byte) before every answer\n"
    "  --wrong-answers N   answers the first N requests with an object of another type\n"
    "  --fault NAME        other-address, short-block=N, wrong-type, other-kind,\n"
    "                      no-end-ack or wrong-total (may be repeated)\n"
    "  --answer T=OBJECT   answers every request of type T (its first character) with\n"
    "                      OBJECT as written: type, sub-type, four length digits and\n"
    "                      that many characters, e.g. L=e00000 (may be repeated)\n"
    "  --help              this text\n";

// Shared by LineProblem and Parse, so that a missing value reads the same for line options and
// device options.
const char* const kNoValue = "an option without its value, or an unknown option";

// Returns 2 as the exit code for a bad command line; main returns 1 when the files or the line
// fail.
int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "devsim: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// What the command line asks for, before anything is started. The numbers are unsigned long
// because WholeNumber reads into that type; Configure and Start convert them to the types the
// device and the line take.
struct Options {
    unsigned long address = 1;
    lineserve::LinkOptions line;
    std::string files;
    unsigned long blockSize = devsim::DeviceModel::kDefaultBlockSize;
    unsigned long restartMs = devsim::DeviceModel::kDefaultRestartMs;
    unsigned long recordMs = devsim::DeviceModel::kDefaultRecordMs;
    unsigned long capacity = devsim::DeviceModel::kDefaultCapacity;
    devsim::Faults faults;
    std::map<char, std::string> answers;
    unsigned long delayMs = 0;
    unsigned long delayGrowthMs = 0;
    unsigned long wrongAnswers = 0;
    bool noise = false;
    bool busy = false;
    bool silent = false;
    bool help = false;
};

// Adds one fault to those already set, so repeated --fault options add up; false when the name is
// unknown or its number is bad.
bool Fault(const std::string& name, devsim::Faults& faults)
{
    // Used by short-block only: its prefix is 12 characters long, so "short-block=100" reads "100"
    // from there. A number of 1000 or more matches no other name either and ends in the false
    // below.
    unsigned long n = 0;
    if (name == "other-address")
        faults.otherAddress = true;
    else if (name.rfind("short-block=", 0) == 0 && lineserve::WholeNumber(name.c_str() + 12, n) && n < 1000)
        faults.shortBlock = static_cast<int>(n);
    else if (name == "wrong-type")
        faults.wrongBlockType = true;
    else if (name == "other-kind")
        faults.otherKind = true;
    else if (name == "no-end-ack")
        faults.noEndAck = true;
    else if (name == "wrong-total")
        faults.wrongTotal = true;
    else
        return false;
    return true;
}

// "T=OBJECT" into `answers`; false when it is not of that form.
bool TypeAnswer(const std::string& value, std::map<char, std::string>& answers)
{
    // The size is checked first, so both characters exist when they are read. The type must be a
    // printable character other than a blank. In "L=e00000" the type is L and the object is
    // "e00000": type e, sub-type 0, and the digits 0000 for no data.
    if (value.size() < 2 || value[1] != '=' || value[0] <= ' ' || value[0] > '~' ||
        !devsim::IsWholeObject(std::string_view(value).substr(2)))
        return false;
    // A later answer for the same type replaces the earlier one.
    answers[value[0]] = value.substr(2);
    return true;
}

// A line option's problem; nullptr when it is good or no line option.
const char* LineProblem(lineserve::LinkArg read)
{
    switch (read) {
    case lineserve::LinkArg::NoValue:
        return kNoValue;
    case lineserve::LinkArg::BadBaud:
        return "unknown option or bad number";
    case lineserve::LinkArg::BadPort:
        return "bad TCP port";
    // Covers both a line option that was read well and an argument that is none; Parse tells these
    // apart by LinkArg::Other.
    default:
        return nullptr;
    }
}

// Reads the options; nullptr when they are good, else what is wrong.
const char* Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        // Line options are tried first; only an argument that comes back as Other goes on to the
        // device options below.
        const lineserve::LinkArg read =
            lineserve::ReadLinkOption(argc, argv, i, o.line, {.lenient = false, .ptyLink = true});
        if (read != lineserve::LinkArg::Other) {
            if (const char* problem = LineProblem(read))
                return problem;
            continue;
        }
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Steps over the value only when it was a good number. With "--address 7" i then stands on
        // "7" and the loop moves on to the next option. A missing or bad value gives false, so the
        // long condition below falls through to its error.
        auto number = [&](unsigned long& out) { return value && lineserve::WholeNumber(value, out) && (++i, true); };
        // The options without a value come before the test for a missing one, since any of them
        // may be the last argument. An unknown option in last place is caught by that test too,
        // which is why kNoValue names both mistakes.
        if (arg == "--help")
            o.help = true;
        else if (arg == "--busy")
            o.busy = true;
        else if (arg == "--silent")
            o.silent = true;
        else if (arg == "--noise")
            o.noise = true;
        else if (!value)
            return kNoValue;
        else if (arg == "--files")
            o.files = argv[++i];
        else if (arg == "--fault") {
            if (!Fault(argv[++i], o.faults))
                return "unknown fault";
        } else if (arg == "--answer") {
            if (!TypeAnswer(argv[++i], o.answers))
                return "--answer takes T=OBJECT, an object whose length digits count its data";
        } else if (!((arg == "--address" && number(o.address)) || (arg == "--block-size" && number(o.blockSize)) ||
                     (arg == "--restart-ms" && number(o.restartMs)) || (arg == "--record-ms" && number(o.recordMs)) ||
                     (arg == "--capacity" && number(o.capacity)) || (arg == "--delay" && number(o.delayMs)) ||
                     (arg == "--delay-growth" && number(o.delayGrowthMs)) ||
                     (arg == "--wrong-answers" && number(o.wrongAnswers))))
            return "unknown option or bad number";
    }
    // The ranges are checked after the loop, so they apply to the last value when an option is
    // repeated.
    if (o.delayMs > 600000 || o.delayGrowthMs > 600000)
        return "the delay and its growth are at most 600000 ms";
    if (o.wrongAnswers > 1000000)
        return "at most 1000000 wrong answers";
    // The address becomes a uint8_t in main, where 256 would turn into 0.
    if (o.address > 255)
        return "the address is 0..255";
    if (o.blockSize < 255 || o.blockSize > 1024)
        return "the block size is 255..1024";
    // Can only be judged once all arguments are read, as --link may stand before or after the
    // option that picks another line.
    if (lineserve::LinkWithoutPty(o.line))
        return "--link names a pty only";
    return nullptr;
}

// Kinds 1 and 2 from `dir`; false (with a message) when one cannot be read.
bool LoadFiles(const std::string& dir, devsim::DeviceModel& model)
{
    // Passing an error_code makes the filesystem calls report failure in their result instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        std::fprintf(stderr, "devsim: %s: no directory\n", dir.c_str());
        return false;
    }
    const std::pair<int, const char*> files[] = {{devsim::kDeviceParameters, "device.ini"},
                                                 {devsim::kCommParameters, "comm.ini"}};
    for (const auto& [kind, name] : files) {
        std::string path = dir + "/" + name;
        // Either file may be absent; the model then keeps what it has for that kind.
        if (!std::filesystem::exists(path, error))
            continue;
        std::ifstream in(path, std::ios::binary);
        // Opening alone is not enough: on Linux a stream can open a directory and fails only when
        // it reads.
        if (!in || !std::filesystem::is_regular_file(path, error)) {
            std::fprintf(stderr, "devsim: %s: cannot be read\n", path.c_str());
            return false;
        }
        // The file is taken whole and in binary, so its line ends reach the model unchanged.
        std::ostringstream text;
        text << in.rdbuf();
        // Seven digits announce a file's length.
        if (text.str().size() > 9999999) {
            std::fprintf(stderr, "devsim: %s: longer than 9999999 bytes\n", path.c_str());
            return false;
        }
        model.SetFile(kind, text.str());
    }
    return true;
}

// Hands the options to the device and its model. main calls it before the simulator starts, so the
// first request already meets the full set.
void Configure(const Options& o, devsim::Device& dev)
{
    // -1 stands for every request, 0 for none; SetDelay below takes its count the same way.
    dev.SetBusy(o.busy ? -1 : 0);
    dev.SetSilent(o.silent);
    // Without --delay the count is 0, so a growth given alone delays nothing.
    dev.SetDelay(static_cast<uint32_t>(o.delayMs), o.delayMs ? -1 : 0, static_cast<uint32_t>(o.delayGrowthMs));
    dev.SetNoise(o.noise);
    dev.SetWrongAnswers(static_cast<int>(o.wrongAnswers));
    for (const auto& [type, object] : o.answers)
        dev.SetTypeAnswer(type, object);
    devsim::DeviceModel& model = dev.Model();
    model.SetBlockSize(static_cast<uint16_t>(o.blockSize));
    model.SetRestartMs(static_cast<uint32_t>(o.restartMs));
    model.SetRecordMs(static_cast<uint32_t>(o.recordMs));
    model.SetCapacity(o.capacity);
    model.SetFaults(o.faults);
}

// Starts the line and prints what it serves; 0 or an errno value.
int Start(const Options& o, devsim::Simulator& sim, devsim::PtyLink& link)
{
    // TCP goes before a device, and a pty is used when neither is given. Port 0 is a valid request
    // for any free port, so a negative number has to mean that no TCP was asked for.
    if (o.line.tcp >= 0) {
        // Receives the port really in use; with --tcp 0 the printed line is the only place where
        // the user learns it.
        uint16_t bound = 0;
        int rc = sim.StartTcp(static_cast<uint16_t>(o.line.tcp), bound);
        if (rc == 0)
            std::printf("TCP 127.0.0.1:%u\n", bound);
        return rc;
    }
    if (!o.line.device.empty()) {
        int rc = sim.StartDevice(o.line.device, static_cast<uint32_t>(o.line.baud));
        if (rc == 0)
            std::printf("DEVICE %s\n", o.line.device.c_str());
        return rc;
    }
    std::string path;
    int rc = sim.StartPty(path);
    // The link can be made only now, as the pty's path is not known before. If that fails, its
    // error is returned and neither line is printed, so a printed PTY line means that the link is
    // there too.
    if (rc == 0 && !o.line.link.empty())
        rc = link.Make(o.line.link, path);
    if (rc == 0)
        std::printf("PTY %s\n", path.c_str());
    if (rc == 0 && !o.line.link.empty())
        std::printf("LINK %s\n", o.line.link.c_str());
    return rc;
}

std::string UtcText(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // The format gives 19 characters for a four-digit year, plus the closing zero.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// What the device was told: logons, clock, recording, parameter file.
void PrintSession(devsim::Device& dev)
{
    devsim::DeviceModel& model = dev.Model();
    std::printf("logons %d, logoffs %d\n", dev.Logons(), dev.Logoffs());
    // These three values are empty until the device was told them, so a missing line means that no
    // client set it.
    if (auto set = model.LastClockSet())
        std::printf("clock set to %s UTC\n", UtcText(*set).c_str());
    if (auto start = model.RecordingStart())
        std::printf("recording from %s UTC\n", UtcText(*start).c_str());
    if (auto minutes = model.RecordingMinutes())
        std::printf("recording for %u minutes\n", *minutes);
    std::printf("parameter file %zu bytes\n", model.File(devsim::kDeviceParameters).size());
}

} // namespace

// Reads the options, sets up the device and its files, starts the line, then sleeps until SIGINT
// or SIGTERM; the requests are answered by the simulator's thread meanwhile. After the stop it
// prints what the device saw and returns 0.
int main(int argc, char** argv)
{
    Options o;
    if (const char* problem = Parse(argc, argv, o))
        return Usage(problem);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The signals that end the program are taken by sigwait only (the
    // simulator's thread inherits the mask).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before Start, as a thread takes over the mask of the one that creates it. A signal
    // that arrives while the line is being set up stays pending and ends the program at sigwait,
    // so the summary is still printed.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    devsim::Device dev(static_cast<uint8_t>(o.address));
    Configure(o, dev);
    // Done before the line opens, so no client can ask for a parameter file that is not loaded
    // yet.
    if (!o.files.empty() && !LoadFiles(o.files, dev.Model()))
        return 1;
    // Locals are destroyed in reverse order: link first, then the simulator, and the device last,
    // since the simulator works on it.
    devsim::Simulator sim(dev);
    devsim::PtyLink link;
    if (int rc = Start(o, sim, link)) {
        std::fprintf(stderr, "devsim: %s\n", std::strerror(rc));
        return 1;
    }
    // stdout is buffered in full when it goes to a pipe; without the flush a program that waits
    // for the port's name would get nothing while main sleeps in sigwait.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Stopped before the summary, so that the counts are not read while requests are still being
    // answered.
    sim.Stop();
    PrintSession(dev);
    std::printf("requests %llu, answers %llu, unknown %llu, rejected %llu\n",
                static_cast<unsigned long long>(dev.Requests()), static_cast<unsigned long long>(dev.Answers()),
                static_cast<unsigned long long>(dev.Unknown()), static_cast<unsigned long long>(sim.Rejected()));
    return 0;
}
