/*
 * Simulates a recorder that answers framed requests and hands out a fault as a numbered series of
 * text telegrams. OnBytes cuts and checks frames, AnswerLocked chooses the reply by letter, and
 * FaultTelegram fetches a telegram and applies the disturbances set for it. A transfer lives in
 * telegrams_ and last_: 'M' builds the series and sends the head, ACK moves on, NAK repeats and
 * 'B' drops it. The public methods that use this state take mutex_; AnswerLocked and FaultTelegram
 * expect it to be held.
 */
#include "sibsim/R4x0Peer.h"

#include "sibsim/HubraFrames.h"

#include <algorithm>

namespace sibsim {

namespace {

constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;
constexpr char kACK = 0x06;
constexpr char kNAK = 0x15;

// Samples are sent as unsigned numbers with zero near the middle of the range: at 12 bits, -2047
// is sent as 0 and 0 as 2047.
int Offset(int bits) { return bits == 8 ? 127 : bits == 10 ? 511 : 2047; }
int Digits(int bits) { return bits == 8 ? 2 : 3; }

// The result lies between 32 and 127, clear of STX, ETX, ACK and NAK. A sum of 0x285 leaves 5 and
// gives 37; spoiling turns 127 into 32 to stay in the range.
char SumChar(const std::string& payload, bool spoil)
{
    unsigned sum = 0;
    for (unsigned char b : payload)
        sum += b;
    sum &= 0x7F;
    if (sum < 32)
        sum += 32;
    if (spoil)
        sum = sum == 0x7F ? 0x20 : sum + 1;
    return static_cast<char>(sum);
}

std::string Frame(const std::string& payload, bool spoil)
{
    return std::string(1, kSTX) + payload + SumChar(payload, spoil) + kETX;
}

std::string Short(char c) { return std::string{kSTX, c, kETX}; }

// Accepts upper-case digits only. A bad or missing character gives -1, which matches no address.
int HexValue(const std::string& s, size_t at, size_t digits)
{
    int v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const char c = at + k < s.size() ? s[at + k] : 'x';
        const int n = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (n < 0)
            return -1;
        v = v << 4 | n;
    }
    return v;
}

// Uses up one of the remaining times for telegram n, so that asking for it again later gets the
// proper telegram.
bool Take(std::map<size_t, int>& counts, size_t n)
{
    auto it = counts.find(n);
    if (it == counts.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

} // namespace

// The longest channel decides; Telegrams fills the shorter ones with zero samples.
size_t R4x0Fault::Frames() const
{
    size_t n = 0;
    for (const auto& c : analog)
        n = std::max(n, c.size());
    for (const auto& c : binary)
        n = std::max(n, c.size());
    return n;
}

// Rounds up: 200 frames at 30 a telegram give 229 / 30 = 7. As the head is number 0, this count is
// also the number of the last data telegram. A fault without frames gives 0.
int R4x0Fault::LastTelegram() const
{
    const size_t per = static_cast<size_t>(std::max(1, framesPerTelegram));
    return static_cast<int>((Frames() + per - 1) / per);
}

// The place in the returned list is the telegram's number: the head comes first, and each data
// telegram takes the list's size so far as its number.
std::vector<std::string> R4x0Fault::Telegrams() const
{
    const int all = static_cast<int>(analog.size() + binary.size());
    std::vector<std::string> t;
    t.push_back("M0000" + std::string(6, '.') + date + name + Hex(static_cast<uint32_t>(all), 2) +
                static_cast<char>('0' + binary.size()) + Hex(static_cast<uint32_t>(rateCode), 3) +
                static_cast<char>(bits == 8 ? '0' : bits == 10 ? '1' : '2') + Hex(static_cast<uint32_t>(pre), 2) +
                "." + milliseconds);
    const size_t per = static_cast<size_t>(std::max(1, framesPerTelegram));
    // Moves an eight-bit binary value to the top of the wider sample: 0xFF becomes 0x3FC at 10
    // bits and 0xFF0 at 12.
    const int shift = bits == 8 ? 0 : bits == 10 ? 2 : 4;
    auto analogText = [&](size_t c, size_t s) {
        const int32_t v = s < analog[c].size() ? analog[c][s] : 0;
        return Hex(static_cast<uint32_t>(v + Offset(bits)), Digits(bits));
    };
    auto binaryText = [&](size_t c, size_t s) {
        const uint32_t v = s < binary[c].size() ? binary[c][s] : 0;
        return Hex(v << shift, Digits(bits));
    };
    for (size_t first = 0; first < Frames(); first += per) {
        std::string d = "M" + Hex(static_cast<uint32_t>(t.size()), 4);
        for (size_t s = first; s < std::min(Frames(), first + per); ++s) {
            // Kind 2 sends the binary channels before the analog ones, the other kind after them;
            // a semicolon closes each frame.
            if (kind == 2)
                for (size_t c = 0; c < binary.size(); ++c)
                    d += binaryText(c, s);
            for (size_t c = 0; c < analog.size(); ++c)
                d += analogText(c, s);
            if (kind != 2)
                for (size_t c = 0; c < binary.size(); ++c)
                    d += binaryText(c, s);
            d += ';';
        }
        t.push_back(d);
    }
    return t;
}

R4x0Fault DemoR4x0Fault(int kind, int bits, int analog, int binary, int frames)
{
    R4x0Fault f;
    f.kind = kind;
    f.bits = bits;
    // The highest sample that still fits: 4095 - 2047 = 2048 at 12 bits.
    const int top = (1 << bits) - 1 - Offset(bits);
    f.analog.assign(static_cast<size_t>(analog), {});
    for (int c = 0; c < analog; ++c)
        for (int s = 0; s < frames; ++s)
            f.analog[static_cast<size_t>(c)].push_back((s * (c + 3)) % (top + Offset(bits) + 1) - Offset(bits));
    f.binary.assign(static_cast<size_t>(binary), {});
    for (int c = 0; c < binary; ++c)
        for (int s = 0; s < frames; ++s)
            f.binary[static_cast<size_t>(c)].push_back(static_cast<uint8_t>(((s / 7) * (c + 1)) & 0xFF));
    return f;
}

R4x0Peer::R4x0Peer(int kind, int address) : kind_(kind == 3 ? 3 : 2), address_(address)
{
    // A block has the 84-character layout of a 'P' request, so 'S' can read its fields from a
    // default and a written block alike. Positions 4 and 5 hold the unit number, which is also the
    // key.
    std::string p(84, '\0');
    p.replace(0, 12, "00010001" "0A00");
    for (size_t k = 0; k < 32; ++k)
        p.replace(12 + 2 * k, 2, Hex(static_cast<uint32_t>(k), 2));
    p.replace(76, 5, "05061");
    p[6] = '1';
    for (int n = 0; n < 31; ++n) {
        std::string q = p;
        q.replace(4, 2, Hex(static_cast<uint32_t>(n), 2));
        params_[n] = q;
    }
}

R4x0Peer::~R4x0Peer() { server_.Stop(); }

void R4x0Peer::AddFault(int first, int second, R4x0Fault f)
{
    std::lock_guard lock(mutex_);
    // The peer's own kind replaces the one given, so the channel order in the telegrams fits the
    // simulated device.
    f.kind = kind_;
    faults_[{first, second}] = std::move(f);
}

void R4x0Peer::SetDir(int number, std::string name, std::vector<std::string> entries)
{
    std::lock_guard lock(mutex_);
    dirs_[number] = {std::move(name), std::move(entries)};
}

// These three count by telegram number and are used up as that telegram is asked for. A new call
// replaces the remaining times.
void R4x0Peer::SetWrongNumber(int n, int times) { std::lock_guard lock(mutex_); wrongNumber_[static_cast<size_t>(n)] = times; }
void R4x0Peer::SetWrongCheck(int n, int times) { std::lock_guard lock(mutex_); wrongCheck_[static_cast<size_t>(n)] = times; }
void R4x0Peer::SetDrop(int n, int times) { std::lock_guard lock(mutex_); drop_[static_cast<size_t>(n)] = times; }

void R4x0Peer::SetRefusals(char letter, int count)
{
    std::lock_guard lock(mutex_);
    refusal_ = letter;
    refusals_ = count;
}

std::vector<std::string> R4x0Peer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::pair<int, int>> R4x0Peer::Deleted() const
{
    std::lock_guard lock(mutex_);
    return deleted_;
}

// Takes a payload without check field and skips the framing. Such requests are not added to the
// list that Requests returns.
std::string R4x0Peer::Answer(const std::string& payload)
{
    std::lock_guard lock(mutex_);
    if (payload.size() < 5 || HexValue(payload, 2, 2) != address_)
        return {};
    return AnswerLocked(payload[4], payload.substr(5));
}

std::string R4x0Peer::FaultTelegram(size_t n)
{
    // Running past the last telegram is answered with 'X', which ends the transfer.
    if (n >= telegrams_.size())
        return std::string(1, 'X');
    // An empty reply sends nothing, but last_ already points at this telegram, so a NAK fetches it
    // again.
    if (Take(drop_, n))
        return {};
    std::string t = telegrams_[n];
    // The number is changed before the check is worked out, so the frame passes its check and just
    // the number is off.
    if (Take(wrongNumber_, n))
        t.replace(1, 4, Hex(static_cast<uint32_t>(n + 1), 4));
    spoilNext_ = Take(wrongCheck_, n);
    return t;
}

std::string R4x0Peer::AnswerLocked(char letter, const std::string& data)
{
    // Handled before the refusals, so waking the device never uses one up.
    if (letter == 'B') {
        telegrams_.clear();
        return std::string(1, kACK);
    }
    if (refusals_ > 0) {
        --refusals_;
        return std::string(1, refusal_);
    }
    switch (letter) {
    case '?': {
        std::string r = "?0001";
        for (int i = 0; i < 31; ++i)
            r += static_cast<char>('0' + i % 3);
        return r;
    }
    case 'G': {
        std::string r = "G0001";
        for (int i = 0; i < 31; ++i)
            r += Hex(static_cast<uint32_t>(i * 16 + (data.size() > 4 && data[4] == 'F')), 4);
        return r;
    }
    case 'S': {
        const int n = HexValue(data, 4, 2);
        auto it = params_.find(n);
        if (it == params_.end())
            return std::string(1, 'N');
        const std::string& p = it->second;
        std::string r = "S0001" + Hex(static_cast<uint32_t>(n), 2) + "0" + p[6] + "00" + p.substr(8, 68) +
                        p.substr(76, 4) + "0" + p[80] + "..";
        return r;
    }
    case 'P':
        if (data.size() != 84)
            return std::string(1, 'F');
        params_[HexValue(data, 4, 2)] = data;
        return std::string(1, kACK);
    case 'L':
        // The deletion is only noted; the fault stays in faults_ and can still be read.
        deleted_.emplace_back(HexValue(data, 0, 4), HexValue(data, 4, 2));
        return std::string(1, kACK);
    case 'D': {
        auto it = dirs_.find(HexValue(data, 0, 4));
        if (it == dirs_.end())
            return std::string(1, 'N');
        std::string r = "D0001" + (it->second.first + std::string(16, ' ')).substr(0, 16);
        r += std::string{static_cast<char>('0' + it->second.second.size() / 10 % 10),
                         static_cast<char>('0' + it->second.second.size() % 10)};
        for (const std::string& e : it->second.second)
            r += e;
        return r;
    }
    case 'M': {
        auto it = faults_.find({HexValue(data, 0, 4), HexValue(data, 4, 2)});
        if (it == faults_.end())
            return std::string(1, 'N');
        // The series is built once here, so a later AddFault does not change a transfer under way.
        telegrams_ = it->second.Telegrams();
        last_ = 0;
        return FaultTelegram(0);
    }
    case kACK:
        if (telegrams_.empty())
            return std::string(1, 'X');
        // Moves on before fetching, so last_ names the telegram just asked for and a NAK repeats
        // that one.
        return FaultTelegram(++last_);
    case kNAK:
        if (telegrams_.empty())
            return std::string(1, 'X');
        return FaultTelegram(last_);
    default:
        return std::string(1, 'X');
    }
}

void R4x0Peer::OnBytes(std::string_view bytes, std::string& answer)
{
    std::lock_guard lock(mutex_);
    buffer_ += bytes;
    for (;;) {
        const size_t stx = buffer_.find(kSTX);
        if (stx == std::string::npos) {
            buffer_.clear();
            return;
        }
        const size_t etx = buffer_.find(kETX, stx);
        if (etx == std::string::npos) {
            buffer_.erase(0, stx);
            return;
        }
        std::string payload = buffer_.substr(stx + 1, etx - stx - 1);
        buffer_.erase(0, etx + 1);
        // 'B', ACK and NAK come without check field.
        if (payload.size() > 5) {
            const char check = payload.back();
            payload.pop_back();
            if (check != SumChar(payload, false)) {
                // The check comes before the address, so a damaged frame gets a NAK whichever
                // address it names.
                answer += Short(kNAK);
                continue;
            }
        }
        if (payload.size() < 5 || HexValue(payload, 2, 2) != address_)
            continue;
        requests_.push_back(payload);
        // FaultTelegram sets this for the reply being built; clearing it first keeps a wrong check
        // off the replies to other requests.
        spoilNext_ = false;
        const std::string reply = AnswerLocked(payload[4], payload.substr(5));
        if (reply.empty())
            continue;
        // A reply of one character goes out without a check field, so a wrong check can show only
        // on longer ones.
        answer += reply.size() == 1 ? Short(reply[0]) : Frame(reply, spoilNext_);
    }
}

} // namespace sibsim
