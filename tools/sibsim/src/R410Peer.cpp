/*
 * Plays the recorder's side of a framed serial protocol, in an 8-bit and a 12-bit kind. OnBytes
 * cuts the stream into STX..ETX frames, checks and records the requests and hands them to Answer,
 * which tests address and password before AnswerLocked picks a reply by the request letter. Fault
 * reads go on to AnswerFault, which also arms the disturbances that OnBytes then applies to the
 * framed reply. The setters, the getters and OnBytes share their state under mutex_, which OnBytes
 * releases while it sleeps or sends part of a reply.
 */
#include "sibsim/R410Peer.h"

#include "sibsim/HubraFrames.h"

#include <thread>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <utility>

namespace sibsim {

namespace {

constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;

// Keeps just the last two decimal digits, so 7 gives "07" and 123 gives "23"; v must not be
// negative.
std::string D2(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Gives -1 for a character that is not hex and for a field running past the end: a missing
// character is read as 'x', which fails the digit test. Callers can therefore parse short requests
// without a length check.
int HexValue(const std::string& s, size_t at, size_t digits)
{
    int v = 0;
    for (size_t k = 0; k < digits; ++k) {
        char c = at + k < s.size() ? s[at + k] : 'x';
        int n = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (n < 0)
            return -1;
        v = v << 4 | n;
    }
    return v;
}

// Overwrites in place and never lengthens s: a value reaching past the end is cut, and one
// starting there is dropped. The fixed length of the stored replies depends on this.
void Put(std::string& s, size_t at, const std::string& v)
{
    if (at < s.size())
        s.replace(at, std::min(v.size(), s.size() - at), v.substr(0, s.size() - at));
}

// The DAU units' replies as the recorder first holds them.
std::string InitialDAU12(int dau)
{
    // Positions 0 to 2 are left for the letter and address, which AnswerLocked puts in front when
    // the reply goes out. The offsets here thus count from the start of the whole reply payload.
    std::string r(1261, ' ');
    Put(r, 3, "10");
    Put(r, 5, Hex(static_cast<uint32_t>(dau), 2));
    Put(r, 7, "UNIT " + D2(dau));
    Put(r, 39, "0001000200030004");
    if (dau == 2) {
        Put(r, 55, "21" "0001" "0102" "0003");
        for (size_t k = 0; k < 5; ++k)
            Put(r, 69 + 8 * k, "10000000");
        Put(r, 109, "VERSION:03" "20000000" "30000000");
    } else {
        Put(r, 55, "41" "0001");
        for (size_t k = 0; k < 20; ++k)
            Put(r, 61 + 4 * k, Hex(static_cast<uint32_t>(k), 4));
        Put(r, 141 + 32, "    L1  ");
        Put(r, 301, "VERSION:05");
        for (size_t i = 0; i < 4; ++i)
            Put(r, 311 + 32 * i, "000A000B000C");
    }
    return r;
}

std::string InitialDAU8(int dau)
{
    std::string r(1214, ' ');
    Put(r, 3, "10");
    Put(r, 5, Hex(static_cast<uint32_t>(dau), 2));
    Put(r, 7, "UNIT " + D2(dau));
    Put(r, 39, "01020304" "1");
    for (size_t k = 0; k < 20; ++k)
        Put(r, 48 + 2 * k, Hex(static_cast<uint32_t>(k), 2));
    return r;
}

std::string InitialCPU(bool twelve)
{
    // Both layouts start with three characters that the 'O' reply cuts off and replaces with
    // Head('O'). WriteCPU relies on the field positions set here.
    if (!twelve)
        return std::string("O00") + "0000" "101" "0" "2" "10" "09" "12" "11";
    std::string r(108, ' ');
    Put(r, 3, "0000" "101" "1" "3" "0A" "09" "0C" "0B" "1" "0F" "07" "08" "04" "MAIN");
    Put(r, 61, "VERS" " " "01" " " "02" "0050" "1" "2" "240315123011" "2403151230115012" "1F" "3");
    return r;
}

} // namespace

// A non-empty password selects the 12-bit kind. Members are initialised in the order of their
// declaration, so twelve_ has to be declared before password_, whose initialiser moves the
// argument away.
R410Peer::R410Peer(bool crc, std::string password, int address)
    : crc_(crc), twelve_(!password.empty()), address_(address), password_(std::move(password))
{
    // Requests carry the password as a field of eight characters, so the stored one is padded or
    // cut to that width; otherwise the comparison in Answer could not match.
    password_.resize(twelve_ ? 8 : 0, ' ');
    for (int dau = 1; dau <= 31; ++dau)
        dau_[dau] = twelve_ ? InitialDAU12(dau) : InitialDAU8(dau);
    cpu_ = InitialCPU(twelve_);
    matrix_.assign(15, 0);
}

// The body runs before the members are destroyed, so the server is stopped while the buffer and
// the mutex still exist.
R410Peer::~R410Peer() { server_.Stop(); }

// These counts are used up in OnBytes by requests whose check is right. Silence goes before NAK
// and NAK before busy, so with one of each set, three requests in a row are disturbed.
void R410Peer::SetNaks(int count) { std::lock_guard lock(mutex_); naks_ = count; }
void R410Peer::SetBusy(int count) { std::lock_guard lock(mutex_); busy_ = count; }
void R410Peer::SetWrongCheck(int count) { std::lock_guard lock(mutex_); wrongCheck_ = count; }
void R410Peer::SetSilent(int count) { std::lock_guard lock(mutex_); silent_ = count; }
// The index counts recorded requests from zero: with 3, the first three are treated normally and
// the fourth and later ones get no reply. ClearRequests starts this count again.
void R410Peer::SetSilentFrom(size_t index) { std::lock_guard lock(mutex_); silentFrom_ = index; }

void R410Peer::SetDiskDir(int disk, std::vector<std::string> entries)
{
    std::lock_guard lock(mutex_);
    disks_[disk] = std::move(entries);
}

void R410Peer::SetDAUDir(std::vector<std::string> entries)
{
    std::lock_guard lock(mutex_);
    dauDir_ = std::move(entries);
}

// Gives a key of 17 characters: fault, disk, name padded or cut to 11, and DAU. Fault 12 of DAU 3
// becomes "1200", eleven blanks and "03". Faults on disk use fault number 0, faults in DAU memory
// use disk 0 and a blank name, and AnswerFault must build its key the same way.
static std::string FaultKey(int fault, int disk, const std::string& name, int dau)
{
    return D2(fault) + D2(disk) + (name + std::string(11, ' ')).substr(0, 11) + D2(dau);
}

void R410Peer::AddFaultDAU(int fault, int dau, R410Fault f)
{
    std::lock_guard lock(mutex_);
    faults_[FaultKey(fault, 0, "", dau)] = std::move(f);
}

void R410Peer::AddFaultDisk(const std::string& name, int disk, int dau, R410Fault f)
{
    std::lock_guard lock(mutex_);
    faults_[FaultKey(0, disk, name, dau)] = std::move(f);
}

void R410Peer::SetFaultEmpty(bool empty) { std::lock_guard lock(mutex_); faultEmpty_ = empty; }
// This and the short byte count stay in force for telegram n until set anew; they are not used up
// by a reply.
void R410Peer::SetWrongTelegramNumber(int n) { std::lock_guard lock(mutex_); wrongNumber_ = n; }
void R410Peer::SetShortByteCount(int n) { std::lock_guard lock(mutex_); shortCount_ = n; }

// The callback gets the complete frame with STX, check and ETX, for the next count replies to
// telegram n. It runs with mutex_ held.
void R410Peer::SpoilDataReply(int n, int count, Spoil spoil)
{
    std::lock_guard lock(mutex_);
    spoiltTelegram_ = n;
    spoilCount_ = count;
    spoil_ = std::move(spoil);
}

// The next reply to telegram n waits for late, and the one after it, if then is above zero, for
// then. Later replies are prompt again.
void R410Peer::DelayFaultReply(int n, std::chrono::milliseconds late, std::chrono::milliseconds then)
{
    std::lock_guard lock(mutex_);
    delays_[n] = {late, then};
}

// Works once: the first at bytes of the frame, counted from STX, are sent, and the rest follows
// after the pause. A position at or past the frame's end causes no pause.
void R410Peer::PauseFaultReply(int n, size_t at, std::chrono::milliseconds pause)
{
    std::lock_guard lock(mutex_);
    pauses_[n] = Pause{at, pause};
}

std::vector<std::string> R410Peer::Requests() const { std::lock_guard lock(mutex_); return requests_; }
void R410Peer::ClearRequests() { std::lock_guard lock(mutex_); requests_.clear(); }
std::string R410Peer::Password() const { std::lock_guard lock(mutex_); return password_; }
std::chrono::milliseconds R410Peer::ClockOffset() const { std::lock_guard lock(mutex_); return offset_; }
uint64_t R410Peer::BadFrames() const { std::lock_guard lock(mutex_); return badFrames_; }

std::string R410Peer::Frame(const std::string& payload, bool spoil) const
{
    std::string check;
    if (crc_) {
        uint16_t c = Kermit(payload);
        // The CRC goes out with its lowest hex digit first, so 0x1A2B is sent as "B2A1".
        for (int k = 0; k < 4; ++k)
            check += "0123456789ABCDEF"[(c >> (4 * k)) & 0xF];
        if (spoil)
            check[0] = check[0] == '0' ? '1' : '0';
    } else {
        unsigned sum = 0;
        for (unsigned char b : payload)
            sum += b;
        // The sum is brought into 32 to 127, so the check character can never be taken for STX or
        // ETX. A sum of 0x185 leaves 5 and is sent as 37. Spoiling adds one and turns 127 into 32,
        // which stays in that range.
        sum &= 0x7F;
        if (sum < 32)
            sum += 32;
        check = std::string(1, static_cast<char>(spoil ? (sum == 0x7F ? 0x20 : sum + 1) : sum));
    }
    return std::string(1, kSTX) + payload + check + kETX;
}

// Rebuilds the frame and compares the part between payload and ETX. The CRC digits must be in
// upper case to match.
bool R410Peer::CheckRight(const std::string& payload, const std::string& check) const
{
    const std::string framed = Frame(payload, false);
    return framed.substr(1 + payload.size(), framed.size() - payload.size() - 2) == check;
}

std::string R410Peer::Head(char letter) const { return std::string(1, letter) + Hex(static_cast<uint32_t>(address_), 2); }

// Bytes may arrive in any split: an unfinished frame stays in buffer_ for the next call, and
// several frames in one call are answered in order.
void R410Peer::OnBytes(std::string_view bytes, std::string& answer)
{
    std::unique_lock lock(mutex_);
    buffer_ += bytes;
    const size_t checkLength = crc_ ? 4 : 1;
    for (;;) {
        const size_t stx = buffer_.find(kSTX);
        if (stx == std::string::npos) {
            // Without an STX nothing here can begin a frame, so it is all dropped.
            buffer_.clear();
            return;
        }
        const size_t etx = buffer_.find(kETX, stx);
        if (etx == std::string::npos) {
            buffer_.erase(0, stx);
            return;
        }
        const std::string frame = buffer_.substr(stx + 1, etx - stx - 1);
        buffer_.erase(0, etx + 1);
        // The shortest payload has five characters: "00", two for the address and the letter.
        if (frame.size() < checkLength + 5 || !CheckRight(frame.substr(0, frame.size() - checkLength),
                                                          frame.substr(frame.size() - checkLength))) {
            ++badFrames_;
            answer += std::string{kSTX, 0x15, kETX};
            continue;
        }
        const std::string payload = frame.substr(0, frame.size() - checkLength);
        // Recorded before the disturbances below, so requests left unanswered, refused or answered
        // busy are in the list and count towards silentFrom_.
        requests_.push_back(payload);
        if (silent_ > 0 || requests_.size() > silentFrom_) {
            if (silent_ > 0)
                --silent_;
            continue;
        }
        if (naks_ > 0) {
            --naks_;
            answer += std::string{kSTX, 0x15, kETX};
            continue;
        }
        if (busy_ > 0) {
            --busy_;
            answer += std::string{kSTX, 'l', kETX};
            continue;
        }
        // AnswerFault sets these three for the current request; clearing them first keeps a
        // disturbance from reaching the next reply.
        spoilNow_ = false;
        delayNow_ = std::chrono::milliseconds(0);
        pauseNow_ = Pause{};
        const std::string reply = Answer(payload);
        if (reply.empty())
            continue;
        // A bare ACK has no check field, so it does not use up one of the wrong checks.
        const bool spoil = wrongCheck_ > 0 && reply != "\x06";
        if (spoil)
            --wrongCheck_;
        std::string framed = reply == "\x06" ? std::string{kSTX, 0x06, kETX} : Frame(reply, spoil);
        if (spoilNow_) {
            spoilNow_ = false;
            framed = spoil_(framed);
        }
        if (delayNow_.count() > 0) {
            // Copied because a setter may run once the lock is released; sleeping without it keeps
            // the setters and getters usable.
            const std::chrono::milliseconds ms = delayNow_;
            lock.unlock();
            std::this_thread::sleep_for(ms);
            lock.lock();
        }
        if (pauseNow_.ms.count() > 0 && pauseNow_.at < framed.size()) {
            const Pause pause = pauseNow_;
            // Replies already gathered in answer must leave before this partial frame, or the
            // order on the line would change. Afterwards answer holds just what follows the pause.
            const std::string first = std::exchange(answer, {}) + framed.substr(0, pause.at);
            framed.erase(0, pause.at);
            lock.unlock();
            server_.SendNow(first);
            std::this_thread::sleep_for(pause.ms);
            lock.lock();
        }
        answer += framed;
        // Sleeping before the return holds back everything gathered in answer. Requests that got
        // silence, NAK or busy above do not reach this count.
        if (late_ > 0) {
            --late_;
            const std::chrono::milliseconds ms = lateMs_;
            lock.unlock();
            std::this_thread::sleep_for(ms);
            lock.lock();
        }
    }
}

void R410Peer::SetLate(int count, std::chrono::milliseconds ms)
{
    std::lock_guard lock(mutex_);
    late_ = count;
    lateMs_ = ms;
}

// Takes a payload without its check field and returns one without framing; an empty string means
// that nothing is sent. The caller must hold mutex_.
std::string R410Peer::Answer(const std::string& payload)
{
    // "00", the address, the letter, the password on the 12-bit kind.
    const int address = HexValue(payload, 2, 2);
    if (payload.size() < 5 || payload.substr(0, 2) != "00" || address < 0)
        return {};
    const char letter = payload[4];
    if (letter == 'i' && payload.size() >= 13)
        return Head('i');
    // A clock setting to address 0 is accepted whatever the peer's own address. Its time is read
    // from the end of the payload, so a password field in front makes no difference.
    if (address == 0 && letter == 'Z')
        return AnswerLocked('Z', payload.substr(payload.size() - 12));
    if (address != address_)
        return {};
    std::string data = payload.substr(5);
    if (twelve_) {
        if (data.size() < 8)
            return "\x15";
        const std::string given = data.substr(0, 8);
        data.erase(0, 8);
        // The new password counts at once: the next request must already carry it.
        if (letter == 'C')
            password_ = data.substr(0, 8);
        else if (given != password_)
            return "\x15";
    }
    return AnswerLocked(letter, data);
}

// Here data starts behind the letter, or behind the password on the 12-bit kind, so the positions
// in the cases below are the same for both.
std::string R410Peer::AnswerLocked(char letter, const std::string& data)
{
    switch (letter) {
    case 'z': {
        std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset_);
        std::tm tm{};
        localtime_r(&t, &tm);
        return Head('z') + D2(tm.tm_year % 100) + D2(tm.tm_mon + 1) + D2(tm.tm_mday) + D2(tm.tm_hour) +
               D2(tm.tm_min) + D2(tm.tm_sec);
    }
    case 'Z': {
        if (data.size() < 12)
            return {};
        std::tm tm{};
        // tm_year counts from 1900, so "24" becomes 124, the year 2024.
        tm.tm_year = std::stoi(data.substr(0, 2)) + 100;
        tm.tm_mon = std::stoi(data.substr(2, 2)) - 1;
        tm.tm_mday = std::stoi(data.substr(4, 2));
        tm.tm_hour = std::stoi(data.substr(6, 2));
        tm.tm_min = std::stoi(data.substr(8, 2));
        tm.tm_sec = std::stoi(data.substr(10, 2));
        // A negative value lets mktime work out whether summer time applies to that date.
        tm.tm_isdst = -1;
        // Just the difference to the host clock is kept, so the simulated clock runs on and 'z'
        // needs no more than to add it.
        offset_ = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::from_time_t(std::mktime(&tm)) - std::chrono::system_clock::now());
        return "\x06";
    }
    case 'H': {
        std::string r = Head('H') + "0102030405FF" + " ";
        for (int i = 0; i < 31; ++i)
            r += std::string{static_cast<char>('0' + i % 10), '0'};
        return r;
    }
    case 'd': return Head('d') + "0";
    case 'f':
    case 'F': return Head(letter) + "00";
    case 'L': return Head('L') + "00";
    case 'n':
    case 'C': return "\x06";
    case 'g':
        for (size_t i = 0; i < 15; ++i)
            matrix_[i] = static_cast<uint32_t>(HexValue(data, 4 * i, 4));
        return "\x06";
    case 't': {
        std::string r = Head('t');
        for (uint32_t w : matrix_)
            r += Hex(w, 4);
        return r;
    }
    case 'p': {
        const int dau = HexValue(data, 0, 2);
        auto it = dau_.find(dau);
        if (it == dau_.end())
            return "\x15";
        return Head('p') + it->second.substr(3);
    }
    case 'T':
        WriteDAU(data);
        return Head('N') + "00";
    case 'O': return Head('O') + cpu_.substr(3);
    case 'o':
        WriteCPU(data);
        return twelve_ ? Head('N') + "00" : "\x06";
    case 'D': {
        std::string r = Head('D') + D2(static_cast<int>(dauDir_.size()));
        for (const std::string& e : dauDir_)
            r += e;
        return r;
    }
    case 'I': {
        // A directory telegram carries up to five entries: number 2 holds entries 10 to 14. Past
        // the end the entry text is empty and its length 0. The request counts disks from 0,
        // SetDiskDir's keys from 1.
        const int n = HexValue(data, 0, 4);
        const int disk = std::stoi(data.substr(4, 2)) + 1;
        const std::vector<std::string>& all = disks_[disk];
        std::string entries;
        for (size_t k = static_cast<size_t>(n) * 5; k < all.size() && k < static_cast<size_t>(n) * 5 + 5; ++k)
            entries += all[k];
        return Head('I') + Hex(static_cast<uint32_t>(n), 4) + Hex(static_cast<uint32_t>(entries.size()), 2) + entries;
    }
    case 'M': return AnswerFault(data);
    default: return "\x15";
    }
}

std::string R410Peer::AnswerFault(const std::string& data)
{
    // D2 fault number, H4 telegram number, H2 DAU, hex flag, D2 disk - 1,
    // 11 name characters (blank for the DAU memory).
    if (data.size() < 22)
        return "\x15";
    const int n = HexValue(data, 2, 4);
    const int dau = HexValue(data, 6, 2);
    const bool hex = data[8] == '1';
    const std::string name = data.substr(11, 11);
    const bool disk = name != std::string(11, ' ');
    // Gives -1 for non-digits, so a malformed field ends in a failed lookup instead of an
    // exception.
    auto decimal = [&](size_t at) {
        const bool digits = std::isdigit(static_cast<unsigned char>(data[at])) &&
                            std::isdigit(static_cast<unsigned char>(data[at + 1]));
        return digits ? (data[at] - '0') * 10 + data[at + 1] - '0' : -1;
    };
    const int fault = disk ? 0 : decimal(0);
    const int diskNumber = disk ? decimal(9) + 1 : 0;
    auto it = faults_.find(FaultKey(fault, diskNumber, disk ? name : "", dau));
    if (n < 0 || dau < 0 || it == faults_.end())
        return "\x15";
    // Looked up after the fault is found, so a refused request uses up no delay. The pending
    // second delay is tried first, as delays_ has already lost its entry by then.
    if (auto next = nextDelays_.find(n); next != nextDelays_.end()) {
        delayNow_ = next->second;
        nextDelays_.erase(next);
    } else if (auto late = delays_.find(n); late != delays_.end()) {
        delayNow_ = late->second.first;
        if (late->second.second.count() > 0)
            nextDelays_[n] = late->second.second;
        delays_.erase(late);
    }
    if (auto pause = pauses_.find(n); pause != pauses_.end()) {
        pauseNow_ = pause->second;
        pauses_.erase(pause);
    }
    // Telegram 0 is the head and leaves here: delays and pauses can touch it, but the altered
    // numbers, counts and spoiling below cannot.
    if (n == 0)
        return FaultHeadPayload(it->second, address_);
    std::string reply =
        FaultDataPayload(it->second, address_, n, n == wrongNumber_ ? n + 1 : n, hex, faultEmpty_ && n == 1);
    // The byte count at 7: four digits on the 12-bit kind, two on the other.
    const size_t digits = it->second.twelve ? 4 : 2;
    const int count = HexValue(reply, 7, digits);
    // Lowers the stated count and leaves the data alone; 16 is sent as 15. The check is worked out
    // later over the changed text, so the frame itself still passes.
    if (n == shortCount_ && count > 0)
        reply.replace(7, digits, Hex(static_cast<uint32_t>(count - 1), static_cast<int>(digits)));
    // This is only marked here, because the callback needs the framed bytes that OnBytes builds.
    if (n == spoiltTelegram_ && spoilCount_ > 0 && spoil_) {
        --spoilCount_;
        spoilNow_ = true;
    }
    return reply;
}

void R410Peer::WriteDAU(const std::string& data)
{
    const int dau = HexValue(data, 2, 2);
    auto it = dau_.find(dau);
    if (it == dau_.end())
        return;
    std::string& r = it->second;
    // The request carries the reply's fields 3 characters earlier; the
    // version fields of a type-2 unit are left blank by it.
    const std::string keep = twelve_ ? r.substr(109, 10) : std::string();
    // 1258 and 1211 are the stored lengths, 1261 and 1214, less the three head characters.
    Put(r, 3, data.substr(0, twelve_ ? 1258 : 1211));
    if (twelve_)
        Put(r, 109, keep);
}

void R410Peer::WriteCPU(const std::string& data)
{
    if (!twelve_) {
        // Request position i belongs to stored position i + 3. Position 10 is passed over and
        // keeps its value.
        Put(cpu_, 7, data.substr(4, 3));
        Put(cpu_, 11, data.substr(8, 9));
        return;
    }
    // The request has no room for stored positions 23 to 26, so the shift is 3 before them and 7
    // after: request position 20 goes to 27, and 68 to 75.
    Put(cpu_, 7, data.substr(4, 16));
    Put(cpu_, 27, data.substr(20, 34));
    Put(cpu_, 75, data.substr(68, 1));
}

} // namespace sibsim
