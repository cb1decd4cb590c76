// A second process that holds a lock file (LockFile.h), standing in for a
// server that shows it runs by its lock.
//   lock_peer <path> <delay ms> <hold ms> [<pid file>]
// Writes its process id to the pid file (when given), waits the delay, takes
// the lock on <path>, holds it for the hold time and ends. Exit 1 when the
// lock cannot be taken, 2 on bad arguments.
#include "platform/sys/LockFile.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (argc > 4) {
        std::ofstream pidFile(argv[4], std::ios::trunc);
        pidFile << ::getpid() << std::endl;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    sys::LockFile lock(argv[1]);
    if (!lock.Held())
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
    return 0;
}
