#pragma once
// A simulated device: it answers request objects at its address from a table
// that callers can extend, and misbehaves on request (busy, silent).
#include "devsim/Telegram.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace devsim {

// The object a busy device answers with.
inline constexpr const char* kBusyObject = "b00000";
// The acknowledge object.
inline constexpr const char* kAckObject = "a00000";

// The identification answer of the simulated device ("g00062" and 62
// characters: order number, serial number, address, firmware version, date
// of the last calibration, network frequency).
std::string IdentificationObject(uint8_t address);

class Device {
public:
    // Answers logon ("L00008" + password), logoff ("L10000") and the
    // identification request ("G00000").
    explicit Device(uint8_t address = 1);

    uint8_t Address() const { return address_; }
    // `reply` answers the request object `request`; with `prefix` every
    // request that begins with `request` (the longest such entry wins over
    // shorter ones; an exact entry wins over all).
    void SetAnswer(const std::string& request, const std::string& reply, bool prefix = false);
    void RemoveAnswer(const std::string& request);
    // The next `count` requests get the busy object (negative: all).
    void SetBusy(int count);
    // A silent device reads and answers nothing.
    void SetSilent(bool silent);

    // The telegram to send for the received `telegram`, or nullopt (another
    // address, silent, or a request the table does not know).
    std::optional<std::string> Answer(const Telegram& telegram);

    uint64_t Requests() const;
    uint64_t Answers() const;
    uint64_t Unknown() const;

private:
    mutable std::mutex mutex_;
    uint8_t address_;
    std::map<std::string, std::string> exact_;
    std::map<std::string, std::string> prefixes_;
    int busy_ = 0;
    bool silent_ = false;
    uint64_t requests_ = 0;
    uint64_t answers_ = 0;
    uint64_t unknown_ = 0;
};

} // namespace devsim
