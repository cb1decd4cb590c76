// The device's side of the file transfer: it sends a file block by block on
// the PC's requests ("XS", "XR") and takes one in numbered blocks ("XF", "XD",
// "XE"); "XA" aborts either.
#include "devsim/DeviceModel.h"

#include "devsim/Telegram.h"
#include "model/Fields.h"

#include <algorithm>

namespace devsim {

namespace {

// The device's answer to a transfer object it cannot take: it aborts.
constexpr const char* kAbortObject = "xA000200";
constexpr const char* kEndObject = "xE0000";
// Blocks per segment.
constexpr size_t kSegmentBlocks = 999;

char ModeChar(int kind) { return kind == kFirmware ? 'A' : 'B'; }

} // namespace

size_t DeviceModel::BlockData(int kind) const
{
    // With a block size of 255 this leaves 225, made even 224. For measured values it is cut
    // further to whole records, so that a block does not split one and MakeBlock can count the
    // records sent.
    size_t data = blockSize_ - 30u;
    data -= data % 2;
    if (kind == kMeasuredValues)
        data -= data % kRecordSize;
    return data;
}

ModelAnswer DeviceModel::Transfer(const std::string& object)
{
    auto reply = [](std::string text) { return ModelAnswer{ModelAnswer::Reply, std::move(text)}; };
    std::string head = object.substr(0, 6);
    if (head == "XS0003")
        return reply(StartSend(object));
    if (head == "XR0001")
        return NextBlock(object);
    if (head == "XF0010")
        return reply(StartReceive(object));
    if (object.compare(0, 2, "XD") == 0)
        return reply(TakeBlock(object));
    if (object == "XE0000")
        return reply(EndReceive());
    if (object.compare(0, 2, "XA") == 0)
        return reply(Abort());
    return reply(kAbortObject);
}

std::string DeviceModel::StartSend(const std::string& object)
{
    auto kind = fields::ReadDigits(object, 6, 2);
    // Cleared before the checks, so even a refused request ends an earlier download.
    out_ = Outgoing{};
    if (object.size() != 9 || !kind || *kind > kStatus)
        return kAbortObject;
    // A copy taken now: records stored during the download wait for the next one.
    std::string data = Served(static_cast<int>(*kind));
    if (data.empty())
        return kEndObject;
    out_.active = true;
    out_.kind = static_cast<int>(*kind);
    out_.data = std::move(data);
    out_.firstRecord = fetched_;
    // The faults change only what the header announces; the blocks still carry the real kind and
    // data.
    int shown = faults_.otherKind ? (out_.kind + 1) % (kStatus + 1) : out_.kind;
    size_t total = out_.data.size() + (faults_.wrongTotal ? 1 : 0);
    return "xF0010" + fields::Digits(static_cast<uint64_t>(shown), 2) + ModeChar(out_.kind) +
           fields::Digits(total, 7);
}

ModelAnswer DeviceModel::NextBlock(const std::string& object)
{
    auto digit = fields::ReadDigits(object, 6, 1);
    int d = digit ? static_cast<int>(*digit) : -1;
    // The same request again: its answer was lost on the way.
    if (object.size() == 7 && d >= 0 && d == out_.counter)
        return {ModelAnswer::Reply, out_.last};
    // The digit must follow the last one, with 0 after 9. A skipped digit, or a request without a
    // download, drops the transfer.
    if (object.size() != 7 || d < 0 || d != (out_.counter + 1) % 10 || !out_.active) {
        out_ = Outgoing{};
        return {ModelAnswer::Reply, kAbortObject};
    }
    out_.counter = d;
    // The end is announced on the request after the last block. The counter and the answer stay,
    // so a repeat of that request gets the end object again.
    if (out_.sent >= out_.data.size()) {
        out_.active = false;
        out_.last = kEndObject;
        return {ModelAnswer::Reply, out_.last};
    }
    out_.last = MakeBlock();
    // MakeBlock has already counted this block, so n = 1 means the first. The setting is cleared
    // after one use.
    bool hold = holdBlock_ > 0 && out_.blocks == static_cast<size_t>(holdBlock_);
    if (hold)
        holdBlock_ = 0;
    return {hold ? ModelAnswer::Hold : ModelAnswer::Reply, out_.last};
}

std::string DeviceModel::MakeBlock()
{
    size_t chunk = std::min(BlockData(out_.kind), out_.data.size() - out_.sent);
    if (faults_.shortBlock >= 0)
        chunk = std::min(chunk, static_cast<size_t>(faults_.shortBlock));
    // The length field also counts the six digits of segment and block. Block 1000, counted from
    // 0, with 216 bytes begins "xD0222001001", because 1000 / 999 is 1 with 1 left over.
    size_t length = 6 + chunk;
    std::string block = (faults_.wrongBlockType ? "xC" : "xD") + fields::Digits(length, 4) +
                        fields::Digits(out_.blocks / kSegmentBlocks, 3) +
                        fields::Digits(out_.blocks % kSegmentBlocks, 3) + out_.data.substr(out_.sent, chunk);
    out_.sent += chunk;
    ++out_.blocks;
    // Records count as fetched once their block is made, even if the download is aborted later.
    // Overridden bytes are no stored records and must not move the mark; max keeps it from going
    // back and min within the records there are.
    if (out_.kind == kMeasuredValues && overrides_.count(kMeasuredValues) == 0)
        fetched_ = std::min(records_.size(), std::max(fetched_, out_.firstRecord + out_.sent / kRecordSize));
    return block;
}

std::string DeviceModel::StartReceive(const std::string& object)
{
    auto kind = fields::ReadDigits(object, 6, 2);
    auto total = fields::ReadDigits(object, 9, 7);
    in_ = Incoming{};
    // Six characters of head, two of kind, one of mode and seven of total size make 16. The mode
    // character itself is not checked.
    if (object.size() != 16 || !kind || !total)
        return kAbortObject;
    // Measured values and the status are the device's own.
    if (*kind > kCommParameters)
        return kBusyObject;
    in_.active = true;
    in_.kind = static_cast<int>(*kind);
    in_.total = *total;
    return kAckObject;
}

std::string DeviceModel::TakeBlock(const std::string& object)
{
    auto length = fields::ReadDigits(object, 2, 4);
    auto segment = fields::ReadDigits(object, 6, 3);
    auto block = fields::ReadDigits(object, 9, 3);
    if (!in_.active || in_.failed)
        return kAbortObject;
    // The same block again means our answer was lost: it is acknowledged but not stored twice.
    if (object == in_.lastBlock)
        return kAckObject;
    size_t data = object.size() - std::min<size_t>(object.size(), 12);
    // Read from left to right: a missing length stops the test before size() - 6 could wrap on a
    // short object. Segment 1, block 1 is number 1000 and must be the next one expected, and the
    // data may not exceed the announced total.
    bool good = length && segment && block && *length == object.size() - 6 && *block < kSegmentBlocks &&
                *segment * kSegmentBlocks + *block == in_.block && in_.data.size() + data <= in_.total;
    if (!good) {
        // From here on blocks are refused until a new "XF" starts over.
        in_.failed = true;
        return kAbortObject;
    }
    in_.data.append(object, 12, data);
    in_.lastBlock = object;
    ++in_.block;
    return kAckObject;
}

std::string DeviceModel::EndReceive()
{
    // A repeated end request gets the same answer as the first, without storing the file again.
    if (!in_.active)
        return in_.endAnswer.empty() ? kAbortObject : in_.endAnswer;
    in_.active = false;
    // The file replaces the old one only when exactly the announced number of bytes has come.
    if (in_.failed || in_.data.size() != in_.total) {
        in_.endAnswer = kAbortObject;
        return in_.endAnswer;
    }
    files_[in_.kind] = std::move(in_.data);
    in_.data.clear();
    in_.endAnswer = faults_.noEndAck ? kEndObject : kAckObject;
    // New firmware: the device answers, then restarts and is silent meanwhile.
    if (in_.kind == kFirmware) {
        // Calling Restart here would reset in_ and with it the answer kept for a repeated end
        // request.
        ++restarts_;
        silentUntil_ = Ticks() + std::chrono::milliseconds(restartMs_);
    }
    return in_.endAnswer;
}

std::string DeviceModel::Abort()
{
    // Does not say which direction is meant, so both are dropped. fetched_ keeps its progress.
    out_ = Outgoing{};
    in_ = Incoming{};
    return kAckObject;
}

} // namespace devsim
