/*
 * Makes a Slave behave as a recording instrument with file transfer. The constructor installs a
 * script that the slave calls for each new request; Answer then builds the status block and adds
 * what FileAnswer or ValuesAnswer supplies. Files, refusals, status and posts are set from outside
 * and shape later answers. One mutex guards this state on both sides. The script runs while the
 * slave holds its own mutex, so the lock order is slave first, then this object.
 */
#include "dpsim/PBDevice.h"

#include <algorithm>

namespace dpsim {

namespace {

constexpr uint8_t kRefused = 0x02;
constexpr uint8_t kValues = 0x20;
constexpr uint8_t kSendStart = 0x24, kSendChunk = 0x25, kSendEnd = 0x26, kRcvStart = 0x27, kRcvChunk = 0x28;
constexpr uint8_t kWaiting = 0x04, kStopped = 0x08, kRunning = 0x0C;
constexpr size_t kHeaderLen = 3;

// Least significant byte first: 10 27 00 00 gives 10000. With fewer than four bytes left the
// result is 0, so a short request is not read past its end.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
}

void PutLe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The measuring state byte after a recording command; none for others.
int StateAfter(uint8_t command)
{
    switch (command) {
    case 2: return kRunning;
    case 3:
    case 6: return kWaiting;
    case 4:
    case 5: return kStopped;
    default: return -1;
    }
}

} // namespace

// Each length byte holds the count less one in six bits, so 1 to 64 bytes fit: 64 becomes 0x3F,
// and LengthsFromConfig adds the one back.
std::vector<uint8_t> PBDevice::Config(uint8_t out, uint8_t in)
{
    // Special format: output and input length bytes (byte units).
    return {0xC0, static_cast<uint8_t>((out - 1) & 0x3F), static_cast<uint8_t>((in - 1) & 0x3F)};
}

PBDevice::PBDevice(Slave& slave) : slave_(slave)
{
    slave_.SetScript([this](uint8_t command, const std::vector<uint8_t>& request) {
        std::lock_guard lock(mutex_);
        return Answer(command, request);
    });
}

// The script holds this object's address and must go before the members do. SetScript takes the
// slave's mutex, so a script call in progress ends first. The slave has to outlive this object.
PBDevice::~PBDevice() { slave_.SetScript(nullptr); }

std::vector<PBDevice::Command> PBDevice::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<PBDevice::SentFile> PBDevice::SentFiles() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void PBDevice::SetFile(uint8_t kind, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    files_[kind] = std::move(bytes);
}

PBDevice::Status PBDevice::GetStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void PBDevice::SetStatus(const Status& status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Holds for one request: Answer removes the refusal when it uses it. A second call for the same
// command before that replaces the error bytes.
void PBDevice::Refuse(uint8_t command, const std::array<uint8_t, 4>& error)
{
    std::lock_guard lock(mutex_);
    refusals_[command] = error;
}

void PBDevice::PostRecords(uint8_t day, uint8_t month, uint8_t year, std::vector<Record> records)
{
    std::lock_guard lock(mutex_);
    posts_.push_back({day, month, year, std::move(records)});
}

size_t PBDevice::PendingPosts() const
{
    std::lock_guard lock(mutex_);
    return posts_.size();
}

Slave::Reply PBDevice::Answer(uint8_t command, const std::vector<uint8_t>& request)
{
    // Polls for values are answered before the bookkeeping, so they neither appear in Commands()
    // nor use up a refusal.
    if (command == kValues)
        return {0, ValuesAnswer()};
    commands_.push_back({command, request});
    std::vector<uint8_t> reply(status_.begin(), status_.end());
    if (auto refusal = refusals_.find(command); refusal != refusals_.end()) {
        reply.insert(reply.end(), refusal->second.begin(), refusal->second.end());
        refusals_.erase(refusal);
        // A refused command is recorded, but it returns before the measuring state or a file
        // transfer can change.
        return {kRefused, reply};
    }
    if (const int state = StateAfter(command); state >= 0) {
        // kRunning has both state bits set and so serves as the mask: status 0x4C after a stop
        // becomes 0x48, the other bits kept.
        status_[0] = static_cast<uint8_t>((status_[0] & ~kRunning) | state);
        // The reply was copied from the status before the change, so its first byte has to follow.
        reply[0] = status_[0];
    }
    const std::vector<uint8_t> data = FileAnswer(command, request);
    reply.insert(reply.end(), data.begin(), data.end());
    return {0, reply};
}

std::vector<uint8_t> PBDevice::FileAnswer(uint8_t command, const std::vector<uint8_t>& request)
{
    const uint8_t first = request.empty() ? 0 : request[0];
    switch (command) {
    case kSendStart: sent_.push_back({first, Le32(request, 1), {}, {}, false, false}); return {};
    case kSendChunk: {
        if (sent_.empty() || request.empty())
            return {};
        // The request is the whole rest of the output image, so the count byte tells data from
        // filling. It is limited to what came: a count of 10 with 4 bytes behind it takes 4.
        const size_t n = std::min<size_t>(first, request.size() - 1);
        sent_.back().bytes.insert(sent_.back().bytes.end(), request.begin() + 1, request.begin() + 1 + n);
        sent_.back().chunks.push_back(n);
        return {};
    }
    case kSendEnd:
        if (!sent_.empty()) {
            sent_.back().ended = true;
            sent_.back().cancelled = first != 0;
        }
        return {};
    case kRcvStart: {
        // The transfer runs on a copy, so a later SetFile affects only the next start. A kind
        // without a file is announced with size 0.
        outgoing_ = files_.count(first) ? files_[first] : std::vector<uint8_t>{};
        outgoingAt_ = 0;
        std::vector<uint8_t> data{first};
        PutLe32(data, static_cast<uint32_t>(outgoing_.size()));
        return data;
    }
    case kRcvChunk: {
        // What the input image holds behind the header, the status and n.
        const size_t room = slave_.InputLength() > kHeaderLen + kStatusLen + 1
                                ? slave_.InputLength() - kHeaderLen - kStatusLen - 1
                                : 0;
        // The last chunk is shorter, and once the file is used up n is 0 and the answer holds the
        // count byte alone.
        const size_t n = std::min(room, outgoing_.size() - outgoingAt_);
        std::vector<uint8_t> data{static_cast<uint8_t>(n)};
        data.insert(data.end(), outgoing_.begin() + outgoingAt_, outgoing_.begin() + outgoingAt_ + n);
        outgoingAt_ += n;
        return data;
    }
    default: return {};
    }
}

// The status block with the batch's date in bytes 6 to 8, its records and
// an end record; without a batch only an end record.
std::vector<uint8_t> PBDevice::ValuesAnswer()
{
    std::vector<uint8_t> reply(status_.begin(), status_.end());
    if (!posts_.empty()) {
        Post post = std::move(posts_.front());
        // Batches go out in the order they were posted, one per poll. The date goes only into this
        // reply; status_ keeps its own bytes.
        posts_.pop_front();
        reply[6] = post.day;
        reply[7] = post.month;
        reply[8] = post.year;
        for (const Record& r : post.records)
            reply.insert(reply.end(), r.begin(), r.end());
    }
    reply.insert(reply.end(), 12, 0);
    return reply;
}

} // namespace dpsim
