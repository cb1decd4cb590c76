// The card simulator: shared window, hardware-access backend, firmware.
#include "pexilsim/Card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace pexilsim {

namespace {

// Plays both ends of a card's memory: the PC's access calls and the firmware that answers them,
// meeting in one shared window of bytes. A thread in Card polls the command area, copies a command
// out, carries it out and sets the done word. Tests call Deliver, Transmit and the other line
// methods from their own thread, so these and Execute share the line state under mutex_. The
// offsets below count from the card's base, and W turns them into window offsets.
constexpr uint32_t kOffPCTaskID = 0;
constexpr uint32_t kOffStart = 2;
constexpr uint32_t kOffCleared = 4;
constexpr uint32_t kOffDone = 6;
constexpr uint32_t kOffLine = 10;
constexpr uint32_t kOffType = 12;
constexpr uint32_t kOffParam1 = 14;
constexpr uint32_t kOffParam2 = 16;
constexpr uint32_t kOffData = 18;
constexpr uint32_t kMaxData = 1000;
// The rings start behind the command data, which ends at 1017, and the line tables, whose last
// word is AddrOverrun(8) at 1150.
constexpr uint32_t kRingsStart = 1200;
constexpr uint32_t kSendBufSize = 4096;

uint32_t AddrOpen(int n) { return 1016 + 8 * n + 2; }
uint32_t AddrSendCount(int n) { return 1016 + 8 * n + 4; }
uint32_t AddrRingOffset(int n) { return 1016 + 8 * n + 6; }
uint32_t AddrRingSize(int n) { return 1080 + 8 * n; }
uint32_t AddrOldest(int n) { return 1080 + 8 * n + 2; }
uint32_t AddrRcvCount(int n) { return 1080 + 8 * n + 4; }
uint32_t AddrOverrun(int n) { return 1080 + 8 * n + 6; }

// Memory calls work only between opening and closing both the device and the memory range; outside
// that Fits refuses them with kDaFail.
class WindowDriverAgent final : public pexili::DriverAgent {
public:
    explicit WindowDriverAgent(std::string name) : name_(std::move(name)) {}
    int32_t DriverAgentOpen() override { return 0; }
    int32_t DriverAgentClose() override { return 0; }
    int32_t DaOpenDevice(const char* name, uint32_t) override
    {
        if (!name || std::strcmp(name, pexili::kDeviceName) != 0)
            return pexili::kDaFail;
        window_ = Window::Open(name_);
        return window_ ? 0 : pexili::kDaFail;
    }
    void DaCloseDevice() override { window_.reset(); }
    int32_t DaOpenMemRange(const char* name) override
    {
        // The range can be opened only after the device, since the device brings the window.
        if (!window_ || !name || std::strcmp(name, pexili::kMemRangeName) != 0)
            return pexili::kDaFail;
        mapped_ = true;
        return 0;
    }
    void DaCloseMemRange() override { mapped_ = false; }
    int32_t MemReadByte(uint32_t offset, uint8_t& value) override
    {
        if (!Fits(offset, 1))
            return pexili::kDaFail;
        value = window_->Read(offset);
        return 0;
    }
    int32_t MemWriteByte(uint32_t offset, uint8_t value) override
    {
        if (!Fits(offset, 1))
            return pexili::kDaFail;
        window_->Write(offset, value);
        return 0;
    }
    int32_t MemReadBufferByte(uint32_t offset, void* buffer, uint32_t count) override
    {
        // The whole span is checked first, so a refused call moves no bytes at all.
        if (!Fits(offset, count))
            return pexili::kDaFail;
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = window_->Read(offset + i);
        return 0;
    }
    int32_t MemWriteBufferByte(uint32_t offset, const void* buffer, uint32_t count) override
    {
        if (!Fits(offset, count))
            return pexili::kDaFail;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            window_->Write(offset + i, in[i]);
        return 0;
    }

private:
    bool Fits(uint32_t offset, uint32_t count) const
    {
        // Subtracting avoids a sum that could wrap: offset 10 with count 0xFFFFFFFF would add up
        // to 9 and seem to fit. A count of 0 at the very end of the window is accepted.
        return mapped_ && window_ && offset <= pexili::kWindowSize && count <= pexili::kWindowSize - offset;
    }

    std::string name_;
    std::unique_ptr<Window> window_;
    bool mapped_ = false;
};

} // namespace

// Only the time since construction is slowed: with a start of 5000, a real count of 6000 gives
// 5100.
uint32_t SlowClock::TickCount() { return start_ + (real_.TickCount() - start_) / 10; }

std::unique_ptr<Window> Window::Open(const std::string& name, std::string* error)
{
    auto segment = sys::SharedSegment::Open(name, pexili::kWindowSize, [](void*) {}, error);
    if (!segment)
        return nullptr;
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<Window>(new Window(std::move(segment)));
}

uint8_t Window::Read(uint32_t offset) const
{
    return std::atomic_ref<uint8_t>(Bytes()[offset]).load();
}

void Window::Write(uint32_t offset, uint8_t value) { std::atomic_ref<uint8_t>(Bytes()[offset]).store(value); }

uint16_t Window::ReadWord(uint32_t offset) const
{
    // The low byte lies at the lower offset: 0x5A01 is stored as 01, 5A.
    return static_cast<uint16_t>(Read(offset) | (Read(offset + 1) << 8));
}

void Window::WriteWord(uint32_t offset, uint16_t value)
{
    // With the high byte first, a flag that goes from 0 to 1 changes in the single store of its
    // low byte, after the rest of the word is in place.
    Write(offset + 1, static_cast<uint8_t>(value >> 8));
    Write(offset, static_cast<uint8_t>(value & 0xFF));
}

std::unique_ptr<pexili::DriverAgent> MakeDriverAgent(const std::string& name)
{
    return std::make_unique<WindowDriverAgent>(name);
}

// The base is the card's place within the window: address 0xD0000 gives 0x10000. Without a window
// no thread starts, and Running() tells the caller so.
Card::Card(const std::string& name, uint32_t address, [[maybe_unused]] uint32_t dpmKB)
    : window_(Window::Open(name)), base_(address - pexili::kWindowBase)
{
    if (!window_)
        return;
    thread_.Start([this](sys::Event& stop) { Run(stop); });
}

// The thread is stopped here, while the window, the mutex and the line state that Run uses still
// exist.
Card::~Card() { thread_.StopAndWait(10000); }

// Checks `cond` at least once, even with a limit of 0, and does not call it again after it has
// returned true, so a condition may collect data as it runs. The limit is real time, not
// SlowClock's.
bool Card::WaitFor(const std::function<bool()>& cond, uint32_t ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Card::Run(sys::Event& stop)
{
    while (!stop.IsSet()) {
        // The PC clears the cleared word with each command and the firmware
        // sets it when it takes one: a command is new while the word is 0.
        // The start flag alone does not tell: a command the PC gives up and
        // the next one may follow each other faster than the firmware looks.
        const bool started = window_->ReadWord(W(kOffStart)) == 1;
        const bool taken = window_->ReadWord(W(kOffCleared)) != 0;
        if (!started || taken) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        // Set before the command is carried out, not after: a PC that gives up and clears the word
        // for its next command would otherwise have that clear overwritten, and the next command
        // would not be taken.
        window_->WriteWord(W(kOffCleared), 1);
        Command cmd;
        cmd.line = window_->ReadWord(W(kOffLine));
        cmd.type = window_->ReadWord(W(kOffType));
        cmd.param1 = window_->ReadWord(W(kOffParam1));
        cmd.param2 = window_->ReadWord(W(kOffParam2));
        // Type 4 has its byte count in param1, cut to 1000 here. For the other types five bytes
        // are copied, which covers the five settings of an open.
        uint32_t dataLen = cmd.type == 4 ? std::min<uint32_t>(cmd.param1, kMaxData) : 5;
        for (uint32_t i = 0; i < dataLen; ++i)
            cmd.data.push_back(window_->Read(W(kOffData + i)));
        // A command is carried out while the PC has the card; a second
        // writer that puts another command into the area meanwhile is an
        // overlap. A PC that gave the command up (start flag 0) is not.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // A command given up this early is neither recorded nor carried out.
        if (window_->ReadWord(W(kOffStart)) != 1)
            continue;
        // An overlap is only counted; the command still runs from the copy in `cmd`.
        if (window_->ReadWord(W(kOffPCTaskID)) == 0 || window_->ReadWord(W(kOffLine)) != cmd.line ||
            window_->ReadWord(W(kOffType)) != cmd.type)
            overlaps_.fetch_add(1);
        {
            // One lock covers recording and carrying out, so a test that finds a command in
            // Commands() also finds its effect on the line.
            std::lock_guard lock(mutex_);
            commands_.push_back(cmd);
            auto it = std::find(swallow_.begin(), swallow_.end(), cmd.type);
            // One entry swallows one command. It is already recorded, and since the cleared word
            // stays 1 and the done word is not set, the PC waits in vain.
            if (it != swallow_.end()) {
                swallow_.erase(it);
                continue;
            }
            Execute(cmd);
        }
        // A command the PC gave up meanwhile is not reported done: the PC
        // may have written the next one.
        if (window_->ReadWord(W(kOffStart)) == 1 && window_->ReadWord(W(kOffType)) == cmd.type)
            window_->WriteWord(W(kOffDone), 1);
    }
}

// Must follow each change of a send buffer, with mutex_ held, or the PC sees an old count.
void Card::ShowSendCount(int line, Line& l)
{
    window_->WriteWord(W(AddrSendCount(line)), static_cast<uint16_t>(l.sendBuf.size()));
}

// Called with mutex_ held. Answers go into param1 or the data area, and Run sets the done word
// only afterwards, so the PC finds them complete.
void Card::Execute(const Command& cmd)
{
    // Handled before the line check, because this command needs no valid line.
    if (cmd.type == 17) {
        window_->WriteWord(W(kOffParam1), StatusWord());
        return;
    }
    // Nothing happens for a line outside 1 to 8, yet Run still reports the command done.
    if (cmd.line < 1 || cmd.line > 8)
        return;
    Line& l = lines_[cmd.line];
    const int n = cmd.line;
    switch (cmd.type) {
    case 1: { // open
        l.open = true;
        l.ringSize = cmd.param2;
        l.ringOffset = static_cast<uint16_t>(kRingsStart + (n - 1) * cmd.param2);
        l.sendBuf.clear();
        window_->WriteWord(W(AddrRingSize(n)), l.ringSize);
        window_->WriteWord(W(AddrOldest(n)), l.ringOffset);
        window_->WriteWord(W(AddrRcvCount(n)), 0);
        window_->WriteWord(W(AddrOverrun(n)), 0);
        window_->WriteWord(W(AddrRingOffset(n)), l.ringOffset);
        ShowSendCount(n, l);
        // The open word comes last, so whoever sees it set finds the ring words ready.
        window_->WriteWord(W(AddrOpen(n)), 1);
        break;
    }
    case 2: // close
        // What was sent and the hold setting outlast a close, so tests can still read the former.
        l.open = false;
        l.sendBuf.clear();
        window_->WriteWord(W(AddrOpen(n)), 0);
        window_->WriteWord(W(AddrRingOffset(n)), 0);
        ShowSendCount(n, l);
        break;
    case 4: { // send a chunk
        uint32_t room = kSendBufSize - static_cast<uint32_t>(l.sendBuf.size());
        // Takes only what fits: with 4000 bytes held, a chunk of 1000 gives 96. The PC learns the
        // number from param1.
        uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(cmd.data.size()), room);
        l.sendBuf.insert(l.sendBuf.end(), cmd.data.begin(), cmd.data.begin() + take);
        if (!l.hold) {
            // Moves the whole buffer, so bytes left from an earlier hold go out ahead of this
            // chunk.
            l.sent.append(l.sendBuf.begin(), l.sendBuf.end());
            l.sendBuf.clear();
        }
        window_->WriteWord(W(kOffParam1), static_cast<uint16_t>(take));
        ShowSendCount(n, l);
        break;
    }
    case 5: // flush the send buffer
        l.sendBuf.clear();
        ShowSendCount(n, l);
        break;
    case 6: { // free received bytes
        uint16_t count = window_->ReadWord(W(AddrRcvCount(n)));
        uint16_t oldest = window_->ReadWord(W(AddrOldest(n)));
        uint16_t freed = std::min(cmd.param1, count);
        // A line that was never opened has size 0, which the remainder below cannot divide by.
        if (l.ringSize == 0)
            break;
        // The oldest word is an offset from the card's base, not an index. With a ring at 1200 of
        // 3796 bytes and oldest at 4200, freeing 1000 gives (3000 + 1000) % 3796 = 204, so 1404.
        uint16_t next = static_cast<uint16_t>(l.ringOffset + (oldest - l.ringOffset + freed) % l.ringSize);
        window_->WriteWord(W(AddrOldest(n)), next);
        window_->WriteWord(W(AddrRcvCount(n)), static_cast<uint16_t>(count - freed));
        break;
    }
    case 7:
        ++l.breaks;
        break;
    case 9:
        // Reported once: the bits are cleared as soon as they are in the data area.
        window_->Write(W(kOffData), l.errors);
        l.errors = 0;
        break;
    default:
        break;
    }
}

bool Card::Deliver(int line, const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    Line& l = lines_[line];
    if (!l.open || l.ringSize == 0)
        return false;
    uint16_t count = window_->ReadWord(W(AddrRcvCount(line)));
    uint16_t oldest = window_->ReadWord(W(AddrOldest(line)));
    uint32_t fit = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), l.ringSize - count);
    if (fit < bytes.size())
        window_->WriteWord(W(AddrOverrun(line)), 1);
    // Index of the first free byte. With the oldest at index 3000, an empty ring of 3796 takes
    // 2000 bytes as 796 up to its end and 1204 from its start.
    uint32_t pos = (oldest - l.ringOffset + count) % l.ringSize;
    for (uint32_t i = 0; i < fit; ++i) {
        window_->Write(W(l.ringOffset + pos), static_cast<uint8_t>(bytes[i]));
        pos = (pos + 1) % l.ringSize;
    }
    // The count is raised after the bytes are stored, so the PC is not told of bytes that are not
    // there yet.
    window_->WriteWord(W(AddrRcvCount(line)), static_cast<uint16_t>(count + fit));
    return true;
}

std::string Card::Sent(int line)
{
    std::lock_guard lock(mutex_);
    // An unknown line number makes a fresh, closed entry, so the answer is an empty string.
    return lines_[line].sent;
}

void Card::HoldTransmit(int line, bool hold)
{
    std::lock_guard lock(mutex_);
    // Ending a hold sends nothing by itself; held bytes wait for Transmit or the next chunk.
    lines_[line].hold = hold;
}

void Card::Transmit(int line, uint32_t count)
{
    std::lock_guard lock(mutex_);
    Line& l = lines_[line];
    // Asking for more than is held transmits everything.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(l.sendBuf.size()));
    l.sent.append(l.sendBuf.begin(), l.sendBuf.begin() + count);
    l.sendBuf.erase(l.sendBuf.begin(), l.sendBuf.begin() + count);
    ShowSendCount(line, l);
}

uint32_t Card::SendBufCount(int line)
{
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(lines_[line].sendBuf.size());
}

bool Card::LineOpen(int line)
{
    std::lock_guard lock(mutex_);
    return lines_[line].open;
}

uint32_t Card::Breaks(int line)
{
    std::lock_guard lock(mutex_);
    return lines_[line].breaks;
}

void Card::InjectErrors(int line, uint8_t bits)
{
    std::lock_guard lock(mutex_);
    // Bits from several calls add up until command 9 reads them.
    lines_[line].errors |= bits;
}

void Card::SwallowNext(uint16_t type)
{
    std::lock_guard lock(mutex_);
    swallow_.push_back(type);
}

std::vector<Command> Card::Commands()
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk it while the firmware records more.
    return commands_;
}

size_t Card::CommandCount()
{
    std::lock_guard lock(mutex_);
    return commands_.size();
}

} // namespace pexilsim
