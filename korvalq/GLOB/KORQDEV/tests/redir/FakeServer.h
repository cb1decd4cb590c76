#pragma once
// A communication server for the redirector tests: it takes redirector
// links on a loopback port, serves the software device -26 on each and
// answers every block through the test's function; the blocks it got are
// kept. A link that breaks goes; the next call is taken.
#include "Comm/RedirConnArray.h"

#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kortest {

struct ServerAnswer {
    uint32_t result = 0;  // the job's end result at the client
    std::string reply;    // the reply data, 12-byte header included
};

// The reply whose answer holds `result`, the data length (that of `data`
// unless given) and `data`.
std::string AnswerReply(uint32_t result, const std::string& data = {}, int64_t length = -1);
// The little-endian bytes of a block for the expectations.
std::string Hex(const std::string& bytes);

class FakeServer {
public:
    using Answerer = std::function<ServerAnswer(const std::string& block)>;

    FakeServer();
    ~FakeServer();
    // Listens; false when it cannot.
    bool Start();
    void Stop();
    unsigned short Port() const { return m_Port; }

    void SetAnswerer(Answerer answerer);
    std::vector<std::string> Blocks() const;
    // The job ids of the job blocks received so far.
    std::vector<uint32_t> JobIds() const;
    void ClearBlocks();
    // Links taken so far.
    int Calls() const;

private:
    struct Waiting;
    void Run(sys::Event& stop);
    std::unique_ptr<Waiting> NewWaiting();
    void Serve();

    unsigned short m_Port = 0;
    sys::Event m_AppEvent{true, false};
    CRedirConnArray m_Links;
    std::unique_ptr<Waiting> m_pWaiting;
    mutable std::mutex m_Lock;
    Answerer m_Answerer;
    std::vector<std::string> m_Blocks;
    int m_Calls = 0;
    sys::Thread m_Thread;
};

} // namespace kortest
