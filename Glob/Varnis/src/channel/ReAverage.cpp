// Re-averaging samples onto a common, longer averaging time.
#include "Varnis/PQMessageBox.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"
#include "Varnis/texts/VarnisTextManager.h"
#include "texts/MessageInserts.h"
#include "texts/VarnisResources.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kUnusableMeantime = 124;

uint64_t Milliseconds(const CPQUTCTimeStamp& t)
{
    // Widened to 64 bits before the multiplication, since seconds since 1970 times 1000 do not fit
    // in 32 bits.
    return uint64_t{t.GetSecondsSince1970()} * 1000 + t.GetMilliseconds();
}

uint64_t Milliseconds(const CPQMSecTimeSpan& s)
{
    return uint64_t{s.GetDWTime()} * 1000 + s.GetWMilliseconds();
}

CPQMSecTimeSpan Span(uint64_t ms)
{
    return CPQMSecTimeSpan(static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000));
}

bool IsUsable(const CVarnisSample* s)
{
    return s && s->GetNrOfValues() > 0;
}

void Drop(CVarnisSampleArray& samples, long i)
{
    // The array's samples are owned through plain pointers, so the object is deleted before its
    // slot goes. Later samples move down by one, which is why callers keep their index after a
    // drop.
    delete samples[i];
    samples.RemoveAt(i);
}

void ShowUnusable(const SChannelID& id, uint64_t interval, uint64_t target)
{
    using varnis::MessageInsert;
    const std::vector<MessageInsert> inserts = {
        MessageInsert(CVarnisTextManager::GetText(id)),
        MessageInsert(static_cast<long long>(interval / 1000)),
        MessageInsert(static_cast<long long>(interval % 1000)),
        MessageInsert(static_cast<long long>(target / 1000)),
        MessageInsert(static_cast<long long>(target % 1000)),
    };
    CPQMessageBox::Show(varnis::FormatInserts(varnis::LoadVarnisString(kUnusableMeantime), inserts));
}

// The means of k values each from `skip` on, starting on the grid; null when
// too few values remain.
std::unique_ptr<CVarnisSample> Reaverage(const CVarnisSample& s, uint64_t interval, uint64_t target,
                                         const CPQUTCTimeStamp& reference)
{
    // The division leaves no remainder, because the caller has already dropped intervals that do
    // not divide the target.
    const uint64_t k = target / interval;
    const uint64_t start = Milliseconds(s.GetStartTime()), ref = Milliseconds(reference);
    uint64_t skip = 0;
    // Example with interval 1000, target 5000 and a start 7000 ms after the reference: k is 5, the
    // phase is 2000, so 5 - 2 = 3 values are skipped and the first mean starts at 10000, a
    // multiple of the target.
    if (start > ref) {
        const uint64_t phase = (start - ref) % target;
        if (phase > 0 && phase % interval == 0)
            skip = k - phase / interval;
    }
    const uint64_t n = s.GetNrOfValues();
    // Testing n <= skip first keeps the unsigned subtraction from wrapping around.
    if (n <= skip || n - skip < k)
        return nullptr;
    const CPQUTCTimeStamp newStart = s.GetStartTime() + Span(skip * interval);
    const uint64_t end = Milliseconds(s.GetEndTime()), first = Milliseconds(newStart);
    // Never more groups than the values hold, whatever the end says.
    const uint64_t count = std::min(end > first ? (end - first) / target : 0, (n - skip) / k);
    if (count == 0)
        return nullptr;
    const float* values = s.GetFLOATArray();
    std::vector<float> means(count);
    for (uint64_t j = 0; j < count; ++j) {
        // Summed in double, so that long groups lose less to rounding than they would in float.
        double sum = 0.0;
        for (uint64_t v = 0; v < k; ++v)
            sum += values[skip + j * k + v];
        means[j] = static_cast<float>(sum / static_cast<double>(k));
    }
    return std::make_unique<CVarnisSample>(newStart, newStart + Span(count * target), static_cast<long>(count),
                                           means.data());
}

// Merges the samples that follow sample i without a gap (same interval and form).
void MergeAbutting(CVarnisSampleArray& samples, long i)
{
    // Index i stays put while its sample grows; each pass either removes the sample behind it or
    // returns. Unusable samples in between are dropped and do not break a run.
    while (i + 1 < samples.GetSize()) {
        CVarnisSample* s = samples[i];
        CVarnisSample* next = samples[i + 1];
        if (!IsUsable(next)) {
            Drop(samples, i + 1);
            continue;
        }
        if (s->GetEndTime() != next->GetStartTime() || s->GetIntervaltime() != next->GetIntervaltime() ||
            s->GetFormatID() != next->GetFormatID())
            return;
        s->Append(*next);
        Drop(samples, i + 1);
    }
}

} // namespace

// Works in place: a sample ends up kept, replaced by its means or deleted, and the index moves on
// only when something stays in the slot. The result is VARNIS_OK even if samples were dropped.
int CVarnisChannelConnector::NormalizeSamplesMeantime(CVarnisSampleArray& samples, unsigned long meantime,
                                                      const CPQUTCTimeStamp& reference, const SChannelID& id)
{
    const uint64_t target = meantime;
    bool shown = false;
    long i = 0;
    while (i < samples.GetSize()) {
        if (!IsUsable(samples[i])) {
            Drop(samples, i);
            continue;
        }
        // Merging comes before averaging so that a group may span two samples. With k = 5, two
        // abutting samples of 3 values would each be too short and be dropped, while the merged 6
        // values give one mean.
        MergeAbutting(samples, i);
        CVarnisSample* s = samples[i];
        const uint64_t interval = Milliseconds(s->GetIntervaltime());
        // Samples that already have the target interval, and those not stored as Float, stay as
        // they are.
        if (interval == target || s->GetFormatID() != FID_Float) {
            ++i;
            continue;
        }
        // A zero interval is no averaging time at all and never divides.
        if (interval == 0 || interval > target || target % interval != 0) {
            // One message per call is enough, however many samples are dropped for this reason.
            if (!shown)
                ShowUnusable(id, interval, target);
            shown = true;
            Drop(samples, i);
            continue;
        }
        std::unique_ptr<CVarnisSample> averaged = Reaverage(*s, interval, target, reference);
        if (!averaged) {
            Drop(samples, i);
            continue;
        }
        // Reaverage has copied what it needs, so the old sample can go; until SetAt the slot holds
        // a dangling pointer.
        delete s;
        samples.SetAt(i, averaged.release());
        ++i;
    }
    return VARNIS_OK;
}
