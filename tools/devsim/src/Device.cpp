/*
 * Turns each telegram received at the device's address into the telegram to send back, or into
 * silence, and keeps counters and a log of the requests for callers to read. Answer tries the busy
 * count, the type answers, the exact requests, the longest prefix, the address object and finally
 * the model, and the first that applies decides. Send then wraps the chosen object and applies the
 * wrong-answer and noise settings. The setters, the getters and Answer share one mutex that is not
 * recursive; MoveAddress, Send and Misanswer take no lock and rely on Answer holding it.
 */
#include "devsim/Device.h"

#include <algorithm>
#include <cstdio>

namespace devsim {

namespace {
std::string Column(const std::string& text, size_t width)
{
    std::string column = text.substr(0, width);
    column.resize(width, ' ');
    return column;
}
} // namespace

std::string IdentificationObject(uint8_t address, const Identification& fields)
{
    char addr[4];
    // Three digits always suffice, as a uint8_t ends at 255. The widths 18 + 18 + 3 + 9 + 12 + 2
    // make the 62 announced in "g00062", so a changed width needs changed length digits.
    std::snprintf(addr, sizeof addr, "%03u", address);
    return std::string("g00062") + Column(fields.order, 18) + Column(fields.serial, 18) + addr +
           Column(fields.firmware, 9) + Column(fields.calibration, 12) + Column(fields.frequency, 2);
}

std::string IdentificationObject(uint8_t address, const std::string& frequency)
{
    Identification fields;
    fields.frequency = frequency;
    return IdentificationObject(address, fields);
}

Device::Device(uint8_t address) : address_(address)
{
    exact_["L10000"] = kAckObject;
    exact_["G00000"] = IdentificationObject(address);
    // The password follows these six characters, so a logon can only be matched as a prefix.
    prefixes_["L00008"] = kAckObject;
}

uint8_t Device::Address() const
{
    std::lock_guard lock(mutex_);
    return address_;
}

std::optional<std::string> Device::MoveAddress(const std::string& object)
{
    if (object.compare(0, 6, "P00003") != 0)
        return std::nullopt;
    const std::string digits = object.substr(6);
    int address = 0;
    // A character that is no digit makes the value negative, and later digits keep it so: "1A2"
    // runs 1, -1000, -9998 and is refused below. "007" gives 7.
    for (char c : digits)
        address = c >= '0' && c <= '9' ? address * 10 + (c - '0') : -1000;
    if (digits.size() != 3 || address < 1 || address >= kAnyAddress)
        return kBusyObject;
    address_ = static_cast<uint8_t>(address);
    return kAckObject;
}

void Device::SetAnswer(const std::string& request, const std::string& reply, bool prefix)
{
    std::lock_guard lock(mutex_);
    (prefix ? prefixes_ : exact_)[request] = reply;
}

// Erases from both tables, because SetAnswer may have filed the same text in either one or in
// both.
void Device::RemoveAnswer(const std::string& request)
{
    std::lock_guard lock(mutex_);
    exact_.erase(request);
    prefixes_.erase(request);
}

void Device::SetTypeAnswer(char type, const std::string& object)
{
    std::lock_guard lock(mutex_);
    types_[type] = object;
}

void Device::RemoveTypeAnswer(char type)
{
    std::lock_guard lock(mutex_);
    types_.erase(type);
}

void Device::SetIdentification(const Identification& fields)
{
    {
        std::lock_guard lock(mutex_);
        identification_ = fields;
    }
    // Called after the block above has released mutex_, since SetAnswer locks it again and would
    // otherwise deadlock.
    SetAnswer("G00000", IdentificationObject(address_, fields));
}

void Device::SetFrequency(unsigned hz)
{
    char digits[3];
    // The remainder keeps the text at two digits plus the terminator: 50 gives "50", 5 gives "05",
    // 150 gives "50".
    std::snprintf(digits, sizeof digits, "%02u", hz % 100);
    Identification fields;
    {
        std::lock_guard lock(mutex_);
        identification_.frequency = digits;
        fields = identification_;
    }
    SetAnswer("G00000", IdentificationObject(address_, fields));
}

void Device::SetBusy(int count)
{
    std::lock_guard lock(mutex_);
    busy_ = count;
}

void Device::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

std::optional<std::string> Device::Answer(const Telegram& telegram)
{
    std::lock_guard lock(mutex_);
    if (telegram.address != address_ && telegram.address != kAnyAddress)
        return std::nullopt;
    // Ignored requests leave here, so they reach neither the request count, the logon state nor
    // the log.
    if (silent_ || model_.Restarting()) {
        ++ignored_;
        return std::nullopt;
    }
    ++requests_;
    // Logons and logoffs are noted before an answer is chosen, so they count even when the device
    // answers busy.
    if (telegram.object.compare(0, 6, "L00008") == 0) {
        ++logons_;
        loggedOn_ = true;
        password_ = telegram.object.substr(6);
    } else if (telegram.object == "L10000") {
        ++logoffs_;
        loggedOn_ = false;
    }
    received_.push_back(telegram.object);
    if (received_.size() > kReceivedKept)
        received_.pop_front();
    // Fixed before MoveAddress can change address_, which is how a move is still acknowledged from
    // the old address.
    const uint8_t from = model_.GetFaults().otherAddress ? static_cast<uint8_t>(address_ + 1) : address_;
    if (busy_ != 0) {
        if (busy_ > 0)
            --busy_;
        return Send(from, kBusyObject);
    }
    const std::string* reply = nullptr;
    if (auto type = telegram.object.empty() ? types_.end() : types_.find(telegram.object[0]); type != types_.end()) {
        reply = &type->second;
    } else if (auto it = exact_.find(telegram.object); it != exact_.end()) {
        reply = &it->second;
    } else {
        // With "L0" and "L00008" both entered, a logon matches both and the longer one replaces
        // the shorter. Starting at 0 with >= lets even an empty prefix match, as the weakest
        // entry.
        size_t best = 0;
        for (const auto& [request, answer] : prefixes_) {
            if (request.size() >= best && telegram.object.compare(0, request.size(), request) == 0) {
                best = request.size();
                reply = &answer;
            }
        }
    }
    if (reply)
        return Send(from, *reply);
    if (auto moved = MoveAddress(telegram.object))
        return Send(from, *moved);
    // Reached only when nothing above answered, so a request with a table entry never changes the
    // model's state.
    ModelAnswer model = model_.Answer(telegram.object);
    switch (model.kind) {
    case ModelAnswer::Unknown:
        ++unknown_;
        return std::nullopt;
    case ModelAnswer::Hold:
        ++answers_;
        // Built now but sent later through TakeHeld; a newer held answer replaces one still
        // waiting. It bypasses Send, hence the separate count.
        held_ = BuildTelegram(from, model.object);
        heldChanged_.notify_all();
        return std::nullopt;
    case ModelAnswer::Reply:
        break;
    }
    return Send(from, model.object);
}

std::string Device::Send(uint8_t from, const std::string& object)
{
    ++answers_;
    std::string telegram = BuildTelegram(from, Misanswer(object));
    return noise_ ? std::string("\x02\x15") + telegram : telegram;
}

std::string Device::Misanswer(const std::string& object)
{
    if (wrongAnswers_ == 0)
        return object;
    if (wrongAnswers_ > 0)
        --wrongAnswers_;
    // Objects of type "a" become the identification and all others the acknowledge, so the type
    // always differs: "b00000" turns into "a00000".
    return object.compare(0, 1, "a") == 0 ? IdentificationObject(address_, identification_) : kAckObject;
}

void Device::SetDelay(uint32_t ms, int count, uint32_t growthMs)
{
    std::lock_guard lock(mutex_);
    delayMs_ = ms;
    delayed_ = count;
    delayGrowthMs_ = growthMs;
}

uint32_t Device::TakeDelay()
{
    std::lock_guard lock(mutex_);
    if (delayed_ == 0)
        return 0;
    if (delayed_ > 0)
        --delayed_;
    const uint32_t ms = delayMs_;
    // The sum is formed in 64 bits and capped, so growing delays stay at the maximum instead of
    // wrapping to short ones. 500 ms with a growth of 100 gives 500, 600, 700.
    delayMs_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{delayMs_} + delayGrowthMs_, UINT32_MAX));
    return ms;
}

void Device::SetNoise(bool noise)
{
    std::lock_guard lock(mutex_);
    noise_ = noise;
}

void Device::SetWrongAnswers(int count)
{
    std::lock_guard lock(mutex_);
    wrongAnswers_ = count;
}

std::vector<std::string> Device::Received() const
{
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

void Device::ClearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool Device::WaitHeld(int ms)
{
    std::unique_lock lock(mutex_);
    // The wait releases mutex_, so Answer can run and store the held telegram meanwhile. One that
    // is already there returns true at once.
    return heldChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held_.has_value(); });
}

std::optional<std::string> Device::TakeHeld()
{
    std::lock_guard lock(mutex_);
    std::optional<std::string> held;
    // Swapping with an empty optional also clears held_, so each held answer is handed out once.
    held.swap(held_);
    return held;
}

int Device::Logons() const
{
    std::lock_guard lock(mutex_);
    return logons_;
}

int Device::Logoffs() const
{
    std::lock_guard lock(mutex_);
    return logoffs_;
}

std::optional<std::string> Device::LastPassword() const
{
    std::lock_guard lock(mutex_);
    return password_;
}

bool Device::LoggedOn() const
{
    std::lock_guard lock(mutex_);
    return loggedOn_;
}

uint64_t Device::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

uint64_t Device::Answers() const
{
    std::lock_guard lock(mutex_);
    return answers_;
}

uint64_t Device::Unknown() const
{
    std::lock_guard lock(mutex_);
    return unknown_;
}

uint64_t Device::Ignored() const
{
    std::lock_guard lock(mutex_);
    return ignored_;
}

} // namespace devsim
