#pragma once
// What a queueing call hands to the working thread: a copy of its arguments,
// owned by the queue from posting until the item is written or dropped.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include "Varnis/VarnisC.h"

#include <cstdint>
#include <memory>

// One of the EEXECUTEMESSAGE_... kinds.
using EExecuteMessage = uint32_t;

struct SWorkItem {
    virtual ~SWorkItem() = default;
    GUID m_Guid{};
};

struct SByteMessageItem final : SWorkItem {
    SChannelID m_Channel;
    SBinary_BYTE m_Message;
};

struct STextMessageItem final : SWorkItem {
    SChannelID m_Channel;
    SBinary_Text m_Message;
};

struct SSampleItem final : SWorkItem {
    SChannelID m_Channel;
    std::unique_ptr<CVarnisSampleArray> m_pSamples;
};

struct SParameterSetItem final : SWorkItem {
    CPQUTCTimeStamp m_Time = CPQUTCTimeStamp::InvalidTS();
    std::unique_ptr<CVarnisParameterSet> m_pSet;
};
