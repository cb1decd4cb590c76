/*
 * Simulates one DP slave as an output and an input image sized from its configuration bytes.
 * Written outputs count as a request when byte 0, the sequence, has a new nonzero value. Answer
 * then asks the script, else the responder, else the attached device, and puts a header and the
 * reply into the input image. Readers poll for the result, with flags that tell new data from data
 * already taken. One mutex guards this state, and the callbacks run while it is held.
 */
#include "dpsim/Slave.h"

#include "devsim/Device.h"
#include "devsim/Telegram.h"

#include <algorithm>
#include <string>

namespace dpsim {

namespace {

constexpr size_t kHeaderLen = 3;
constexpr uint8_t kOutputBit = 0x20;
constexpr uint8_t kInputBit = 0x10;
constexpr uint8_t kWordBit = 0x40;
constexpr uint8_t kSpecialOutBit = 0x80;
constexpr uint8_t kSpecialInBit = 0x40;

uint8_t Units(uint8_t count, bool words) { return static_cast<uint8_t>(words ? count * 2 : count); }

} // namespace

SlaveLengths LengthsFromConfig(const std::vector<uint8_t>& config)
{
    SlaveLengths lengths;
    for (size_t i = 0; i < config.size(); ++i) {
        uint8_t b = config[i];
        if (b & (kOutputBit | kInputBit)) {
            // The low four bits hold the count less one, in words if the word bit is set: 0x71
            // gives (1 + 1) * 2 = 4 bytes in both directions.
            uint8_t units = Units(static_cast<uint8_t>((b & 0x0F) + 1), (b & kWordBit) != 0);
            if (b & kOutputBit)
                lengths.out = static_cast<uint8_t>(lengths.out + units);
            if (b & kInputBit)
                lengths.in = static_cast<uint8_t>(lengths.in + units);
            continue;
        }
        // Special format: output length byte, input length byte, manufacturer bytes.
        if ((b & kSpecialOutBit) && i + 1 < config.size()) {
            // Here the count less one takes six bits and 0x40 means words: 0x7F gives 64 words,
            // 128 bytes. The index moves on so that the length byte is not read as a format byte.
            uint8_t l = config[++i];
            lengths.out = static_cast<uint8_t>(lengths.out + Units(static_cast<uint8_t>((l & 0x3F) + 1), (l & 0x40) != 0));
        }
        if ((b & kSpecialInBit) && i + 1 < config.size()) {
            uint8_t l = config[++i];
            lengths.in = static_cast<uint8_t>(lengths.in + Units(static_cast<uint8_t>((l & 0x3F) + 1), (l & 0x40) != 0));
        }
        // The low four bits count the manufacturer bytes, which add no length and are skipped; the
        // loop's own step then reaches the next format byte.
        i += b & 0x0F;
    }
    return lengths;
}

// The images are sized from lengths_, and lengths_ is read from config_, so the class must declare
// these members in that order.
Slave::Slave(uint8_t address, uint16_t ident, std::vector<uint8_t> config)
    : address_(address), ident_(ident), config_(std::move(config)), lengths_(LengthsFromConfig(config_)),
      outputs_(lengths_.out, 0), inputs_(lengths_.in, 0)
{
}

void Slave::AttachDevice(devsim::Device* device)
{
    std::lock_guard lock(mutex_);
    device_ = device;
}

void Slave::SetResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void Slave::SetScript(Script script)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<uint8_t> Slave::Outputs() const
{
    std::lock_guard lock(mutex_);
    return outputs_;
}

void Slave::WriteOutputs(const uint8_t* data, size_t length)
{
    std::lock_guard lock(mutex_);
    std::copy_n(data, std::min(length, outputs_.size()), outputs_.begin());
    // The master may write the same image again and again; only a changed sequence is a new
    // request, and 0 never is one. An offline slave takes the bytes but does not note the
    // sequence, so the same request written again once it is online is answered.
    if (!online_ || outputs_.size() < kHeaderLen || outputs_[0] == 0 || outputs_[0] == lastSequence_)
        return;
    lastSequence_ = outputs_[0];
    ++requests_;
    std::vector<uint8_t> request(outputs_.begin() + kHeaderLen, outputs_.end());
    Answer(outputs_[0], outputs_[2], request);
}

std::vector<uint8_t> Slave::Inputs() const
{
    std::lock_guard lock(mutex_);
    return inputs_;
}

bool Slave::TakeNewInputs(std::vector<uint8_t>& inputs)
{
    std::lock_guard lock(mutex_);
    if (!inputsNew_)
        return false;
    // The flag covers only the latest image: two changes between two calls are seen as one.
    inputsNew_ = false;
    inputs = inputs_;
    return true;
}

void Slave::SetInputs(const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    inputsNew_ = true;
    // Zeroing first keeps the end of a longer earlier input from showing behind a shorter one.
    std::fill(inputs_.begin(), inputs_.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), inputs_.size()), inputs_.begin());
}

bool Slave::TakeAnswer(std::vector<uint8_t>& telegram)
{
    std::lock_guard lock(mutex_);
    if (!answerNew_)
        return false;
    answerNew_ = false;
    telegram = answer_;
    return true;
}

void Slave::SetOnline(bool online)
{
    std::lock_guard lock(mutex_);
    online_ = online;
}

bool Slave::Online() const
{
    std::lock_guard lock(mutex_);
    return online_;
}

void Slave::SetSequenceOffset(uint8_t offset)
{
    std::lock_guard lock(mutex_);
    sequenceOffset_ = offset;
}

void Slave::SetAnswerStatus(uint8_t status)
{
    std::lock_guard lock(mutex_);
    answerStatus_ = status;
}

std::vector<uint8_t> Slave::Diagnosis() const
{
    // The last two bytes are the ident number, high byte first: 5715 gives 0x16, 0x53.
    return {0, 0x0C, 0, 0, static_cast<uint8_t>(ident_ >> 8), static_cast<uint8_t>(ident_ & 0xFF)};
}

uint64_t Slave::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Under mutex_.
void Slave::Answer(uint8_t sequence, uint8_t command, const std::vector<uint8_t>& request)
{
    uint8_t status = answerStatus_;
    std::vector<uint8_t> reply;
    if (script_) {
        Reply scripted = script_(command, request);
        status = scripted.status;
        reply = std::move(scripted.data);
    } else {
        reply = responder_ ? responder_(command, request) : DeviceReply(request);
    }
    // An empty reply means silence: the inputs and both flags stay as they were, though the
    // request has been counted.
    if (reply.empty())
        return;
    // The sum wraps within a byte, so sequence 255 with offset 1 gives 0. With offset 0 the
    // request's sequence comes back unchanged.
    std::vector<uint8_t> telegram{static_cast<uint8_t>(sequence + sequenceOffset_), status, command};
    telegram.insert(telegram.end(), reply.begin(), reply.end());
    std::fill(inputs_.begin(), inputs_.end(), 0);
    // The image takes only as much as fits, while answer_ keeps the whole telegram for TakeAnswer.
    std::copy_n(telegram.begin(), std::min(telegram.size(), inputs_.size()), inputs_.begin());
    inputsNew_ = true;
    answer_ = std::move(telegram);
    answerNew_ = true;
}

// The device's object for the request object; the request ends at its
// first zero byte (the rest of the output image is filling).
std::vector<uint8_t> Slave::DeviceReply(const std::vector<uint8_t>& request)
{
    if (!device_)
        return {};
    auto end = std::find(request.begin(), request.end(), 0);
    devsim::Telegram tg{device_->Address(), std::string(request.begin(), end)};
    auto answer = device_->Answer(tg);
    if (!answer)
        return {};
    devsim::TelegramParser parser;
    parser.Feed(*answer);
    auto reply = parser.Next();
    if (!reply)
        return {};
    return {reply->object.begin(), reply->object.end()};
}

} // namespace dpsim
