#pragma once
// Puts back what a test changes of the library's surroundings (TZ, TZDIR,
// TZPATH, the path of the local time link) and starts the library again
// with them, so the next test finds it as the process began.
#include <ctime>

#include "lib/LibState.h"
#include "testsupport/Env.h"
#include "zonaril/Zone.h"

namespace zonaril::test {

class LibEnv {
private:
    // Members go in reverse order: the variables first, then the restart.
    struct Restart {
        Restart() = default;
        Restart(const Restart&) = delete;
        Restart& operator=(const Restart&) = delete;
        ~Restart()
        {
            tzset();
            zonaril::SetLocalTimeLinkPath(nullptr);
            tzd_finalize();
            tzd_init();
        }
    };

    Restart restart_;
    testsupport::ScopedEnv tz_{"TZ"};
    testsupport::ScopedEnv tzdir_{"TZDIR"};
    testsupport::ScopedEnv tzpath_{"TZPATH"};
};

} // namespace zonaril::test
