/*
 * Frames objects for the line and finds them again in a byte stream. BuildTelegram wraps an object
 * with address, checksum and the STX and ETX marks. TelegramParser collects bytes through Feed in
 * pieces of any size, and Next takes out one telegram per call, so a caller repeats Next until it
 * returns nullopt.
 */
#include "devsim/Telegram.h"

#include <cstdio>

namespace devsim {

namespace {

constexpr size_t kLenDigits = 4;
// STX, address (2), type, sub-type, length digits, checksum (3), ETX.
constexpr size_t kMinTelegram = 1 + 2 + 2 + kLenDigits + 3 + 1;
// Longest data a telegram can announce (four digits).
constexpr size_t kMaxData = 9999;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

unsigned Sum(std::string_view bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum % 256;
}

} // namespace

bool IsWholeObject(std::string_view object)
{
    constexpr size_t kHead = 2 + kLenDigits;
    if (object.size() < kHead)
        return false;
    size_t length = 0;
    for (char c : object.substr(2, kLenDigits)) {
        if (c < '0' || c > '9')
            return false;
        length = length * 10 + static_cast<size_t>(c - '0');
    }
    return object.size() == kHead + length;
}

std::string BuildTelegram(uint8_t address, std::string_view object)
{
    char head[3];
    std::snprintf(head, sizeof head, "%02X", address);
    std::string body = std::string(head, 2) + std::string(object);
    char check[4];
    // The sum covers address and object, not STX: for address 0 and "M20000" the characters of
    // "00M20000" add up to 415, and 415 % 256 gives "159".
    std::snprintf(check, sizeof check, "%03u", Sum(body));
    return std::string(1, kStx) + body + std::string(check, 3) + std::string(1, kEtx);
}

void TelegramParser::Feed(std::string_view bytes) { buffer_.append(bytes); }

std::optional<Telegram> TelegramParser::Next()
{
    for (;;) {
        size_t stx = buffer_.find(kStx);
        if (stx == std::string::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        buffer_.erase(0, stx);
        if (buffer_.size() < kMinTelegram)
            return std::nullopt;
        int hi = HexValue(buffer_[1]);
        int lo = HexValue(buffer_[2]);
        size_t length = 0;
        bool digits = hi >= 0 && lo >= 0;
        for (size_t i = 0; digits && i < kLenDigits; ++i) {
            char c = buffer_[5 + i];
            digits = c >= '0' && c <= '9';
            length = length * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || length > kMaxData) {
            ++rejected_;
            // Only the STX goes, so a real telegram that starts inside the rejected bytes is still
            // found.
            buffer_.erase(0, 1);
            continue;
        }
        // With 4 data bytes the checksum starts at 5 + 4 + 4 = 13 and ETX stands at 16, 17 bytes
        // in all. Until those have come, the buffer is left as it is.
        size_t check = 5 + kLenDigits + length;
        if (buffer_.size() < check + 4)
            return std::nullopt;
        char want[4];
        std::snprintf(want, sizeof want, "%03u", Sum(std::string_view(buffer_).substr(1, check - 1)));
        bool good = buffer_[check + 3] == kEtx;
        for (size_t i = 0; good && i < 3; ++i) {
            char c = buffer_[check + i];
            // A space passes for a zero, so a sum of 7 may arrive as "007" or as two spaces and a
            // 7.
            good = c == want[i] || (c == ' ' && want[i] == '0');
        }
        if (!good) {
            ++rejected_;
            buffer_.erase(0, 1);
            continue;
        }
        Telegram t;
        t.address = static_cast<uint8_t>(hi * 16 + lo);
        t.object = buffer_.substr(3, check - 3);
        buffer_.erase(0, check + 4);
        return t;
    }
}

} // namespace devsim
