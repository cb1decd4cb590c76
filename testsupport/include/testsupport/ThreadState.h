#pragma once
// What the threads of this process are doing, from /proc: lets a test wait
// until another thread has really blocked (in a wait, a lock, a poll) instead
// of sleeping and hoping it has.
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// The kernel's id of the calling thread.
inline pid_t ThisThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call that thread `tid` of this process sleeps in (SYS_poll,
// SYS_futex, ...), or -1 while it runs, is runnable or has ended.
inline long SleepingIn(pid_t tid)
{
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // "tid (comm) S ...": the state follows the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S')
        return -1;
    std::ifstream sys(dir + "/syscall");
    std::string nr;
    if (!(sys >> nr) || nr == "running")
        return -1;
    try {
        return std::stol(nr);
    } catch (...) {
        return -1;
    }
}

// Whether thread `tid` sleeps in a system call of any kind.
inline bool IsSleeping(pid_t tid)
{
    return SleepingIn(tid) >= 0;
}

// How often thread `tid` has gone to sleep so far (-1 when it has ended): a
// count that moved on tells that a sleeping thread woke up in between.
inline long TimesSlept(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "voluntary_ctxt_switches:") {
            status >> value;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    return value;
}

// The ids of this process's threads other than the caller.
inline std::vector<pid_t> OtherThreadIds()
{
    std::vector<pid_t> ids;
    const pid_t self = ThisThreadId();
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            pid_t id = static_cast<pid_t>(std::stol(e->d_name));
            if (id != self)
                ids.push_back(id);
        }
        closedir(d);
    }
    return ids;
}

} // namespace testsupport
