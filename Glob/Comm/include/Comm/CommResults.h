/*
 * Puts failures, progress states and the marker for a record without a job into one 32-bit number
 * space, so a single uint32_t can carry any of them. A nonzero value is therefore not proof of
 * failure: the states of component 10 and the no-result marker are nonzero too. A component's
 * codes may also be defined beside its own code, as those of component 11 are with the socket
 * class, so a component number must be unique across the headers.
 */
#pragma once
// Result codes of the communication library: 0 success, bits 16..31 the
// error-text component, bits 0..15 the error within it.
#include <cstdint>

namespace comm {

// Generic component 0.
inline constexpr uint32_t kErrParam = 2;
// The next value, 4, is taken by kNoResultYet, so a new generic code must not use it.
inline constexpr uint32_t kErrState = 3;
// Still component 0: 0x101 >> 16 is 0, and the whole 0x101 is the error number.
inline constexpr uint32_t kErrNoMemory = 0x101;
// The base connection gives this for clock synchronisation, so a caller can get it from a device
// that works normally.
inline constexpr uint32_t kErrNotSupported = 0x103;

// Component 1, CommGeneric.
inline constexpr uint32_t kErrPortNotInitialized = 0x10001;
// Keep all 32 bits: cut to 16, 0x10002 becomes 2, which reads as kErrParam.
inline constexpr uint32_t kErrPortNotOpen = 0x10002;
inline constexpr uint32_t kErrNoSuchPortClass = 0x10003;
inline constexpr uint32_t kErrInternal = 0x10006;
inline constexpr uint32_t kErrWriteFailed = 0x10007;
// Does not prove that the request went out: a remote client's job that is not started in time ends
// with this code unsent.
inline constexpr uint32_t kErrReplyTimeout = 0x10008;
inline constexpr uint32_t kErrReplyNotExpected = 0x10009;
inline constexpr uint32_t kErrDeviceBusy = 0x1000A;
inline constexpr uint32_t kErrPortJobPending = 0x1000D;
inline constexpr uint32_t kErrPortInUse = 0x1000F;
inline constexpr uint32_t kErrTgBuild = 0x10011;
inline constexpr uint32_t kErrTgNoStart = 0x10012;
inline constexpr uint32_t kErrTgCorrupt = 0x10013;
inline constexpr uint32_t kErrCannotCancel = 0x10014;
inline constexpr uint32_t kErrConnLocked = 0x10015;
inline constexpr uint32_t kErrLineBroken = 0x10016;
inline constexpr uint32_t kErrThreadStart = 0x10017;
inline constexpr uint32_t kErrCancelled = 0x10018;
inline constexpr uint32_t kErrNotCurrentJob = 0x10019;
inline constexpr uint32_t kErrFlush = 0x1001A;
inline constexpr uint32_t kErrOvWriteFailed = 0x1001B;
inline constexpr uint32_t kErrNoConnection = 0x1001C;
inline constexpr uint32_t kErrOvFailed = 0x1001D;
inline constexpr uint32_t kErrPortInitialized = 0x1001E;
inline constexpr uint32_t kErrIoAborted = 0x1001F;
inline constexpr uint32_t kErrPortDestroyed = 0x10020;
inline constexpr uint32_t kErrJobsQueued = 0x10021;
inline constexpr uint32_t kErrServerTimeout = 0x10022;
inline constexpr uint32_t kErrAutoCycleRuns = 0x10023;
inline constexpr uint32_t kErrSyncBox = 0x10024;
inline constexpr uint32_t kErrSyncThreadStart = 0x10025;
inline constexpr uint32_t kErrSyncRequestSend = 0x10026;
inline constexpr uint32_t kErrSyncTgMismatch = 0x10027;
inline constexpr uint32_t kErrScriptNotFound = 0x10028;
inline constexpr uint32_t kErrScriptSyntax = 0x10029;
inline constexpr uint32_t kErrScriptExitUndefined = 0x1002A;
inline constexpr uint32_t kErrScriptPattern = 0x1002B;
// Exit codes of port scripts.
inline constexpr uint32_t kErrPADInvalidCmd = 0x1002C;
// Script exit codes share component 1's numbering with the library's own errors, so a new one must
// avoid those as well; 0x10037 and 0x10038 are already taken below.
inline constexpr uint32_t kErrPADTimeout = 0x1002D;
inline constexpr uint32_t kErrPADDestOccupied = 0x1002E;
inline constexpr uint32_t kErrPADPartnerNotPresent = 0x1002F;
inline constexpr uint32_t kErrPADDestPADOffline = 0x10030;
inline constexpr uint32_t kErrPADConnectTimeout = 0x10031;
inline constexpr uint32_t kErrGqBehavesCrazy = 0x10032;
inline constexpr uint32_t kErrGqAccessDenied = 0x10033;
inline constexpr uint32_t kErrGqTimeout = 0x10034;
inline constexpr uint32_t kErrGqIllegalPasswordOrLogin = 0x10035;
inline constexpr uint32_t kErrGqWaitForCallsNotSupported = 0x10036;
inline constexpr uint32_t kErrReadPending = 0x10037;
inline constexpr uint32_t kErrNoSyncJob = 0x10038;

// Component 3, serial: a line error (overrun, parity, framing); the reply
// read so far is useless.
inline constexpr uint32_t kErrSerialLineError = 0x30001;

// Component 19, VdEWDevice (FT 1.2 frames).
inline constexpr uint32_t kErrVdEWNoStart = 0x130001;
// The component is written in hex: 0x130002 >> 16 is 0x13, which is 19, and the error within it is
// 2.
inline constexpr uint32_t kErrVdEWChecksum = 0x130002;
inline constexpr uint32_t kErrVdEWBadFrame = 0x130003;
inline constexpr uint32_t kErrVdEWNotAccepted = 0x130004;
inline constexpr uint32_t kErrVdEWLinkNotFunctioning = 0x130005;
inline constexpr uint32_t kErrVdEWLinkNotImplemented = 0x130006;

// Component 10, status.
inline constexpr uint32_t kStatusIdle = 0xA0000;
inline constexpr uint32_t kStatusRunning = 0xA0001;
inline constexpr uint32_t kStatusPending = 0xA0002;
// The low half is 0x64, or 100; the next two states are 120 and 140, so these values do not
// continue the 0, 1, 2 above.
inline constexpr uint32_t kStatusWaitingForCall = 0xA0064;
inline constexpr uint32_t kStatusOpening = 0xA0078;
inline constexpr uint32_t kStatusClosing = 0xA008C;

// End result of a record before any job.
inline constexpr uint32_t kNoResultYet = 4;

} // namespace comm
