#pragma once
// The blocks of the requests addressed to the communication server itself
// (destination -17): 0 (16 bits), the command (16 bits), the length of the
// parameters (32 bits) and the parameters, all little-endian. An answer has
// the same layout with the answer id in place of the command.
#include "Util/GlbMem.h"

#include <cstdint>
#include <string>

namespace commserver {

inline constexpr uint16_t kCmdWaitForCall = 1;
inline constexpr uint16_t kAnsWaitForCall = 2;
inline constexpr uint16_t kCmdRevokeWait = 3;
inline constexpr uint16_t kCmdReportAlive = 5;
inline constexpr uint32_t kCommandHeaderSize = 8;

struct CommandTp {
    uint16_t command = 0;
    const unsigned char* params = nullptr;
    uint32_t length = 0;
};

// False for a block that is not a whole command (its length must match).
bool ParseCommand(const unsigned char* data, size_t size, CommandTp& cmd);
// The answer block of `answerId` with `length` bytes of `params`; false
// when it cannot be made.
bool MakeAnswer(uint16_t answerId, const void* params, uint32_t length, CGlbMem& block);

// Command 1: the port's class and configuration ("Class(configuration)",
// its zero byte and one more). False when it names no port.
bool ParseWaitForCall(const CommandTp& cmd, std::string& portClass, std::string& configuration);
// Command 3: the handle that command 1 gave and a flag byte.
bool ParseRevokeWait(const CommandTp& cmd, uint32_t& handle, uint8_t& flag);

} // namespace commserver
