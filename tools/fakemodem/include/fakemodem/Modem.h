#pragma once
// A modem on a pseudo-terminal that answers V.250 AT commands and, behind
// CONNECT, serves a simulated device (devsim::Device) or any other peer of
// a line (lineserve::Peer; its OnHangUp at each call's start and end).
// The line side is the
// pty's slave, opened and closed by the program under test; its close is
// the modem's DTR drop: the call ends and the modem waits in command mode
// for the next open. A thread of its own serves the pty until Stop.
//
// Commands: a line starting with "AT" (any case), ended by CR. Understood:
// Z (reset: echo and verbose results on), E0/E1, V0/V1, Q0/Q1, H (hang up),
// A (answer a ringing call), D<dial string> (the rest of the line), O (back
// to a held call), and the rest (S registers, &-commands, X, M, L, +...) is
// taken with OK. "+++" alone in the data stream returns to command mode with
// the call held. A byte received while dialling aborts the dial (NO CARRIER).
//
// Every call is thread-safe.
#include "devsim/Device.h"
#include "lineserve/LineServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakemodem {

// How the modem answers a dial command.
enum class DialResult { Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Error, Silent };

class Modem {
public:
    explicit Modem(devsim::Device& device);
    // `peer` is called on the modem's thread and outlives the modem.
    explicit Modem(lineserve::Peer& peer);
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // A new pty; its slave's path in `path`. 0 or an errno value.
    int StartPty(std::string& path);
    void Stop();

    void SetDialResult(DialResult result);
    // Time from a dial or answer command to its result.
    void SetConnectDelay(uint32_t ms);
    // The speed in "CONNECT <speed>".
    void SetConnectSpeed(uint32_t bps);
    // A silent modem takes commands and answers none.
    void SetSilent(bool silent);
    // One RING to the line (ATA answers it); false when nobody holds the
    // line or a call is on.
    bool Ring();
    // Ends a connected call from the far end: NO CARRIER, command mode;
    // false when no call is connected.
    bool DropCarrier();

    // Every command line received, in order (without its CR).
    std::vector<std::string> Commands() const;
    // Closes of the line by the program under test (DTR drops).
    uint32_t HangUps() const;
    bool Connected() const;

    // Waits until `command` has been received (true); false when the time
    // runs out, the line is hung up or the modem stops first.
    bool WaitForCommand(const std::string& command, uint32_t timeoutMs);
    // Waits until a call is connected; false as above.
    bool WaitForConnect(uint32_t timeoutMs);
    // Waits until the line has been closed `count` times in all; false when
    // the time runs out or the modem stops.
    bool WaitForHangUps(uint32_t count, uint32_t timeoutMs);

private:
    enum class Mode { NoLine, Command, Dialling, Answering, Data };
    enum class Request { Ring, DropCarrier };

    void Run();
    // One pass over the line; false when the thread is to end.
    bool Step();
    void ReadLine();
    void OnCommandBytes(const char* data, size_t size);
    void OnDataBytes(const char* data, size_t size);
    void Execute(const std::string& line);
    void StartConnecting(Mode mode);
    void FinishConnecting();
    // Data mode with the far end: CONNECT to the line.
    void Connect();
    void HandleRequests();
    // The line's close (DTR drop): command mode without a line. `counted`:
    // also a hang-up of HangUps (not when the close watch counts them).
    void LineClosed(bool counted);
    // Takes the close watch's events: each close of the line is a hang-up,
    // also one the program followed at once with a new open.
    void TakeCloses();
    void Result(const char* verbose, int numeric);
    void Write(const std::string& bytes);
    // Waits on the state's condition until `done` holds or the wait ends.
    template <class Done> bool WaitFor(Done done, uint32_t timeoutMs, bool endOnHangUp);

    std::unique_ptr<lineserve::Peer> ownPeer_;
    lineserve::Peer& peer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Settings and what tests read (under mutex_).
    DialResult dialResult_ = DialResult::Connect;
    uint32_t connectDelayMs_ = 0;
    uint32_t speed_ = 9600;
    bool silent_ = false;
    std::vector<std::string> commands_;
    uint32_t hangUps_ = 0;
    bool connected_ = false;
    bool stopped_ = false;
    std::deque<Request> requests_;
    bool lineOpen_ = false;
    // The thread's own.
    Mode mode_ = Mode::NoLine;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    bool ringing_ = false;
    bool callHeld_ = false;
    std::string cmdBuf_;
    std::chrono::steady_clock::time_point connectAt_;
    int master_ = -1;
    int wakeFd_ = -1;
    // Closes of the line's side (inotify on it); -1 without, and then a
    // close is seen as the master's hang-up, which a quick new open hides.
    int closeWatch_ = -1;
    std::thread thread_;
};

} // namespace fakemodem
