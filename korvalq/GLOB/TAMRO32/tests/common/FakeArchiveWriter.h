/*
 * Stands in for the archive in tests. Each call takes its result from the front of a queue that
 * the test fills beforehand; successful calls are recorded with their arguments, failed ones are
 * not. Sample calls and parameter sets have separate queues, so a test can fail one kind without
 * the other.
 */
#pragma once
// An archive writer that keeps what it is given and fails on request.
#include "Tamro32/buffer/PQArchiveWriter.h"

#include <deque>
#include <vector>

namespace tamrotest {

inline CPQUTCTimeStamp At(uint32_t h, uint32_t m, uint32_t s = 0)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, h, m, s, 0);
}

class FakeArchiveWriter : public tamro::IPQArchiveWriter {
public:
    struct SampleCall {
        bool queued;
        SChannelID id;
        std::vector<CVarnisSample> samples;
    };
    struct SetCall {
        bool queued;
        CPQUTCTimeStamp time;
    };

    EVarnisErrors AddSample(bool queued, const GUID&, const SChannelID& id, CVarnisSampleArray& samples) override
    {
        SampleCall call{queued, id, {}};
        // Copies the samples themselves, so the record does not depend on the caller's array after
        // the call.
        for (long n = 0; n < samples.GetSize(); ++n)
            call.samples.push_back(*samples[n]);
        EVarnisErrors rc = Next(sampleFailures);
        if (rc == VARNIS_OK)
            sampleCalls.push_back(std::move(call));
        else
            ++failedSampleCalls;
        return rc;
    }

    EVarnisErrors SetParameterSet(bool queued, const GUID&, const CPQUTCTimeStamp& time,
                                  const CVarnisParameterSet&) override
    {
        // A failed set leaves no trace except its return value; there is no counter as for
        // samples.
        EVarnisErrors rc = Next(setFailures);
        if (rc == VARNIS_OK)
            setCalls.push_back({queued, time});
        return rc;
    }

    // Results of the next calls; OK when none is left.
    std::deque<EVarnisErrors> sampleFailures;
    std::deque<EVarnisErrors> setFailures;
    std::vector<SampleCall> sampleCalls;
    std::vector<SetCall> setCalls;
    int failedSampleCalls = 0;

private:
    // Uses up one result per call. With one error queued, the first call fails and the second
    // returns VARNIS_OK.
    static EVarnisErrors Next(std::deque<EVarnisErrors>& q)
    {
        if (q.empty())
            return VARNIS_OK;
        EVarnisErrors rc = q.front();
        q.pop_front();
        return rc;
    }
};

} // namespace tamrotest
