#pragma once
// The calling thread on one CPU (its first allowed one) while the object
// lives; threads it starts meanwhile inherit that. The affinity found is
// restored at the end.
#include <sched.h>

namespace testsupport {

class OnOneCpu {
public:
    OnOneCpu()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

    bool Ok() const { return ok_; }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

} // namespace testsupport
