#pragma once
// A serial line for tests of what pseudo-terminals cannot do: its far end is
// a socket the test reads and writes (PeerFd), breaks and line errors are
// injected by the test and counted like a UART's driver counts them, and
// what the line was told to do is kept in a trace:
//   "open <path>", "config", "break on", "break off", "tx <hex bytes>",
//   "purge", "drop", "close".
#include "platform/sys/SerialLine.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sys {

class FakeSerialLine final : public SerialLine {
public:
    FakeSerialLine() = default;
    ~FakeSerialLine() override;
    FakeSerialLine(const FakeSerialLine&) = delete;
    FakeSerialLine& operator=(const FakeSerialLine&) = delete;

    int Open(const std::string& path) override;
    int Configure(const SerialSettings& settings) override;
    bool IsOpen() const override;
    int Fd() const override;
    int Read(void* buffer, size_t size, size_t& got) override;
    int Write(const void* data, size_t length, size_t& written) override;
    int Purge(bool tx, bool rx) override;
    int SetBreak(bool on) override;
    int GetCounters(SerialCounters& counters) override;
    int DropModemLines() override;
    bool HungUp() const override;
    void Close() override;
    // Each fake line is a device of its own.
    std::string Identity() const override { return "fake" + std::to_string(number_); }

    // The test's side.
    // The next Open fails with `error` (0: opens).
    void SetOpenError(int error);
    // The far end of the line (blocking); -1 before the first Open. It stays
    // readable after Close until the next Open.
    int PeerFd() const;
    // A break from the far end: counted, and a 0 byte arrives as on a UART.
    void InjectBreak();
    // A framing error: counted, a 0 byte arrives.
    void InjectFrameError();
    // The far end goes away (its side is closed): reads give end of file.
    void HangUp();
    std::vector<std::string> Trace() const;
    // How often the line was read (also while closed): a port reads it
    // around each wait, so a test can tell that its thread went round.
    uint64_t Reads() const;
    void ClearTrace();
    SerialSettings LastSettings() const;

private:
    void Note(std::string entry);
    void InjectZero();

    inline static std::atomic<uint64_t> made_{0};
    const uint64_t number_ = ++made_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int peer_ = -1;
    int openError_ = 0;
    bool breakOn_ = false;
    uint64_t reads_ = 0;
    SerialCounters counters_;
    SerialSettings settings_;
    std::vector<std::string> trace_;
};

} // namespace sys
