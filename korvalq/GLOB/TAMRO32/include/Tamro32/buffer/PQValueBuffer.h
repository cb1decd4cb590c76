#pragma once
// Value buffers: the measured values of one archive channel collected for
// the archive (CArrayPQValueBufferValues), and the buffers of one measuring
// point with where and how they are written (CPQValueBuffer). Mean-type
// values are stored as samples of equally spaced values, event-type values
// as events. A store that fails keeps its values, in order, for the next
// flush, up to a bound: beyond it the oldest are dropped (and counted in the
// log); the pending parameter set stays pending until it was stored.
//
// No lock: the buffers are filled and flushed on the thread that adds the
// values.
#include "Tamro32/buffer/PQArchiveWriter.h"

#include "Varnis/PQMSecTimeSpan.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tamro {

struct SPQValueBufferValue {
    SPQValueBufferValue(const CPQUTCTimeStamp& stamp, float value) : m_TimeStamp(stamp), m_fValue(value) {}

    CPQUTCTimeStamp m_TimeStamp;
    float m_fValue;
};

class CPQValueBuffer;

class CArrayPQValueBufferValues {
public:
    // The limit of Add that never flushes.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    // Values a buffer keeps while its stores fail (a hundred batches).
    static constexpr size_t kMaxKeptValues = 10000;

    CArrayPQValueBufferValues(CPQValueBuffer* owner, const SChannelID& id, const CPQMSecTimeSpan& span);
    // Frees the values without writing them.
    ~CArrayPQValueBufferValues() = default;
    CArrayPQValueBufferValues(const CArrayPQValueBufferValues&) = delete;
    CArrayPQValueBufferValues& operator=(const CArrayPQValueBufferValues&) = delete;

    SChannelID GetChannelID() const { return m_ChannelID; }
    CPQMSecTimeSpan GetSpan() const { return m_Span; }
    void SetSpan(const CPQMSecTimeSpan& span) { m_Span = span; }
    size_t GetSize() const { return m_Values.size(); }
    const SPQValueBufferValue& GetAt(size_t index) const { return m_Values[index]; }

    // The first value's stamp; invalid when empty.
    CPQUTCTimeStamp GetStartTime() const;
    // The last value's stamp plus the span; invalid when empty.
    CPQUTCTimeStamp GetEndTime() const;
    // Drops the values stamped before `stamp`; the number left.
    int RemoveOlderThan(const CPQUTCTimeStamp& stamp);

    // Stores a pending parameter set first (with this value's stamp), then
    // appends; at `limit` values or more (0 and kNoLimit: never) flushes
    // unforced. The first nonzero code of the two.
    EVarnisErrors Add(const SPQValueBufferValue& value, uint32_t limit);
    // Stores what the buffer holds; on success the stored values leave it,
    // on failure the newest kMaxKeptValues stay. Event pairs keep an
    // unpaired last value unless forced.
    EVarnisErrors Flush(int force);
    // Values dropped so far because the stores kept failing.
    uint64_t GetDroppedCount() const { return m_nDropped; }

private:
    // Each collects the sample(s) of the values and gives how many values
    // they consumed from the front.
    size_t CollectRuns(CVarnisSampleArray& samples) const;
    size_t CollectEventChain(CVarnisSampleArray& samples) const;
    size_t CollectEventPairs(CVarnisSampleArray& samples, bool force) const;
    void DropOldestBeyondBound();

    std::vector<SPQValueBufferValue> m_Values;
    CPQValueBuffer* m_pOwner;
    SChannelID m_ChannelID;
    CPQMSecTimeSpan m_Span;
    uint64_t m_nDropped = 0;
};

class CPQValueBuffer {
public:
    // `archive` writes into the host's archive instance (not owned; a
    // CPQArchiveInstanceWriter on it; null gives 278 at every store).
    // `queued`: through the archive's working thread. `eventChain`: every
    // event value is an event (else they come in pairs).
    CPQValueBuffer(IPQArchiveWriter* archive, const GUID& measuringPoint, int queued, int eventChain);
    // Deletes the buffers without writing them: flush with force first.
    ~CPQValueBuffer() = default;
    CPQValueBuffer(const CPQValueBuffer&) = delete;
    CPQValueBuffer& operator=(const CPQValueBuffer&) = delete;

    // The buffer of that channel, created (span 0) when there is none.
    CArrayPQValueBufferValues* GetBuffer(const SChannelID& id);
    EVarnisErrors AddValue(const SChannelID& id, const SPQValueBufferValue& value, uint32_t limit);
    // 0 s 0 ms without a buffer (none is created).
    CPQMSecTimeSpan GetSpan(const SChannelID& id) const;
    void SetSpan(const SChannelID& id, const CPQMSecTimeSpan& span);
    // Every buffer, ascending by channel id.
    void FlushAll(int force);

    // The set to store before the next value, for the host to fill in.
    CVarnisParameterSet& GetParameterSet() { return m_ParameterSet; }
    // A new empty set becomes pending when none is.
    void RenewParameterSet();
    // Nothing is pending afterwards.
    void InvalidateParameterSet();

    IPQArchiveWriter* GetArchiveInstance() const { return m_pArchive; }
    const GUID& GetMeasuringPoint() const { return m_MeasuringPoint; }
    int GetQueued() const { return m_nQueued; }
    int GetEventChain() const { return m_nEventChain; }

    // For the channel buffers: the archive's store calls on this point.
    EVarnisErrors StoreSamples(const SChannelID& id, CVarnisSampleArray& samples);
    EVarnisErrors StoreParameterSet(const CPQUTCTimeStamp& time);

private:
    std::map<uint32_t, std::unique_ptr<CArrayPQValueBufferValues>> m_Buffers;
    IPQArchiveWriter* m_pArchive;
    GUID m_MeasuringPoint;
    CVarnisParameterSet m_ParameterSet;
    int m_nQueued;
    int m_nEventChain;
};

} // namespace tamro
