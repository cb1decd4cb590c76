#include "commserver/Server.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "Util/Log.h"
#include "platform/sys/IpAddress.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace comm;

namespace commserver {

namespace {

std::string Hex(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

} // namespace

// A device of the configuration on its own port.
struct CommServer::Device {
    DeviceCfg cfg;
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr; // the port's
};

// A port that waits for a call, and the record of its open job.
struct CommServer::Waiting {
    sys::Event event{true, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};
    // Goes first: its thread uses the record.
    std::unique_ptr<CPort> port;
};

// A link: the port a call came in on and its redirector connection.
struct CommServer::Link {
    std::unique_ptr<CPort> port;
    CRedirConnection* conn = nullptr; // the port's
};

CommServer::CommServer(ServerCfg cfg) : m_Cfg(std::move(cfg))
{
    m_Cfg.listeners = std::clamp(m_Cfg.listeners, 1, std::min(m_Cfg.maxLinks, kMaxListeners));
}

CommServer::~CommServer() { Stop(); }

bool CommServer::Start(std::string& error)
{
    if (m_Started) {
        error = "already started";
        return false;
    }
    sys::IpAddress address;
    if (!sys::ParseIpAddress(m_Cfg.address, address) || address.v6) {
        error = "address " + m_Cfg.address + " is no IPv4 address";
        return false;
    }
    m_LocalAddr = (uint32_t{address.bytes[0]} << 24) | (uint32_t{address.bytes[1]} << 16) |
                  (uint32_t{address.bytes[2]} << 8) | address.bytes[3];
    if (!TakeLock(error))
        return false;
    m_Started = true;
    if (!OpenDevices(error) || !OpenListener(error)) {
        Stop();
        return false;
    }
    TopUpListeners();
    if (!m_Thread.Start([this](sys::Event& stop) { Run(stop); })) {
        error = "no thread";
        Stop();
        return false;
    }
    return true;
}

bool CommServer::TakeLock(std::string& error)
{
    m_LockPath = m_Cfg.lockPath;
    if (m_LockPath.empty()) {
        if (int rc = CRedirPort::ServerLockPath(m_LockPath)) {
            error = std::string("no runtime directory: ") + std::strerror(rc);
            return false;
        }
    }
    const std::string lockFile = sys::LockFile::PathFor(m_LockPath);
    // A server that runs holds it for good: no need to wait for it.
    if (sys::LockFile::IsHeld(m_LockPath)) {
        error = "another server holds the lock " + lockFile;
        return false;
    }
    m_Lock.emplace(m_LockPath, kLockWaitMs);
    if (!m_Lock->Held()) {
        int rc = m_Lock->Error();
        m_Lock.reset();
        error = rc == EWOULDBLOCK ? "another server holds the lock " + lockFile
                                  : "cannot take the lock " + lockFile + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

bool CommServer::OpenDevices(std::string& error)
{
    for (const DeviceCfg& cfg : m_Cfg.devices) {
        auto dev = std::make_unique<Device>();
        dev->cfg = cfg;
        CPort* made = nullptr;
        uint32_t rc = CPort::CreateAndInitPort(cfg.portClass.c_str(), cfg.portConfig.c_str(), made);
        dev->port.reset(made);
        if (rc == 0)
            rc = dev->port->Open("");
        if (rc == 0)
            rc = dev->port->CreateConn(cfg.protocolId, cfg.address, 0, dev->conn);
        if (rc != 0) {
            error = "device " + cfg.name + ": " + Hex(rc);
            return false;
        }
        m_Devices.push_back(std::move(dev));
    }
    return true;
}

bool CommServer::OpenListener(std::string& error)
{
    uint32_t rc = 0;
    std::unique_ptr<Waiting> first = NewListener(rc);
    if (!first) {
        error = "cannot listen on " + m_Cfg.address + ":" + std::to_string(m_Port) + ": " + Hex(rc);
        return false;
    }
    m_Waiting.push_back(std::move(first));
    return true;
}

std::unique_ptr<CommServer::Waiting> CommServer::NewListener(uint32_t& code)
{
    auto waiting = std::make_unique<Waiting>();
    auto port = std::make_unique<CRedirPort>();
    if (m_Cfg.port != 0)
        m_Port = m_Cfg.port;
    if (m_Port == 0) {
        // The redirector's service port, as a client finds it.
        code = port->Init("UseRemoteRedirSrv=1");
        if (code != 0)
            return nullptr;
        m_Port = port->GetPortNumber();
        port = std::make_unique<CRedirPort>();
    }
    code = port->InitTCP(m_Port, m_LocalAddr, true);
    if (code == 0)
        code = port->StartOpenJob(waiting->record, "");
    if (code != 0)
        return nullptr;
    waiting->port = std::move(port);
    return waiting;
}

void CommServer::TopUpListeners()
{
    while (m_Waiting.size() < static_cast<size_t>(m_Cfg.listeners) &&
           m_Waiting.size() + m_Links.size() < static_cast<size_t>(m_Cfg.maxLinks)) {
        uint32_t rc = 0;
        std::unique_ptr<Waiting> waiting = NewListener(rc);
        if (!waiting) {
            LogMsgLn("CommServer::TopUpListeners - no port waiting for a call (0x%X).", rc);
            return;
        }
        m_Waiting.push_back(std::move(waiting));
    }
}

void CommServer::Stop()
{
    m_Thread.StopAndWait(sys::kInfinite);
    for (auto& link : m_Links)
        EndLink(*link);
    m_Links.clear();
    m_NrOfLinks.store(0);
    m_Waiting.clear();
    m_Devices.clear();
    m_Lock.reset();
    m_Started = false;
}

void CommServer::Run(sys::Event& stop)
{
    std::vector<sys::Event*> events;
    while (!stop.IsSet()) {
        events.assign(1, &stop);
        for (auto& waiting : m_Waiting)
            events.push_back(&waiting->event);
        sys::WaitAny(events, {}, kPollMs);
        if (stop.IsSet())
            break;
        CheckWaiting();
        ServeLinks();
        TopUpListeners();
    }
}

void CommServer::CheckWaiting()
{
    for (size_t i = 0; i < m_Waiting.size();) {
        Waiting& waiting = *m_Waiting[i];
        // Reset before the look: a change after it sets the event again.
        waiting.event.Reset();
        const uint32_t result = waiting.record.GetEndResult();
        if (result == kStatusRunning) {
            ++i;
            continue;
        }
        std::unique_ptr<Waiting> taken = std::move(m_Waiting[i]);
        m_Waiting.erase(m_Waiting.begin() + static_cast<std::ptrdiff_t>(i));
        if (result == 0)
            StartLink(std::move(taken));
        else
            LogMsgLn("CommServer::CheckWaiting - waiting for a call ended with 0x%X.", result);
    }
}

void CommServer::StartLink(std::unique_ptr<Waiting> waiting)
{
    auto link = std::make_unique<Link>();
    link->port = std::move(waiting->port);
    uint32_t rc = link->port->CreateRedirConn(link->conn, 0, 0, 0);
    if (rc == 0)
        rc = link->conn->StartDataTransfer(0);
    if (rc != 0) {
        LogMsgLn("CommServer::StartLink - link not started (0x%X).", rc);
        EndLink(*link);
        return;
    }
    m_Links.push_back(std::move(link));
    m_NrOfLinks.store(m_Links.size());
}

void CommServer::ServeLinks()
{
    for (size_t i = 0; i < m_Links.size();) {
        uint32_t code = 0;
        if (!m_Links[i]->port->LineBroken(code)) {
            ++i;
            continue;
        }
        EndLink(*m_Links[i]);
        m_Links.erase(m_Links.begin() + static_cast<std::ptrdiff_t>(i));
        m_NrOfLinks.store(m_Links.size());
    }
}

void CommServer::EndLink(Link& link)
{
    if (link.conn)
        link.conn->StopDataTransfer();
    link.port.reset();
    link.conn = nullptr;
}

} // namespace commserver
