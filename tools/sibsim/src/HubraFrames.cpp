/*
 * Builds and parses the concentrator simulator's PDUs and converts between bytes and 6-bit text.
 * FramePdu writes STX, 30 hexadecimal header digits and the data, and on a line without packets
 * also a CRC and ETX. PduParser::Next takes the same layout apart from a buffer that may hold half
 * a frame or several. Both sides must agree on field widths and on the packet setting, since only
 * that tells whether five more bytes follow the data.
 */
#include "sibsim/HubraFrames.h"

namespace sibsim {

namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes digits of either case; empty text gives 0. On failure `value` holds the digits read so
// far.
bool ParseHex(std::string_view text, uint32_t& value)
{
    value = 0;
    for (char c : text) {
        int n = Nibble(c);
        if (n < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(n);
    }
    return true;
}

// Lowest digit first, the reverse of Hex: 0x1234 becomes "4321".
std::string CrcText(uint16_t crc)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i, crc = static_cast<uint16_t>(crc >> 4))
        out += digits[crc & 0xF];
    return out;
}

} // namespace

// Bitwise CRC, lowest bit first, starting from 0 and without a final inversion.
uint16_t Kermit(std::string_view bytes)
{
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

// Highest digit first, padded with zeros; digits of `value` that don't fit are cut off.
std::string Hex(uint32_t value, int digits)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = d[value & 0xF];
    return out;
}

std::string FramePdu(const Pdu& pdu, bool packet, bool badCrc)
{
    std::string body = Hex(static_cast<uint32_t>(pdu.attachment << 4 | pdu.type), 2) + Hex(pdu.tid, 4) +
                       Hex(pdu.acked, 4) + Hex(pdu.segment, 4) + Hex(pdu.total, 8) +
                       Hex(static_cast<uint32_t>(pdu.data.size()), 8) + pdu.data;
    // The CRC covers the body only, so the STX stays outside it.
    std::string out = "\x02" + body;
    if (!packet)
        out += CrcText(static_cast<uint16_t>(Kermit(body) ^ (badCrc ? 1 : 0))) + "\x03";
    return out;
}

// Up to three bytes become a lead character with their top two bits, then one character each with
// the low six. `hubra` puts the first byte's bits lowest in the lead, otherwise highest: 0xC1
// gives "CA" or "pA".
std::string ToText(std::string_view bin, bool hubra)
{
    std::string out;
    for (size_t g = 0; g < bin.size(); g += 3) {
        unsigned char lead = 0x40;
        std::string chars;
        for (size_t k = 0; k < 3 && g + k < bin.size(); ++k) {
            unsigned char b = static_cast<unsigned char>(bin[g + k]);
            int shift = hubra ? static_cast<int>(2 * k) : static_cast<int>(4 - 2 * k);
            lead = static_cast<unsigned char>(lead | (b >> 6) << shift);
            chars += static_cast<char>(0x40 | (b & 0x3F));
        }
        out += static_cast<char>(lead);
        out += chars;
    }
    return out;
}

// The last group may be short; a lead with nothing behind it yields no byte.
std::string FromText(std::string_view text, bool hubra)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i++]);
        for (int k = 0; k < 3 && i < text.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(text[i++]);
            int shift = hubra ? 2 * k : 4 - 2 * k;
            out += static_cast<char>((c & 0x3F) | ((lead >> shift) & 3) << 6);
        }
    }
    return out;
}

// Rejected bytes are counted, not frames. Nothing is returned until a frame is whole, so the
// caller feeds more and asks again.
std::optional<Pdu> PduParser::Next()
{
    for (;;) {
        size_t stx = buf_.find('\x02');
        if (stx == std::string::npos) {
            rejected_ += buf_.size();
            buf_.clear();
            return std::nullopt;
        }
        rejected_ += stx;
        buf_.erase(0, stx);
        if (buf_.size() < 31)
            return std::nullopt;
        uint32_t kind = 0, tid = 0, acked = 0, segment = 0, total = 0, length = 0;
        std::string_view h(buf_.data() + 1, 30);
        if (!ParseHex(h.substr(0, 2), kind) || !ParseHex(h.substr(2, 4), tid) || !ParseHex(h.substr(6, 4), acked) ||
            !ParseHex(h.substr(10, 4), segment) || !ParseHex(h.substr(14, 8), total) ||
            !ParseHex(h.substr(22, 8), length)) {
            ++rejected_;
            // Only the STX goes, so a real frame that starts inside the bad one is still found.
            buf_.erase(0, 1);
            continue;
        }
        // Five more bytes are the four CRC digits and the ETX.
        const size_t frame = 31 + static_cast<size_t>(length) + (packet_ ? 0 : 5);
        if (buf_.size() < frame)
            return std::nullopt;
        if (!packet_) {
            std::string_view covered(buf_.data() + 1, 30 + length);
            if (buf_.compare(31 + length, 4, CrcText(Kermit(covered))) != 0 || buf_[frame - 1] != '\x03') {
                ++rejected_;
                buf_.erase(0, 1);
                continue;
            }
        }
        Pdu pdu;
        pdu.type = static_cast<uint8_t>(kind & 0xF);
        pdu.attachment = static_cast<uint8_t>(kind >> 4);
        pdu.tid = static_cast<uint16_t>(tid);
        pdu.acked = static_cast<uint16_t>(acked);
        pdu.segment = static_cast<uint16_t>(segment);
        pdu.total = total;
        pdu.data = buf_.substr(31, length);
        buf_.erase(0, frame);
        return pdu;
    }
}

} // namespace sibsim
