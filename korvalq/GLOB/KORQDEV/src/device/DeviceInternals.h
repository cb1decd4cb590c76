#pragma once
// What the device's parts share: the UTC time of the process's clock and
// the dump switch of the program's arguments.
#include "rec/RecordingEnv.h"

#include "Varnis/PQUTCTimeStamp.h"

#include <cstdint>

#include <string>
#include <vector>

namespace kordev {

CPQUTCTimeStamp CurrentUtc();

// The program's arguments: those set, else /proc/self/cmdline.
std::vector<std::string> ProgramArguments();
// Whether the dump switch stands anywhere in the program's arguments.
bool DumpSwitchSet();

// The flags byte of a received value's device quantity id: the variant bit
// for groups of 1000 and more below firmware 2.2, the network type, the
// power-mode bit for the power and energy groups, the flicker-mode bit for
// group 420.
uint8_t ReceivedValueFlags(uint16_t group, float firmware, const RecordingEnv& env);

} // namespace kordev
