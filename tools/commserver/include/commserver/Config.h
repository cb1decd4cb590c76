#pragma once
// The communication server's configuration: an INI file.
//
//   [Server]
//   Address=127.0.0.1        interface the links are taken on (IPv4 or IPv6)
//   Port=5100                0 or missing: the redirector's service port
//   LockFile=PATH            missing: the redirector's presence lock
//   Listeners=4              ports waiting for a call at any time
//   MaxLinks=64              links at most (waiting ports included); when
//                            full, a caller is taken in place of a link with
//                            nothing outstanding (README: which one); a link
//                            has a quarter of them for its waits for a call
//                            and the links made on those
//   MaxLinksPerPeer=32       links at most from one remote address
//                            (loopback callers are not limited so)
//   HandshakeTime=5          seconds a caller has for its first packet (1..600)
//   IdleTimeout=1800         seconds a link may stay silent (0: no limit)
//   WaitLife=600             seconds a wait for a call lasts without a call
//   UnfinishedMB=256         MiB that requests still arriving may hold in all
//                            (1..65536)
//   TrustedPeers=ADDR ...    peers whose register packets are taken
//
//   [Device <name>]          one section per shared device
//   Port=Serial              port class (as the port factory names it)
//   Config=PortID=/dev/pts/3, Baudrate=9600
//   Protocol=97              protocol id (> 0)
//   Address=1                device address (1..65535)
//   Key=0                    key it is shared under (0: the address)
//   OpenAddress=HOST         the port's open address (a TCP port's host;
//                            empty: a TCP port waits for the device's call)
//
//   [KorQ <name>]            a KORVAL Q device served as software device -26
//   File=PATH                its device configuration file (serial link)
//   DeviceID=1               its id in the jobs (default: its position, 1..)
#include <string>
#include <vector>

namespace commserver {

struct DeviceCfg {
    std::string name;
    std::string portClass;
    std::string portConfig;
    int protocolId = 0;
    int address = 0;
    int key = 0;
    std::string openAddress;
};

struct KorQDeviceCfg {
    std::string name; // as the device list gives it
    int id = 0;
    std::string file;
};

struct ServerCfg {
    std::string address = "127.0.0.1";
    unsigned short port = 0;
    std::string lockPath;
    int listeners = 4;
    int maxLinks = 64;
    int maxLinksPerPeer = 32;
    int handshakeSec = 5;
    int idleTimeoutSec = 1800;
    int waitLifeSec = 600;
    int unfinishedMB = 256;
    std::string trustedPeers;
    std::vector<DeviceCfg> devices;
    std::vector<KorQDeviceCfg> korqDevices;
};

inline constexpr int kMaxListeners = 64;
inline constexpr int kMaxLinks = 1024;
inline constexpr int kMaxIdleTimeoutSec = 7 * 24 * 3600;
inline constexpr int kMaxHandshakeSec = 600;
inline constexpr int kMaxUnfinishedMB = 65536;

// Reads `path` into `cfg`; false with the reason in `error` for a missing
// file or a value out of range.
bool LoadConfig(const std::string& path, ServerCfg& cfg, std::string& error);

} // namespace commserver
