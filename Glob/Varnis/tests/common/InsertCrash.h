#pragma once
// The crash test of inserts: a channel of thousands of one-second blocks, a
// writer (peer "insert_writer") that inserts batches in front of all of them
// and into a hole in the middle, in turn, so that every batch moves the block
// headers behind it; it confirms each batch ("<second>") when its Save has
// returned, and is killed at random moments. Every confirmed batch, those the
// test wrote before the first writer included, must read back.
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstdint>

namespace varnistest {

constexpr int kInsertBlocks = 3000;          // blocks written before the first writer
constexpr int32_t kInsertSpacing = 4;        // seconds from one of them to the next
constexpr int32_t kInsertHole = 1000000;     // seconds left free behind the first half
constexpr uint32_t kInsertValuesPerBatch = 4; // over one second
// Middle inserts go behind the last block that starts before this second.
constexpr int32_t kInsertHoleEnd = kInsertBlocks / 2 * kInsertSpacing + kInsertHole;

inline SChannelID InsertChannelId()
{
    return SChannelID(CT_Voltage, PH_L1N, MVT_Mean);
}

// Second 0 (seconds of the test count from here, negative ones before it).
inline CPQUTCTimeStamp InsertBase()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 3, 1, 0, 0, 0, 0);
}

inline CPQUTCTimeStamp InsertTime(int32_t second)
{
    return second >= 0 ? InsertBase() + CPQMSecTimeSpan(uint32_t(second), 0)
                       : InsertBase() - CPQMSecTimeSpan(uint32_t(-second), 0);
}

inline int32_t InsertSecond(const CPQUTCTimeStamp& t)
{
    return int32_t(int64_t{t.GetSecondsSince1970()} - InsertBase().GetSecondsSince1970());
}

// The second of block j of those written first.
inline int32_t InsertFirstSecond(int j)
{
    return j * kInsertSpacing + (j >= kInsertBlocks / 2 ? kInsertHole : 0);
}

// Value i of the batch at `second` (exact as a float).
inline float InsertValue(int32_t second, uint32_t i)
{
    return float(second) + float(i) * 0.125f;
}

inline CVarnisSample InsertBatch(int32_t second)
{
    float v[kInsertValuesPerBatch];
    for (uint32_t i = 0; i < kInsertValuesPerBatch; ++i)
        v[i] = InsertValue(second, i);
    return CVarnisSample(InsertTime(second), InsertTime(second + 1), kInsertValuesPerBatch, v);
}

// Writes the first blocks, then kills the writer `kills` times.
void RunInsertCrashTest(int kills);

} // namespace varnistest
