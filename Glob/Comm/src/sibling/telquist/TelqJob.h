#pragma once
// A job of a Telquist connection. A request whose option word carries
// kOptSingleTry goes out once: a failed reply, a repeat asked for by the
// device or a time-out ends the job at once, so that the connection decides
// what goes out next (a request that moves the device on must not be sent
// twice).
#include "Comm/Job.h"

class CTelqJob : public CJob {
public:
    using CJob::CJob;

protected:
    void Do_Starting(CStackCS& jobLock) override;
    // A single try's repeat is the connection's to ask for (NAK).
    bool OwesUnansweredTries() override;
};
