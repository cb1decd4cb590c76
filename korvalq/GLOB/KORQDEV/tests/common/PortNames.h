#pragma once
// The program's list of serial port names as COM1, COM2, COM3, COM4 for a
// test: machine settings of its own in which no COMn is there and no other
// serial device; the list is made again when the object goes.
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

namespace kortest {

class ScopedPortNames {
public:
    ScopedPortNames();
    ~ScopedPortNames();
    ScopedPortNames(const ScopedPortNames&) = delete;
    ScopedPortNames& operator=(const ScopedPortNames&) = delete;

private:
    testsupport::TempDir settings_;
    testsupport::ScopedEnv env_;
};

} // namespace kortest
