/*
 * Each constant packs the component number above the low 16 bits and the error's own number into
 * them, so codes of different components cannot collide.
 */
#pragma once
// Result codes of the redirector (component 14, "ErrRedirector.Txt").
#include <cstdint>

namespace comm {

inline constexpr uint32_t kErrRedirInvalidData = 0xE0001;
inline constexpr uint32_t kErrRedirNoServerLocation = 0xE0002;
inline constexpr uint32_t kErrRedirServerNotStarted = 0xE0003;
// Numbering jumps here from 3 to 100: 0xE0064 is 14 * 0x10000 + 100.
inline constexpr uint32_t kErrRedirLinkRunning = 0xE0064;
inline constexpr uint32_t kErrRedirAlreadyShared = 0xE0065;
inline constexpr uint32_t kErrRedirNoSharedDevice = 0xE0066;
inline constexpr uint32_t kErrRedirNoApplication = 0xE0067;
inline constexpr uint32_t kErrRedirLinkFailure = 0xE0068;
inline constexpr uint32_t kErrRedirJobEnded = 0xE0069;
// 0x6A is left out, so these values don't run on without gaps.
inline constexpr uint32_t kErrRedirUnknownFormat = 0xE006B;
inline constexpr uint32_t kErrRedirDevJobsRefused = 0xE00C9;
inline constexpr uint32_t kErrRedirTooManyRequests = 0xE00CA;

} // namespace comm
