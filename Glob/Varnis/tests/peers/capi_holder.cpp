// A host of the C interface driven line by line, for tests of a writer
// that holds its channel files while other programs use the archive.
//   capi_holder <project> [per-write]
// Commands on standard input, each answered with one line:
//   lock                      "lock <result>" (notifications as below)
//   direct <c> <first> <n> [p] IVRDBMAddSample: n values of channel c (of
//                             point p, 0 when not given) from second
//                             <first>; "direct <result>"
//   queue <c> <first> <n>     the same through IVRDBWAddSample; "queue <result>"
//   flood <c> <first> [how]   queues (how "direct": adds) one value of
//                             channel c after another from second <first>
//                             on, without a pause, until "stop"; "flood 0"
//                             once the first is in
//   stop                      "stop <n> <result>": n values queued, the first
//                             failed result (0: none)
//   unlock                    "unlock <result>", once every queued item is written
//   end                       ends the program
// Each notification of the host is a line "note <result> <code>". With
// "per-write" no channel files are kept open between batches.
#include "common/CApiHolder.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace varnistest;

// One line as one write: lines of the working thread and of the main
// thread never mix.
void Say(const std::string& line)
{
    const std::string out = line + "\n";
    (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

void Notify(void*, uint32_t, uint32_t result, int32_t code)
{
    Say("note " + std::to_string(result) + " " + std::to_string(code));
}

void Fill(CVarnisSampleArray& samples, uint32_t first, uint32_t count)
{
    std::vector<float> values;
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(static_cast<float>(first + i));
    samples.Add(new CVarnisSample(HolderTime(first), CPQMSecTimeSpan(1, 0), static_cast<long>(count),
                                  values.data()));
}

uint32_t Add(VRDBInstance archive, const std::string& how, int p, int c, uint32_t first, uint32_t count)
{
    const GUID point = HolderPoint(p);
    const SChannelID channel = HolderChannel(c);
    CVarnisSampleArray samples;
    Fill(samples, first, count);
    return how == "direct" ? IVRDBMAddSample(archive, &point, &channel, &samples)
                           : IVRDBWAddSample(archive, &point, &channel, &samples);
}

// Queues values of one channel without a pause until stopped.
class Flood {
public:
    ~Flood() { Stop(); }
    void Start(VRDBInstance archive, const std::string& how, int c, uint32_t first)
    {
        m_bRun = true;
        m_Thread = std::thread([this, archive, how, c, first] {
            for (uint32_t n = 0; m_bRun; ++n) {
                const uint32_t rc = Add(archive, how, 0, c, first + n, 1);
                if (rc != 0 && m_nFailure == 0)
                    m_nFailure = rc;
                m_nQueued = n + 1;
            }
        });
        while (m_nQueued == 0)
            std::this_thread::yield();
    }
    std::string Stop()
    {
        if (!m_Thread.joinable())
            return "0 0";
        m_bRun = false;
        m_Thread.join();
        return std::to_string(m_nQueued.load()) + " " + std::to_string(m_nFailure.load());
    }

private:
    std::thread m_Thread;
    std::atomic<bool> m_bRun{false};
    std::atomic<uint32_t> m_nQueued{0};
    std::atomic<uint32_t> m_nFailure{0};
};

int Run(const char* project, bool perWrite)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    if (IVRDBWInitInstance(archive, project) != 0)
        return 1;
    if (perWrite)
        GetVarnisApp().m_nMaxOpenChannelFiles = 0;
    Flood flood;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "lock") {
            Say("lock " + std::to_string(IVRDBWSetArchiveLock(archive, 1, &Notify, nullptr, 1)));
        } else if (cmd == "unlock") {
            Say("unlock " + std::to_string(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0)));
        } else if (cmd == "direct" || cmd == "queue") {
            int c = 0, p = 0;
            uint32_t first = 0, count = 0;
            in >> c >> first >> count >> p;
            Say(cmd + " " + std::to_string(Add(archive, cmd, p, c, first, count)));
        } else if (cmd == "flood") {
            int c = 0;
            uint32_t first = 0;
            std::string how = "queue";
            in >> c >> first >> how;
            flood.Start(archive, how, c, first);
            Say("flood 0");
        } else if (cmd == "stop") {
            Say("stop " + flood.Stop());
        } else if (cmd == "end") {
            break;
        } else {
            Say("error " + line);
        }
    }
    flood.Stop();
    IVRDBWDestroyInstance(archive);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool perWrite = argc == 3 && std::string(argv[2]) == "per-write";
    if (argc != 2 && !perWrite) {
        std::cerr << "usage: capi_holder <project> [per-write]\n";
        return 2;
    }
    return Run(argv[1], perWrite);
}
