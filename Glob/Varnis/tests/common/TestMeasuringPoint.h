#pragma once
// A measuring point that tests may create and set up, which only the archive
// may do otherwise; and the version 2 file form built by hand.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnistest {

class TestMeasuringPoint : public CVarnisMeasuringPoint {
public:
    using CVarnisMeasuringPoint::FindChannelMap;
    using CVarnisMeasuringPoint::Init;
    using CVarnisMeasuringPoint::Load;
    using CVarnisMeasuringPointBase::CreateParameterPath;
    using CVarnisMeasuringPointBase::ParseParameterPath;
    using CVarnisMeasuringPoint::SaveVersion2;

    size_t MapCount() const { return m_arrChannelMaps.size(); }
};

// Version `v` of a measuring point's parameters for the crash tests:
// "Version" = v and a text whose length varies with v, at one time stamp.
inline void StoreMeasuringPointVersion(TestMeasuringPoint& mp, unsigned long v)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter("Version", static_cast<uint32_t>(v));
    set.SetParameter("Pad", std::string(v % 37, 'x'));
    mp.InsertParameterSet(set, SVarnisTimeStampInMsec(1000, 0).GetUTCTimeStamp());
}

// The file a measuring point saves with version `v`.
inline std::string MeasuringPointFileVersion(unsigned long v)
{
    TestMeasuringPoint mp;
    StoreMeasuringPointVersion(mp, v);
    std::string bytes;
    mp.SaveVersion2(bytes);
    return bytes;
}

// Little-endian 32-bit numbers and runs of bytes, appended in order.
class Version2Bytes {
public:
    Version2Bytes() : m_bytes("<CVarnisMeasuringPoint Version=\"2\"/>") {}
    Version2Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes += char(v >> (8 * i) & 0xFF);
        return *this;
    }
    Version2Bytes& Text(const std::string& s)
    {
        U32(uint32_t(s.size()));
        m_bytes += s;
        return *this;
    }
    Version2Bytes& Raw(const std::string& s)
    {
        m_bytes += s;
        return *this;
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace varnistest
