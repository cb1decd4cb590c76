// The PC clock: setting it, the time-box port and the UDP clock request.
#include "Comm/ClockSync.h"

#include "Comm/CommResults.h"
#include "Comm/DLSocket.h"
#include "Comm/Port.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Resolver.h"
#include "platform/sys/SystemTime.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using namespace comm;
using std::chrono::system_clock;

namespace {

// Sets the PC clock, reads the time box through a port, and builds, decodes and sends the UDP
// clock request. SendSyncRequest resolves the host, packs the current time and sends it to the
// port from SyncUdpPort; DecodeSyncRequest turns such bytes back into a time that SetPCClock can
// apply. One mutex guards the ports, the resolver and the cached port number. It is not recursive,
// so code that holds it must not call Resolver, SyncUdpPort or another function that locks it.
struct SyncState {
    std::mutex mutex;
    std::unique_ptr<CPort> boxPort;
    CPort* additionalPort = nullptr;
    std::shared_ptr<sys::Resolver> resolver;
    // 0 until looked up.
    unsigned short udpPort = 0;
};

SyncState& State()
{
    static SyncState* state = new SyncState;
    return *state;
}

// Hands out a shared reference, so a look-up can run without the lock and its resolver survives a
// replacement in the meantime.
std::shared_ptr<sys::Resolver> Resolver()
{
    SyncState& s = State();
    std::lock_guard lock(s.mutex);
    return s.resolver ? s.resolver : sys::DefaultResolver();
}

std::string TimeText(system_clock::time_point t)
{
    sys::CalendarTime c = sys::ToUtcCalendar(t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.millisecond);
    return text;
}

// Low byte first, whatever the machine's byte order: 2024 is 0x07E8 and becomes E8 07. Bits above
// the lowest 16 are dropped.
void PutU16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

unsigned GetU16(const unsigned char* p) { return p[0] | (p[1] << 8); }

} // namespace

namespace comm {

// A null resolver brings back the default one. The cached port is cleared so that the next
// SyncUdpPort call asks the new resolver.
void SetClockSyncResolver(std::shared_ptr<sys::Resolver> resolver)
{
    SyncState& s = State();
    std::lock_guard lock(s.mutex);
    s.resolver = std::move(resolver);
    s.udpPort = 0;
}

// Returns 0 or the error number of the failed set. `source` goes only into the log line and must
// not be null.
int SetPCClock(system_clock::time_point utc, const char* source)
{
    std::string text = TimeText(utc);
    int error = sys::GetSystemTime().Set(utc);
    if (error != 0)
        LogMsgLn("SetPCClock - setting the clock to %s from %s refused: %s.", text.c_str(), source,
                 std::strerror(error));
    else
        LogMsgLn("SetPCClock - clock set to %s from %s.", text.c_str(), source);
    return error;
}

void BuildSyncRequest(system_clock::time_point utc, unsigned char (&request)[kSyncRequestSize])
{
    std::memset(request, 0, sizeof request);
    // The type is a 32-bit value at bytes 4 to 7, low byte first; the zeroed bytes 5 to 7 complete
    // it, so it must fit in one byte.
    request[4] = kSyncRequestType;
    sys::CalendarTime c = sys::ToUtcCalendar(utc);
    // The day of the week stands between month and day. The day is thus field 3, at byte 24 + 2 *
    // 3 = 30, which is where DecodeSyncRequest reads it as t + 6.
    const int fields[8] = {c.year, c.month, c.dayOfWeek, c.day, c.hour, c.minute, c.second, c.millisecond};
    for (int i = 0; i < 8; ++i)
        PutU16(request + 24 + 2 * i, static_cast<unsigned>(fields[i]));
}

// `utc` is written only on success; a false result leaves the caller's value as it was.
bool DecodeSyncRequest(const unsigned char* data, uint32_t length, system_clock::time_point& utc)
{
    if (length != kSyncRequestSize)
        return false;
    // The top byte is widened to unsigned first, as shifting a value of 0x80 or more by 24 would
    // not fit a signed int.
    uint32_t type = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24);
    if (type != kSyncRequestType)
        return false;
    const unsigned char* t = data + 24;
    sys::CalendarTime c;
    c.year = static_cast<int>(GetU16(t));
    c.month = static_cast<int>(GetU16(t + 2));
    // The day of the week at t + 4 is skipped, since the date already determines it.
    c.day = static_cast<int>(GetU16(t + 6));
    c.hour = static_cast<int>(GetU16(t + 8));
    c.minute = static_cast<int>(GetU16(t + 10));
    c.second = static_cast<int>(GetU16(t + 12));
    c.millisecond = static_cast<int>(GetU16(t + 14));
    // The fields come from the network and can hold up to 65535 each, so they are checked before
    // the conversion.
    if (c.year < 1970 || !sys::IsRealDate(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond))
        return false;
    utc = sys::FromUtcCalendar(c);
    return true;
}

// The UDP port of the service, looked up once.
unsigned short SyncUdpPort()
{
    {
        SyncState& s = State();
        // Released before the look-up, because Resolver() takes the same mutex and a look-up may
        // take time. Two first callers may therefore both look the port up.
        std::lock_guard lock(s.mutex);
        if (s.udpPort != 0)
            return s.udpPort;
    }
    unsigned short port = 0;
    // A failed look-up and port 0 both give the default, which is cached too; 0 is never stored,
    // as it means not looked up.
    if (Resolver()->ServicePort(kSyncService, "udp", port) != 0 || port == 0)
        port = kSyncDefaultPort;
    SyncState& s = State();
    std::lock_guard lock(s.mutex);
    s.udpPort = port;
    return port;
}

} // namespace comm

uint32_t CreateSyncBoxPort(const char* portAndConfig)
{
    SyncState& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (s.boxPort)
            return kErrState;
    }
    std::string name, configuration;
    CPort::ParsePortAndConfig(portAndConfig ? portAndConfig : "", name, configuration);
    CPort* made = nullptr;
    uint32_t rc = CPort::CreateAndInitPort(name.c_str(), configuration.c_str(), made);
    // Takes ownership before the result is examined, so a port that fails to open is destroyed on
    // return.
    std::unique_ptr<CPort> port(made);
    if (rc == 0 && port)
        rc = port->Open("");
    if (rc != 0)
        return rc;
    std::lock_guard lock(s.mutex);
    // Checked again because the port was opened without the lock and another caller may have
    // stored one since. The port made here is then destroyed, after the lock is released.
    if (s.boxPort)
        return kErrState;
    s.boxPort = std::move(port);
    return 0;
}

void DestroySyncBoxPort()
{
    // Declared outside the locked block, so the port is destroyed after the mutex is free.
    std::unique_ptr<CPort> port;
    {
        SyncState& s = State();
        std::lock_guard lock(s.mutex);
        port.swap(s.boxPort);
    }
}

// The port stays the caller's property; a new registration replaces the former one, and null
// clears it.
void RegisterAdditionalSyncBoxPort(CPort* port)
{
    SyncState& s = State();
    std::lock_guard lock(s.mutex);
    s.additionalPort = port;
}

void UnregisterAdditionalSyncBoxPort() { RegisterAdditionalSyncBoxPort(nullptr); }

void GetSyncBoxPort(CPort*& port)
{
    SyncState& s = State();
    std::lock_guard lock(s.mutex);
    // The owned port goes first. The registered one belongs to someone else and is checked before
    // use. The pointer handed out does not keep its port alive.
    if (s.boxPort)
        port = s.boxPort.get();
    else if (s.additionalPort && CPort::PortValid(s.additionalPort))
        port = s.additionalPort;
    else
        port = nullptr;
}

// On failure `time` is reset but `daylightSaving` keeps its old value, so the result must be
// checked first.
uint32_t GetSyncBoxTime(SyncBoxTimeTp& time, bool& daylightSaving, bool setPC)
{
    time = SyncBoxTimeTp();
    CPort* port = nullptr;
    GetSyncBoxPort(port);
    if (!port)
        return kErrState;
    IOCIn_GetSyncBoxTime in;
    in.setClock = setPC;
    IOCOut_GetSyncBoxTime out;
    uint32_t rc = port->IOCtl(CSerialPort::kIOCtlGetSyncBoxTime, &in, &out, 0);
    if (rc == 0) {
        time = out.time;
        daylightSaving = out.daylightSaving;
    }
    return rc;
}

uint32_t SendSyncRequest(const char* host)
{
    std::string name = host ? host : "";
    // An address text is taken as it is, without a look-up.
    sys::IpAddress address;
    if (int error = WsaFromLookup(Resolver()->HostIp(name, address))) {
        LogSocketError("gethostbyname", error, name.c_str());
        return kErrTcpHostNotFound;
    }
    CDLSocket socket;
    uint32_t rc = socket.Init(CDLSocket::kDatagram, address.v6);
    if (rc != 0)
        return rc;
    unsigned short port = SyncUdpPort();
    unsigned char request[kSyncRequestSize];
    // The clock is read after the host and port look-ups, so their duration does not age the time
    // sent.
    BuildSyncRequest(sys::GetClock().Now(), request);
    int error = socket.sendto(request, sizeof request, port, address);
    if (error != 0) {
        LogSocketError("sendto", error, name.c_str());
        return kErrSyncRequestSend;
    }
    // Means only that the datagram was handed over for sending; no answer is awaited, so a refusal
    // at the other end goes unnoticed here.
    return 0;
}
