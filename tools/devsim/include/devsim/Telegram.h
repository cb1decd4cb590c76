#pragma once
// The device's side of the ASCII telegram: STX, two hex address digits, the
// object (type, sub-type, four length digits, data), three decimal checksum
// digits over address and object, ETX.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;

// The object a busy device answers with; it also refuses with it.
inline constexpr const char* kBusyObject = "b00000";
// The acknowledge object.
inline constexpr const char* kAckObject = "a00000";

// Whether `object` is whole: type, sub-type and four length digits that
// count the data behind them.
bool IsWholeObject(std::string_view object);

// The telegram that carries `object` to or from `address`.
std::string BuildTelegram(uint8_t address, std::string_view object);

struct Telegram {
    uint8_t address = 0;
    std::string object;
};

// Collects received bytes and takes whole telegrams out of them. Bytes
// before an STX are dropped; a telegram with bad digits or a wrong checksum
// is dropped (a device stays silent on it) and counted.
class TelegramParser {
public:
    void Feed(std::string_view bytes);
    // The next whole telegram, or nullopt while none is complete.
    std::optional<Telegram> Next();
    uint64_t Rejected() const { return rejected_; }
    size_t Pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    uint64_t rejected_ = 0;
};

} // namespace devsim
