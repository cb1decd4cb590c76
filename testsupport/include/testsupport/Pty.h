#pragma once
// A pseudo-terminal pair for tests of serial lines: the slave's path plays
// the device, the master the far end of the wire.
#include <gtest/gtest.h>

#include <pty.h>
#include <string>
#include <unistd.h>

namespace testsupport {

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty()
    {
        char name[256];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~Pty()
    {
        close(master);
        close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

} // namespace testsupport
