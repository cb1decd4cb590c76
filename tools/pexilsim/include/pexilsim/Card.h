#pragma once
// The PEXILi card simulator: the card's window (0xC0000 to 0xEFFFF) on a
// shared segment that several processes map, the hardware-access backend
// on it, and the firmware of a card in the window.
//
// The firmware answers the command area (start and done flags, line, type,
// parameters, data), keeps one receive ring per open line in the card's
// memory, and a send buffer per line whose count it shows in the line's
// table. What a line transmits is recorded; what arrives on a line is
// given by the test. It can also misbehave: hold a line's transmission,
// never finish a command, report line errors.
#include "Comm/DriverAgent.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SharedSegment.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pexilsim {

// A clock whose ticks run at a tenth of real time, so that the card's
// command limits (about 100 ms) hold on a machine so loaded that a
// simulated card may wait that long for the processor. Sleeps are real.
class SlowClock final : public sys::Clock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override { real_.Sleep(ms); }
    std::chrono::system_clock::time_point Now() override { return real_.Now(); }

private:
    sys::SystemClock real_;
    const uint32_t start_ = real_.TickCount();
};

// The shared window; byte access is atomic, so the firmware's and the
// PC's views stay ordered.
class Window {
public:
    // Opens (or makes) the segment `name`; null when it cannot be had.
    static std::unique_ptr<Window> Open(const std::string& name, std::string* error = nullptr);
    static bool Unlink(const std::string& name) { return sys::SharedSegment::Unlink(name); }

    uint8_t Read(uint32_t offset) const;
    void Write(uint32_t offset, uint8_t value);
    uint16_t ReadWord(uint32_t offset) const;
    // High byte first, as the PC writes words.
    void WriteWord(uint32_t offset, uint16_t value);

private:
    explicit Window(std::unique_ptr<sys::SharedSegment> segment) : segment_(std::move(segment)) {}
    uint8_t* Bytes() const { return static_cast<uint8_t*>(segment_->Data()); }
    std::unique_ptr<sys::SharedSegment> segment_;
};

// The hardware-access calls on the window `name`.
std::unique_ptr<pexili::DriverAgent> MakeDriverAgent(const std::string& name);

struct Command {
    int line = 0;
    uint16_t type = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    std::vector<uint8_t> data; // the data area as far as the command uses it
};

class Card {
public:
    // Runs the firmware of the card at `address` (physical, 0xC0000 to
    // 0xEFFFF) with `dpmKB` of memory in window `name`.
    Card(const std::string& name, uint32_t address, uint32_t dpmKB);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    bool Running() const { return window_ != nullptr; }
    uint32_t Base() const { return base_; }
    uint16_t StatusWord() const { return 0x5A01; }

    // Bytes that arrive on `line` go into its receive ring (what does not
    // fit is lost and the overrun word set); false when the line is closed.
    bool Deliver(int line, const std::string& bytes);
    // What `line` has transmitted.
    std::string Sent(int line);
    // A held line keeps what it is given in its send buffer until Transmit.
    void HoldTransmit(int line, bool hold);
    void Transmit(int line, uint32_t count);
    uint32_t SendBufCount(int line);
    bool LineOpen(int line);
    uint32_t Breaks(int line);
    // The error bits that the next command 9 on `line` reports.
    void InjectErrors(int line, uint8_t bits);
    // The next command of `type` is never finished.
    void SwallowNext(uint16_t type);
    // Every command the firmware has carried out (swallowed ones too).
    std::vector<Command> Commands();
    size_t CommandCount();
    // Commands whose area another writer changed while they ran.
    uint64_t Overlaps() const { return overlaps_.load(); }
    // A word of the card's memory (offset from the card's base).
    uint16_t Peek(uint32_t offset) const { return window_->ReadWord(base_ + offset); }
    void Poke(uint32_t offset, uint16_t value) { window_->WriteWord(base_ + offset, value); }
    // Waits up to `ms` for `cond`.
    static bool WaitFor(const std::function<bool()>& cond, uint32_t ms = 5000);

private:
    struct Line {
        bool open = false;
        std::string sent;
        std::deque<uint8_t> sendBuf;
        bool hold = false;
        uint8_t errors = 0;
        uint32_t breaks = 0;
        uint16_t ringOffset = 0;
        uint16_t ringSize = 0;
    };

    void Run(sys::Event& stop);
    void Execute(const Command& cmd);
    void ShowSendCount(int line, Line& l);
    uint32_t W(uint32_t off) const { return base_ + off; }

    std::unique_ptr<Window> window_;
    const uint32_t base_;
    std::mutex mutex_;
    std::map<int, Line> lines_;
    std::vector<Command> commands_;
    std::vector<uint16_t> swallow_;
    std::atomic<uint64_t> overlaps_{0};
    sys::Thread thread_;
};

} // namespace pexilsim
