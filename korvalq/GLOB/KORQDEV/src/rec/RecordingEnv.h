#pragma once
// What the recordings read of the network parameters and the common
// measurement settings, found from the root of the component's tree.
#include "KorQDev/common/TimeBase.h"
#include "KorQDev/net/KorPrConnection.h"

class TvCfgComp;

namespace kordev {

struct RecordingEnv {
    KorPrConnectionValues net; // a new storage's values without the component
    int powerMode = 0;
    int flickerMode = 0;

    // The averaging time (ms) of a code; 0 when no row of the table has it.
    long AveragingTime(uint32_t code) const;
    const TimeBaseEntry* Row(uint32_t code) const { return FindTimeBaseByCode(net.Frequency, code); }
};

RecordingEnv ReadRecordingEnv(TvCfgComp* comp);

} // namespace kordev
