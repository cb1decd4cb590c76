#pragma once
// Channels in a temporary sub-archive folder, for the channel and sample tests.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannel.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace varnistest {

// 2026-01-01 at the given time of day (UTC).
inline CPQUTCTimeStamp At(uint32_t h, uint32_t m, uint32_t s, uint32_t ms = 0)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, h, m, s, ms);
}

// Channel ids of each kind of block.
inline SChannelID MeanId()
{
    return SChannelID(CT_Voltage, PH_L1N, MVT_Mean);
}
inline SChannelID EventId()
{
    return SChannelID(CT_Voltage, PH_L1N, MVT_MeanEvent);
}
inline SChannelID MessageId()
{
    return SChannelID(CT_Messages, PH_Undefined, MVT_Binary);
}

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() : m_Guid(CreateGUID()) {}

    // A new channel, open.
    void Create(CVarnisChannel& c, const SChannelID& id)
    {
        ASSERT_EQ(0, c.Create(m_Dir.Path(), m_Guid, id, "", 0, 0, 0, 0));
    }
    // An existing channel set up from the folder (not opened).
    void InitFromFolder(CVarnisChannel& c, const SChannelID& id)
    {
        ASSERT_EQ(0, c.Init(m_Dir.Path(), m_Guid, id, "", 0, 0, 0, 0));
    }
    std::string Base(const SChannelID& id) const
    {
        return m_Dir.Path() + "/" + GUIDToString(m_Guid) + "/" + id.GetFileNamePart();
    }

    testsupport::TempDir m_Dir;
    GUID m_Guid;
};

} // namespace varnistest
