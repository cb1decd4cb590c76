// Value buffers of the channels of one measuring point.
#include "Tamro32/buffer/PQValueBuffer.h"

#include "Util/Log.h"

#include <algorithm>
#include <bit>

namespace tamro {
namespace {

// The value both halves of an invalid event carry.
float InvalidEventValue()
{
    // As a float these bits are a quiet NaN (exponent all ones, fraction 0x700000). A comparison
    // with == therefore cannot find it, not even against itself.
    return std::bit_cast<float>(uint32_t(0x7FF00000));
}

// These kinds are stored as runs of values one span apart, where only the start of the run has a
// stamp.
bool IsMeanType(EMeasurementValueType t)
{
    return t == MVT_Mean || t == MVT_Minimum || t == MVT_Maximum || t == MVT_Interval;
}

// These kinds are stored as events with a stamp each. A type in neither group is dropped by Flush
// without an error.
bool IsEventType(EMeasurementValueType t)
{
    return t == MVT_MeanEvent || t == MVT_ExtremeEvent;
}

// Start and end of an event sample: the earliest and latest valid stamps.
class StampBounds {
public:
    // Stamps may come in any order. The first valid one sets both bounds, and if none is valid
    // both stay invalid.
    void Take(const CPQUTCTimeStamp& t)
    {
        if (t.IsInvalidTS())
            return;
        if (m_Start.IsInvalidTS() || t < m_Start)
            m_Start = t;
        if (m_End.IsInvalidTS() || m_End < t)
            m_End = t;
    }
    const CPQUTCTimeStamp& Start() const { return m_Start; }
    const CPQUTCTimeStamp& End() const { return m_End; }

private:
    CPQUTCTimeStamp m_Start = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp m_End = CPQUTCTimeStamp::InvalidTS();
};

// Half an event: the previous value is known, the actual one is marked invalid.
SEvent OpenEvent(const CPQUTCTimeStamp& t, float previous)
{
    return SEvent(t, previous, InvalidEventValue());
}

void AddEventSample(CVarnisSampleArray& samples, const StampBounds& bounds, const std::vector<SEvent>& events)
{
    // Without events no sample is added, so Flush sees an empty array and leaves the archive
    // alone.
    if (!events.empty())
        samples.Add(new CVarnisSample(bounds.Start(), bounds.End(), long(events.size()), events.data()));
}

} // namespace

CArrayPQValueBufferValues::CArrayPQValueBufferValues(CPQValueBuffer* owner, const SChannelID& id,
                                                     const CPQMSecTimeSpan& span)
    : m_pOwner(owner), m_ChannelID(id), m_Span(span)
{
}

CPQUTCTimeStamp CArrayPQValueBufferValues::GetStartTime() const
{
    return m_Values.empty() ? CPQUTCTimeStamp::InvalidTS() : m_Values.front().m_TimeStamp;
}

CPQUTCTimeStamp CArrayPQValueBufferValues::GetEndTime() const
{
    // The last value covers a whole span, so the end lies one span after its stamp. The last value
    // is the one added last, not the one with the latest stamp.
    return m_Values.empty() ? CPQUTCTimeStamp::InvalidTS() : m_Values.back().m_TimeStamp + m_Span;
}

// Returns how many values are left, not how many went. A value stamped exactly at the limit stays.
int CArrayPQValueBufferValues::RemoveOlderThan(const CPQUTCTimeStamp& stamp)
{
    std::erase_if(m_Values, [&stamp](const SPQValueBufferValue& v) { return v.m_TimeStamp < stamp; });
    return int(m_Values.size());
}

// A valid parameter set is one still waiting to be stored; it goes out first, stamped with this
// value's time. If that fails it stays valid for the next Add, while the value is buffered all the
// same and the first error is returned.
EVarnisErrors CArrayPQValueBufferValues::Add(const SPQValueBufferValue& value, uint32_t limit)
{
    EVarnisErrors result = VARNIS_OK;
    if (m_pOwner->GetParameterSet().IsValid()) {
        result = m_pOwner->StoreParameterSet(value.m_TimeStamp);
        if (result == VARNIS_OK)
            m_pOwner->InvalidateParameterSet();
    }
    m_Values.push_back(value);
    // With a limit of 3 the third value triggers the flush. Limits of 0 and kNoLimit leave
    // flushing to the caller.
    if (limit != 0 && limit != kNoLimit && m_Values.size() >= limit) {
        EVarnisErrors flushed = Flush(0);
        if (result == VARNIS_OK)
            result = flushed;
    }
    return result;
}

// The Collect methods only read m_Values and return how many leading values they used up. Those
// are erased after the archive has accepted the samples, so a failed flush is repeated in full the
// next time.
EVarnisErrors CArrayPQValueBufferValues::Flush(int force)
{
    if (m_Values.empty())
        return VARNIS_OK;
    EMeasurementValueType type = m_ChannelID.GetMeasurementValueType();
    CVarnisSampleArray samples;
    size_t consumed;
    if (IsMeanType(type))
        consumed = CollectRuns(samples);
    else if (IsEventType(type))
        consumed = m_pOwner->GetEventChain() ? CollectEventChain(samples) : CollectEventPairs(samples, force != 0);
    else
        consumed = m_Values.size(); // nothing of this kind is stored
    EVarnisErrors result = VARNIS_OK;
    // With no samples the archive is not called and the result stays VARNIS_OK; values counted as
    // consumed are still erased.
    if (samples.GetSize() > 0)
        result = m_pOwner->StoreSamples(m_ChannelID, samples);
    if (result == VARNIS_OK) {
        m_Values.erase(m_Values.begin(), m_Values.begin() + std::ptrdiff_t(consumed));
        return result;
    }
    LogMsgLn("CArrayPQValueBufferValues::Flush - channel %08x: %zu values kept after error %d",
             unsigned(m_ChannelID.GetDWORD()), m_Values.size(), int(result));
    DropOldestBeyondBound();
    return result;
}

// Keeps memory bounded while storing fails, at the price of the oldest values.
void CArrayPQValueBufferValues::DropOldestBeyondBound()
{
    if (m_Values.size() <= kMaxKeptValues)
        return;
    size_t dropped = m_Values.size() - kMaxKeptValues;
    // A second half left at the front would be read by CollectEventPairs as the first half of a
    // new event, so one more value goes.
    if (IsSecondHalfAt(dropped))
        ++dropped; // with its first half
    m_Values.erase(m_Values.begin(), m_Values.begin() + std::ptrdiff_t(dropped));
    m_nDropped += dropped;
    LogMsgLn("CArrayPQValueBufferValues::Flush - channel %08x: %zu oldest values dropped (%llu in all), "
             "the archive keeps failing",
             unsigned(m_ChannelID.GetDWORD()), dropped, static_cast<unsigned long long>(m_nDropped));
}

// Only paired events have halves; chained events and mean values can be cut anywhere.
bool CArrayPQValueBufferValues::IsSecondHalfAt(size_t index) const
{
    if (!IsEventType(m_ChannelID.GetMeasurementValueType()) || m_pOwner->GetEventChain() || index >= m_Values.size())
        return false;
    // Paired as CollectEventPairs pairs them.
    CPQUTCTimeStamp openTime = CPQUTCTimeStamp::InvalidTS();
    // Pairing depends on all values before the index, so it is replayed from the front. With four
    // equal stamps, indexes 1 and 3 are second halves, while index 2 opens a new event.
    for (size_t n = 0; n < index; ++n) {
        const bool sameTime = !openTime.IsInvalidTS() && openTime == m_Values[n].m_TimeStamp;
        openTime = sameTime ? CPQUTCTimeStamp::InvalidTS() : m_Values[n].m_TimeStamp;
    }
    return !openTime.IsInvalidTS() && openTime == m_Values[index].m_TimeStamp;
}

// Needs at least one value, which Flush ensures. With a span of 10, stamps 0, 10, 20, 40 give one
// sample of three values from 0 and one of a single value from 40.
size_t CArrayPQValueBufferValues::CollectRuns(CVarnisSampleArray& samples) const
{
    std::vector<float> run;
    CPQUTCTimeStamp start = m_Values.front().m_TimeStamp;
    CPQUTCTimeStamp next = start;
    for (const SPQValueBufferValue& v : m_Values) {
        if (!run.empty() && v.m_TimeStamp != next) {
            samples.Add(new CVarnisSample(start, m_Span, long(run.size()), run.data()));
            run.clear();
        }
        if (run.empty())
            start = v.m_TimeStamp;
        run.push_back(v.m_fValue);
        next = v.m_TimeStamp + m_Span;
    }
    // The last run has no gap after it to close it, and it holds at least the last value.
    samples.Add(new CVarnisSample(start, m_Span, long(run.size()), run.data()));
    return m_Values.size();
}

// Each value is the previous value of its own event and the actual value of the event before.
// Values 1, 2, 3 give (1, 2), (2, 3) and (3, invalid).
size_t CArrayPQValueBufferValues::CollectEventChain(CVarnisSampleArray& samples) const
{
    std::vector<SEvent> events;
    events.reserve(m_Values.size());
    StampBounds bounds;
    for (size_t n = 0; n < m_Values.size(); ++n) {
        float actual = n + 1 < m_Values.size() ? m_Values[n + 1].m_fValue : InvalidEventValue();
        events.emplace_back(m_Values[n].m_TimeStamp, m_Values[n].m_fValue, actual);
        bounds.Take(m_Values[n].m_TimeStamp);
    }
    AddEventSample(samples, bounds, events);
    return m_Values.size();
}

// Two neighbouring values with one stamp form an event: first the previous value, then the actual
// one. Stamps 5, 5, 7 give one event and return 2, so the value at 7 stays buffered; with force it
// becomes an open event and 3 is returned.
size_t CArrayPQValueBufferValues::CollectEventPairs(CVarnisSampleArray& samples, bool force) const
{
    std::vector<SEvent> events;
    events.reserve(m_Values.size() / 2 + 1);
    StampBounds bounds;
    // The open event: its stamp (invalid while there is none) and previous value.
    CPQUTCTimeStamp openTime = CPQUTCTimeStamp::InvalidTS();
    float openPrevious = InvalidEventValue();
    size_t n = 0;
    for (; n < m_Values.size(); ++n) {
        const SPQValueBufferValue& v = m_Values[n];
        const bool open = !openTime.IsInvalidTS();
        const bool sameTime = open && openTime == v.m_TimeStamp;
        // Leaving here keeps n at this value's index, so it is not counted as consumed and Flush
        // does not erase it.
        if (n + 1 == m_Values.size() && !force && !sameTime)
            break; // waits for its partner
        bounds.Take(v.m_TimeStamp);
        if (sameTime) {
            // Two equal halves describe no change; such an event is stored with both values
            // invalid.
            if (v.m_fValue != openPrevious)
                events.emplace_back(openTime, openPrevious, v.m_fValue);
            else
                events.emplace_back(openTime, InvalidEventValue(), InvalidEventValue());
            openTime = CPQUTCTimeStamp::InvalidTS();
            continue;
        }
        // A new stamp means the partner of the open event is not coming.
        if (open)
            events.push_back(OpenEvent(openTime, openPrevious)); // only its previous value
        openTime = v.m_TimeStamp;
        openPrevious = v.m_fValue;
    }
    // Reached with an open event when force took the last value, or when the loop stopped for a
    // waiting one: unforced stamps 5, 7 write 5 as open and keep 7.
    if (!openTime.IsInvalidTS())
        events.push_back(OpenEvent(openTime, openPrevious));
    AddEventSample(samples, bounds, events);
    return n;
}

CPQValueBuffer::CPQValueBuffer(IPQArchiveWriter* archive, const GUID& measuringPoint, int queued, int eventChain)
    : m_pArchive(archive), m_MeasuringPoint(measuringPoint),
      m_ParameterSet(CVarnisParameterSet::CreateParameterSet()), m_nQueued(queued), m_nEventChain(eventChain)
{
}

// Creates the buffer on first use, with a zero span until SetSpan is called. The buffer lives on
// the heap, so the returned pointer stays good while the map grows.
CArrayPQValueBufferValues* CPQValueBuffer::GetBuffer(const SChannelID& id)
{
    auto& slot = m_Buffers[id.GetDWORD()];
    if (!slot)
        slot = std::make_unique<CArrayPQValueBufferValues>(this, id, CPQMSecTimeSpan(0, 0));
    return slot.get();
}

EVarnisErrors CPQValueBuffer::AddValue(const SChannelID& id, const SPQValueBufferValue& value, uint32_t limit)
{
    return GetBuffer(id)->Add(value, limit);
}

// Looks the channel up without creating a buffer for it, unlike SetSpan.
CPQMSecTimeSpan CPQValueBuffer::GetSpan(const SChannelID& id) const
{
    auto it = m_Buffers.find(id.GetDWORD());
    return it == m_Buffers.end() ? CPQMSecTimeSpan(0, 0) : it->second->GetSpan();
}

void CPQValueBuffer::SetSpan(const SChannelID& id, const CPQMSecTimeSpan& span)
{
    GetBuffer(id)->SetSpan(span);
}

// Results are not passed on; a buffer that fails logs it and keeps its values within the bound.
void CPQValueBuffer::FlushAll(int force)
{
    for (auto& [key, buffer] : m_Buffers)
        buffer->Flush(force);
}

// Makes the next Add on any channel store a parameter set again. A set still waiting is left as it
// is.
void CPQValueBuffer::RenewParameterSet()
{
    if (!m_ParameterSet.IsValid())
        m_ParameterSet = CVarnisParameterSet::CreateParameterSet();
}

// An invalid handle means there is nothing to store, so later values skip that step until
// RenewParameterSet.
void CPQValueBuffer::InvalidateParameterSet()
{
    if (m_ParameterSet.IsValid())
        m_ParameterSet = CVarnisParameterSet::GetInvalidHandle();
}

EVarnisErrors CPQValueBuffer::StoreSamples(const SChannelID& id, CVarnisSampleArray& samples)
{
    // A missing archive counts as a failed store, so Flush keeps the values instead of erasing
    // them.
    if (!m_pArchive)
        return VARNIS_INVALID;
    return m_pArchive->AddSample(m_nQueued != 0, m_MeasuringPoint, id, samples);
}

EVarnisErrors CPQValueBuffer::StoreParameterSet(const CPQUTCTimeStamp& time)
{
    if (!m_pArchive)
        return VARNIS_INVALID;
    return m_pArchive->SetParameterSet(m_nQueued != 0, m_MeasuringPoint, time, m_ParameterSet);
}

} // namespace tamro
