#pragma once
// The concentrator's side of its frames, written here on their own (not
// with the communication library's code), so that the simulator checks the
// library's framing: STX, 30 hexadecimal header characters, data, and in
// normal mode a CRC-16/KERMIT (4 characters, least significant nibble
// first) and ETX.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sibsim {

struct Pdu {
    uint8_t type = 0;
    uint8_t attachment = 0;
    uint16_t tid = 0;
    uint16_t acked = 0;
    uint16_t segment = 0;
    uint32_t total = 0;
    std::string data;
};

uint16_t Kermit(std::string_view bytes);
std::string Hex(uint32_t value, int digits);
// A framed PDU; `badCrc` spoils its CRC.
std::string FramePdu(const Pdu& pdu, bool packet, bool badCrc = false);

// 6-bit text: the common form, or the concentrator's form (`hubra`) with
// the first and third byte's top bits exchanged in the lead character.
std::string ToText(std::string_view bin, bool hubra);
std::string FromText(std::string_view text, bool hubra);

// Collects bytes and gives the frames in them; bytes that form no frame
// are counted and skipped.
class PduParser {
public:
    explicit PduParser(bool packet) : packet_(packet) {}
    void Feed(std::string_view bytes) { buf_ += bytes; }
    std::optional<Pdu> Next();
    uint64_t Rejected() const { return rejected_; }
    void Reset() { buf_.clear(); }

private:
    bool packet_;
    std::string buf_;
    uint64_t rejected_ = 0;
};

} // namespace sibsim
