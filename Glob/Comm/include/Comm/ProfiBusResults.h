#pragma once
// Result codes of the PROFIBUS ports (component 2); the DP master library's
// own results 128 to 152 become 0x20001 to 0x20019.
#include <cstdint>

namespace comm {
inline constexpr uint32_t kErrDPV1UnknownEvent = 0x20078;
inline constexpr uint32_t kErrDPLoad = 0x20100;
inline constexpr uint32_t kErrDPBoardInUse = 0x20101;
inline constexpr uint32_t kErrDPBoard = 0x20102;
inline constexpr uint32_t kErrDPSlaveAddr = 0x20103;
inline constexpr uint32_t kErrDPTooLong = 0x20104;
inline constexpr uint32_t kErrDPSlaveOffline = 0x20105;
inline constexpr uint32_t kErrDPV1Load = 0x20200;
inline constexpr uint32_t kErrDPV1ErrorKind = 0x20201;
inline constexpr uint32_t kErrDPV1ActivateName = 0x20202;
} // namespace comm
