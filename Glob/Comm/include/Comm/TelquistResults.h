#pragma once
// Result codes of the Telquist fault recorders (error component 17).
#include <cstdint>

namespace TelquistInternas {

inline constexpr uint32_t kErrTqNoData = 0x110001;      // the fault holds no data
inline constexpr uint32_t kErrTqNotOffered = 0x110002;  // not offered by the 8-bit kind
inline constexpr uint32_t kErrTqNAK = 0x110003;         // the device answered NAK
inline constexpr uint32_t kErrTqFormat = 0x110004;      // a reply not in the expected format
inline constexpr uint32_t kErrTqPrintBusy = 0x110006;
inline constexpr uint32_t kErrTqDelete1 = 0x110007;
inline constexpr uint32_t kErrTqDelete2 = 0x110008;
inline constexpr uint32_t kErrTqDelete4 = 0x110009;
inline constexpr uint32_t kErrTqBusy = 0x11000A;        // the device is busy
inline constexpr uint32_t kErrTqRefused = 0x11000B;     // the R4x0 answered 'X'
inline constexpr uint32_t kErrTqPrint4 = 0x11000C;
inline constexpr uint32_t kErrTqPrint8 = 0x11000D;
inline constexpr uint32_t kErrTqPrint2 = 0x11000E;
inline constexpr uint32_t kErrTqDisk1 = 0x11000F;
inline constexpr uint32_t kErrTqDisk3 = 0x110010;
inline constexpr uint32_t kErrTqDisk4 = 0x110011;
inline constexpr uint32_t kErrTqDisk5 = 0x110012;
inline constexpr uint32_t kErrTqSet1 = 0x110013;
inline constexpr uint32_t kErrTqSet2 = 0x110014;
// Fault files on a PC disk.
inline constexpr uint32_t kErrTqFileRead = 0x110005;     // cannot be read, or the fault lies outside it
inline constexpr uint32_t kErrTqFileNoFault = 0x110006;  // 8-bit layout: no fault of the DAU
inline constexpr uint32_t kErrTqFileNoDAU = 0x110014;    // 12-bit layout: no fault of the DAU
inline constexpr uint32_t kErrTqFileUnfit = 0x110015;    // no end, a kind that does not fit, a head not in the tables
inline constexpr uint32_t kErrTqAnswerF = 0x110016;      // the R4x0 answered 'F' where data were expected
inline constexpr uint32_t kErrTqAnswerN = 0x110017;      // the R4x0 answered 'N' where data were expected

} // namespace TelquistInternas
