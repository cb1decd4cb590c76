#pragma once
// The connection that stands for one redirector link (over a redirector
// port to the communication server, or over any port whose peer is another
// redirector). The port makes it (CPort::CreateRedirConn).
//
// So far only its binding to the port is here (with the frames of the link
// on a port other than TCP); the link job that carries its requests and
// notifications is not, so the link never runs yet: DataTransferStarted is
// false and queuing a packet gives 3 (no link).
#include "Comm/Connection.h"

#include <cstdint>

class CRedirConnection : public CConnection {
public:
    // Buffer sizes of the port with frames and without (TCP).
    static constexpr int kFramedBufferSize = 4246;
    static constexpr int kUnframedBufferSize = 32812;

    CRedirConnection();
    ~CRedirConnection() override;

    // No port 3; an id above 0 or below -32768 2; a protocol handed in is
    // destroyed (the connection makes its own); then InitRedir with key 0.
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    // Binds the connection to `port` with its own id and key; on a port
    // without the TCP property the link is framed (CRedirProtocol).
    uint32_t InitRedir(CPort* port, short id, uint16_t key, int portParam);

    short GetOwnID() const { return m_OwnID; }
    uint16_t GetOwnKey() const { return m_OwnKey; }
    bool DataTransferStarted() const { return false; }
    // Queues a notification packet (type 33) for the far end: 3 while the
    // link does not run, which is always so far.
    uint32_t SendNotification(uint16_t kind, uint32_t value, uint64_t data);

private:
    short m_OwnID = 0;
    uint16_t m_OwnKey = 0;
};
