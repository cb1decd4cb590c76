#pragma once
// Clock synchronisation: the PC clock from a serial time box or from UDP
// requests of another PC, UDP requests to other PCs, and the clocks of the
// devices on open ports.
//
// The UDP listener runs only when the machine setting "Listen" of
// "SOFTWARE\Valdrin\Zel\ClockSync" is 1. It binds to "BindAddress" (default
// 127.0.0.1), takes requests only from senders in "AllowedSenders" (an
// allow-list as in PeerAllowList.h; default loopback) and refuses a request
// that would move the clock by more than "MaxStepSeconds" (default 3600).
// Every clock set is logged.
#include "Comm/SerialPort.h"

#include <chrono>
#include <cstdint>
#include <memory>

class CPort;
class CTCPPort;
namespace sys {
class Resolver;
}

namespace comm {

inline constexpr const char* kClockSyncKey = "SOFTWARE\\Valdrin\\Zel\\ClockSync";
inline constexpr const char* kSyncListenValue = "Listen";
inline constexpr const char* kSyncBindAddressValue = "BindAddress";
inline constexpr const char* kSyncAllowedSendersValue = "AllowedSenders";
inline constexpr const char* kSyncMaxStepValue = "MaxStepSeconds";
inline constexpr const char* kSyncDefaultBindAddress = "127.0.0.1";
inline constexpr const char* kSyncDefaultAllowedSenders = "127.0.0.0/8";
inline constexpr long long kSyncDefaultMaxStepSeconds = 3600;

inline constexpr const char* kSyncService = "Zel_Sync";
inline constexpr unsigned short kSyncDefaultPort = 5100;
inline constexpr uint32_t kSyncRequestSize = 40;
inline constexpr uint32_t kSyncRequestType = 1;
inline constexpr uint32_t kSyncMaxDatagram = 512;
inline constexpr uint32_t kSyncThreadStopMs = 1000;

// The host and service look-ups of the clock synchronisation (the system's
// unless set; null restores it). The service port is looked up again after.
void SetClockSyncResolver(std::shared_ptr<sys::Resolver> resolver);

// The UDP port of the service "Zel_Sync" ("udp"), else 5100; looked up once.
unsigned short SyncUdpPort();

// Sets the PC clock to `utc` and logs it with `source`; a refusal is
// logged. 0 or the system's error number.
int SetPCClock(std::chrono::system_clock::time_point utc, const char* source);

// The 40-byte request carrying `utc`.
void BuildSyncRequest(std::chrono::system_clock::time_point utc, unsigned char (&request)[kSyncRequestSize]);
// The time of a request: false unless it is 40 bytes of type 1 with a real
// date from 1970 on.
bool DecodeSyncRequest(const unsigned char* data, uint32_t length, std::chrono::system_clock::time_point& utc);

} // namespace comm

// The time-box port.
uint32_t CreateSyncBoxPort(const char* portAndConfig);
void DestroySyncBoxPort();
void RegisterAdditionalSyncBoxPort(CPort* port);
void UnregisterAdditionalSyncBoxPort();
void GetSyncBoxPort(CPort*& port);
// The box's local time and daylight flag; with `setPC` the PC clock is set.
uint32_t GetSyncBoxTime(SyncBoxTimeTp& time, bool& daylightSaving, bool setPC);

// The UDP listener.
uint32_t CreateSyncThread();
void DestroySyncThread();
bool SyncThreadRunning();
// One clock request to `host` (dotted address or name).
uint32_t SendSyncRequest(const char* host);

// The devices' clocks; with `setPC` the PC clock is set from the time box
// first.
uint32_t SyncIdleDevice(bool setPC, CPort* port, uint32_t mask);
uint32_t SyncIdleDevices(bool setPC, uint32_t mask);
uint32_t Sync16BitHUBRA(bool setPC, CTCPPort* port);
