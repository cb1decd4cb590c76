#pragma once
// The PC time as the device commands send it, on the injected clock.
#include "Varnis/PQUTCTimeStamp.h"

#include <string>

namespace kordev {

// Reads the UTC time until its whole seconds change (short sleeps between
// readings; at most one second): the first reading of the new second.
CPQUTCTimeStamp FirstStampOfNextSecond();

// "TimeToSet:%Y:%m:%d:%H:%M:%S" of a UTC stamp.
std::string SetTimeText(const CPQUTCTimeStamp& time);

} // namespace kordev
