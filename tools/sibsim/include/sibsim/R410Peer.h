#pragma once
// A simulated Telquist R410 fault recorder of either kind: CRC telegrams
// (protocol id 16) or sum telegrams (id 17), with a password (the 12-bit
// kind) or without (the 8-bit kind). It keeps a clock, a status, the
// parameters of its units, a trigger matrix and directories, answers the
// port's get-address request, sends faults from its DAU memory and its
// disks telegram by telegram ('M'), and misbehaves on request (NAK, busy
// 'l', a wrong check field, silence, an empty fault, a wrong telegram
// number, a byte count too small, a data telegram spoilt on the line, a
// fault telegram answered late or with a pause inside).
// Serve it with Server().
#include "lineserve/LineServer.h"
#include "sibsim/R410Fault.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sibsim {

class R410Peer : private lineserve::Peer {
public:
    // `password` empty: the 8-bit kind.
    R410Peer(bool crc, std::string password, int address = 1);
    ~R410Peer() override;

    lineserve::LineServer& Server() { return server_; }

    // The next `count` requests get NAK, busy, a wrong check field or no
    // answer, in this order of precedence.
    void SetNaks(int count);
    void SetBusy(int count);
    void SetWrongCheck(int count);
    void SetSilent(int count);
    // The next `count` answers leave `ms` late; the recorder reads nothing
    // meanwhile.
    void SetLate(int count, std::chrono::milliseconds ms);
    // Requests from the `index`-th on (counting from 0) get no answer.
    void SetSilentFrom(size_t index);
    // Disk directory entries (33 characters each) of disk 1..3.
    void SetDiskDir(int disk, std::vector<std::string> entries);
    // DAU memory entries (26 characters each).
    void SetDAUDir(std::vector<std::string> entries);
    // Faults to transfer: fault 1..32 of a DAU in the DAU memory, or the
    // fault of a DAU in the file `name` (11 characters) on disk 1..3. A
    // fault not held is answered with NAK.
    void AddFaultDAU(int fault, int dau, R410Fault f);
    void AddFaultDisk(const std::string& name, int disk, int dau, R410Fault f);
    // The first data telegram of every fault has the byte count 0.
    void SetFaultEmpty(bool empty);
    // The reply to telegram `n` (from 1) carries the number n + 1; 0: none.
    void SetWrongTelegramNumber(int n);
    // The reply to telegram `n` (from 1) counts one byte fewer than it
    // carries; 0: none.
    void SetShortByteCount(int n);
    // The next `count` replies to data telegram `n` (from 1) go out as
    // `spoil` makes them from the whole telegram (STX to ETX), as a fault on
    // the line would. `spoil` runs under the simulator's lock.
    using Spoil = std::function<std::string(const std::string&)>;
    void SpoilDataReply(int n, int count, Spoil spoil);
    // The next reply to fault telegram `n` (0: the head) leaves `late` after
    // its request came; the recorder reads nothing meanwhile, so a try sent
    // again in that time is answered behind it, at once or `then` later.
    // One a telegram; several telegrams may be set.
    void DelayFaultReply(int n, std::chrono::milliseconds late,
                         std::chrono::milliseconds then = std::chrono::milliseconds(0));
    // The next reply to fault telegram `n` stops for `pause` after its first
    // `at` bytes (from the STX); the recorder reads nothing meanwhile.
    void PauseFaultReply(int n, size_t at, std::chrono::milliseconds pause);

    // The payloads of the requests that came with a right check field.
    std::vector<std::string> Requests() const;
    // Forgets the requests read so far.
    void ClearRequests();
    std::string Password() const;
    // The device clock's offset from the PC's, as set by 'Z'.
    std::chrono::milliseconds ClockOffset() const;
    uint64_t BadFrames() const;

    // The answer payload to a request payload (no framing); empty: none.
    // For tests of the simulator itself.
    std::string Answer(const std::string& payload);

private:
    void OnBytes(std::string_view bytes, std::string& answer) override;
    std::string Frame(const std::string& payload, bool spoil) const;
    bool CheckRight(const std::string& payload, const std::string& check) const;
    std::string Head(char letter) const;
    std::string AnswerLocked(char letter, const std::string& data);
    void WriteDAU(const std::string& data);
    void WriteCPU(const std::string& data);
    std::string AnswerFault(const std::string& data);

    const bool crc_;
    const bool twelve_;
    const int address_;
    mutable std::mutex mutex_;
    std::string password_;
    std::string buffer_;
    int naks_ = 0, busy_ = 0, wrongCheck_ = 0, silent_ = 0, late_ = 0;
    std::chrono::milliseconds lateMs_{0};
    size_t silentFrom_ = SIZE_MAX;
    std::chrono::milliseconds offset_{0};
    std::map<int, std::string> dau_;
    std::string cpu_;
    std::vector<uint32_t> matrix_;
    std::map<int, std::vector<std::string>> disks_;
    std::vector<std::string> dauDir_;
    // Key: fault number (DAU memory) or disk and name, then the DAU.
    std::map<std::string, R410Fault> faults_;
    bool faultEmpty_ = false;
    int wrongNumber_ = 0;
    int shortCount_ = 0;
    int spoiltTelegram_ = 0, spoilCount_ = 0;
    Spoil spoil_;
    // The answer being made is to be spoilt.
    bool spoilNow_ = false;
    struct Pause {
        size_t at = 0;
        std::chrono::milliseconds ms{0};
    };
    // By telegram number: the late reply and the one to the next try.
    std::map<int, std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> delays_;
    std::map<int, std::chrono::milliseconds> nextDelays_;
    std::map<int, Pause> pauses_;
    // How the answer being made leaves.
    std::chrono::milliseconds delayNow_{0};
    Pause pauseNow_;
    std::vector<std::string> requests_;
    uint64_t badFrames_ = 0;
    lineserve::LineServer server_{*this};
};

// The program's R410 mode: `sibsim --r410 ...` (see the usage text).
int R410Main(int argc, char** argv);

} // namespace sibsim
