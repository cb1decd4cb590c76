/*
 * Plays the server end of a redirected connection on a loopback TCP port, so that tests can
 * inspect requests and choose the replies. Start puts up a waiting port and a thread; Run turns
 * each opened port into a link and puts up the next one, and Serve records incoming blocks and
 * sends back what the answerer returns. The lock covers the blocks, the answerer and the call
 * count, which tests use while the thread runs. The waiting port and the links have no lock, so
 * Start and Stop touch them only while the thread is not running.
 */
#include "redir/FakeServer.h"

#include "KorQDev/config/ReDirConnectionCfg.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/RPCPacket.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Wait.h"

#include <cstdio>

namespace kortest {

// The record points at the event, so the event comes first and the object lives on the heap, where
// moving its owner leaves both in place. The port is last and thus destroyed first, before the
// record its open job reports to.
struct FakeServer::Waiting {
    sys::Event event{true, false};
    CommResTp record{&event};
    std::unique_ptr<CRedirPort> port;
};

// Twelve zero bytes come first, then four more, the result at offset 16, the length at 20 and the
// data from 24. A negative length stands for the real size: "abc" gives 3 and 27 bytes in all.
// Other values let a test announce a length that differs from the data.
std::string AnswerReply(uint32_t result, const std::string& data, int64_t length)
{
    std::string reply(12, '\0');
    unsigned char field[12] = {};
    rpc::PutU32(field + 4, result);
    rpc::PutU32(field + 8, length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    reply.append(reinterpret_cast<const char*>(field), sizeof field);
    return reply + data;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char byte[4];
    for (unsigned char c : bytes) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", c);
        out += byte;
    }
    return out;
}

FakeServer::FakeServer() = default;
FakeServer::~FakeServer() { Stop(); }

bool FakeServer::Start()
{
    m_Port = commtest::FreeTcpPort();
    m_pWaiting = NewWaiting();
    if (!m_pWaiting)
        return false;
    return m_Thread.Start([this](sys::Event& stop) { Run(stop); });
}

void FakeServer::Stop()
{
    // The thread has to end first, because it uses the waiting port and the links without a lock.
    m_Thread.StopAndWait(sys::kInfinite);
    m_pWaiting.reset();
    // The array's destructor would too; the links go before the answerer.
    CRedirConnection* link = nullptr;
    uint32_t result = 0;
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    while (m_Links.GetSize() > 0 && m_Links.GetNextActiveConn(link, result, number, data))
        m_Links.DestroyConnAndPort(link);
}

std::unique_ptr<FakeServer::Waiting> FakeServer::NewWaiting()
{
    auto waiting = std::make_unique<Waiting>();
    waiting->port = std::make_unique<CRedirPort>();
    if (waiting->port->InitTCP(m_Port, commtest::kLoopback, false) != 0 ||
        waiting->port->StartOpenJob(waiting->record, "") != 0)
        return nullptr;
    return waiting;
}

void FakeServer::Run(sys::Event& stop)
{
    while (!stop.IsSet()) {
        sys::WaitAny({&stop, &m_AppEvent, &m_pWaiting->event}, {}, 200);
        if (stop.IsSet())
            return;
        // Reset comes before the result is read: an open that finishes in between is seen in the
        // result, and a later one sets the event again.
        m_pWaiting->event.Reset();
        const uint32_t opened = m_pWaiting->record.GetEndResult();
        if (opened != comm::kStatusRunning) {
            std::unique_ptr<Waiting> taken = std::move(m_pWaiting);
            CRedirConnection* conn = nullptr;
            if (opened == 0 && taken->port->CreateRedirConn(conn, CReDirConnectionCfg::kSWDevId, 0, 0) == 0 &&
                conn->StartDataTransfer(0) == 0 && conn->ShareApp(CReDirConnectionCfg::kSWDevId, 0, &m_AppEvent) == 0) {
                m_Links.AddConn(conn);
                // Until this point the local owner destroys the port, which covers each failed
                // step above.
                taken->port.release(); // the array destroys it with the link
                std::lock_guard lock(m_Lock);
                ++m_Calls;
            } else if (conn) {
                conn->StopDataTransfer();
            }
            // The next caller finds a waiting port while this one is served
            // (the listener stays meanwhile).
            m_pWaiting = NewWaiting();
            if (!m_pWaiting)
                return;
        }
        Serve();
    }
}

void FakeServer::Serve()
{
    // Reset before the links are emptied, so a request arriving meanwhile sets the event again and
    // is served on the next pass.
    m_AppEvent.Reset();
    CRedirConnection* link = nullptr;
    uint32_t result = 0;
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    while (m_Links.GetNextActiveConn(link, result, number, data)) {
        if (result != 0) {
            m_Links.DestroyConnAndPort(link);
            continue;
        }
        const std::string block = data ? std::string(reinterpret_cast<const char*>(data->GetPtr()), data->GetSize())
                                       : std::string();
        Answerer answerer;
        {
            std::lock_guard lock(m_Lock);
            m_Blocks.push_back(block);
            // Copied under the lock but called outside it, so an answerer may itself call Blocks
            // or SetAnswerer without a deadlock.
            answerer = m_Answerer;
        }
        ServerAnswer answer = answerer ? answerer(block) : ServerAnswer{0, AnswerReply(0)};
        std::unique_ptr<CGlbMem> reply;
        if (!answer.reply.empty()) {
            reply = std::make_unique<CGlbMem>();
            reply->AddTail(static_cast<unsigned long>(answer.reply.size()), answer.reply.data());
        }
        link->SendReply(number, answer.result, reply);
    }
}

void FakeServer::SetAnswerer(Answerer answerer)
{
    std::lock_guard lock(m_Lock);
    m_Answerer = std::move(answerer);
}

std::vector<std::string> FakeServer::Blocks() const
{
    std::lock_guard lock(m_Lock);
    return m_Blocks;
}

std::vector<uint32_t> FakeServer::JobIds() const
{
    std::vector<uint32_t> ids;
    // The size is tested first, which keeps the reads of the leading two bytes and of the id at
    // offsets 12 to 15 inside the block. Other blocks are skipped.
    for (const std::string& block : Blocks())
        if (block.size() >= 20 && rpc::GetU16(reinterpret_cast<const unsigned char*>(block.data())) == 0x0227)
            ids.push_back(rpc::GetU32(reinterpret_cast<const unsigned char*>(block.data()) + 12));
    return ids;
}

void FakeServer::ClearBlocks()
{
    std::lock_guard lock(m_Lock);
    m_Blocks.clear();
}

int FakeServer::Calls() const
{
    std::lock_guard lock(m_Lock);
    return m_Calls;
}

} // namespace kortest
