#pragma once
// A simulated Telquist R4x0 fault recorder (protocol id 18, sum telegrams)
// of kind 2 (binary channels first in a frame) or 3 (analog first). It is
// woken with 'B', gives its start selections ('?', 'G', 'S', takes 'P'), its
// directory ('D'), deletes faults ('L') and sends a fault telegram by
// telegram: 'M' the head, ACK the next telegram, NAK the last one again.
// On request it sends a fault telegram with a wrong number or check field,
// drops one, or answers 'F', 'N' or 'X'. Serve it with Server().
#include "lineserve/LineServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sibsim {

// One fault as the recorder holds it.
struct R4x0Fault {
    int kind = 2;
    int bits = 12;                          // 8, 10 or 12
    std::string name = "FEEDER SOUTH 7  ";  // 16 characters
    std::string date = "150326 134559";     // D2 day, month, year, one character, D2 hour, minute, second
    std::string milliseconds = " 507";      // D4, blanks read as '0'
    int rateCode = 0x0FA;                   // 3 hexadecimal digits
    int pre = 0x10;                         // H2: pre-trigger frames x all channels / 1024
    int framesPerTelegram = 20;
    // Per channel and frame: the signed analog samples and the binary states.
    std::vector<std::vector<int32_t>> analog;
    std::vector<std::vector<uint8_t>> binary;

    size_t Frames() const;
    // The payloads of telegrams 0 (the head) to LastTelegram().
    std::vector<std::string> Telegrams() const;
    int LastTelegram() const;
};

// A fault of `frames` frames: ramps on the analog channels, binary states
// that change every 7 frames.
R4x0Fault DemoR4x0Fault(int kind, int bits, int analog, int binary, int frames);

class R4x0Peer : private lineserve::Peer {
public:
    R4x0Peer(int kind, int address = 1);
    ~R4x0Peer() override;

    lineserve::LineServer& Server() { return server_; }

    void AddFault(int first, int second, R4x0Fault f);
    // Directory `number`: its name (16 characters) and 18-character entries.
    void SetDir(int number, std::string name, std::vector<std::string> entries);
    // Fault telegram `n` (from 1) goes out `times` times with a wrong
    // telegram number, a wrong check field, or not at all.
    void SetWrongNumber(int n, int times);
    void SetWrongCheck(int n, int times);
    void SetDrop(int n, int times);
    // The next `count` requests other than 'B' are answered with `letter`
    // ('F', 'N' or 'X').
    void SetRefusals(char letter, int count);

    // The payloads of the requests that came in a right frame.
    std::vector<std::string> Requests() const;
    std::vector<std::pair<int, int>> Deleted() const;

    // The answer payload to a request payload (no framing); empty: none.
    std::string Answer(const std::string& payload);

private:
    void OnBytes(std::string_view bytes, std::string& answer) override;
    std::string AnswerLocked(char letter, const std::string& data);
    std::string FaultTelegram(size_t n);

    const int kind_;
    const int address_;
    mutable std::mutex mutex_;
    std::string buffer_;
    std::map<std::pair<int, int>, R4x0Fault> faults_;
    std::map<int, std::pair<std::string, std::vector<std::string>>> dirs_;
    std::map<int, std::string> params_; // 'P' data by start selection
    std::vector<std::string> telegrams_; // the fault of the running transfer
    size_t last_ = 0;
    std::map<size_t, int> wrongNumber_, wrongCheck_, drop_;
    bool spoilNext_ = false;
    char refusal_ = 0;
    int refusals_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::pair<int, int>> deleted_;
    lineserve::LineServer server_{*this};
};

// The program's R4x0 mode: `sibsim --r4x0 ...` (see the usage text).
int R4x0Main(int argc, char** argv);

} // namespace sibsim
