#pragma once
// The device behind a simulated slave, speaking its binary PROFIBUS
// commands: clock (1), recording (2-6), file send (0x24-0x26), file receive
// (0x27, 0x28), restart (255) and the automatic mode's measured values
// (0x20). Every reply starts with the device's 9-byte status block; a
// refused command answers with status bit 1 and four error bytes.
#include "dpsim/Slave.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace dpsim {

class PBDevice {
public:
    static constexpr size_t kStatusLen = 9;
    using Status = std::array<uint8_t, kStatusLen>;
    // One 12-byte measured-value record as the device answers it: id (2),
    // kind, float (4), milliseconds in the minute (2), minute, hour, day.
    using Record = std::array<uint8_t, 12>;

    // Configuration bytes of a slave with `out` output and `in` input bytes
    // (1 to 64 each).
    static std::vector<uint8_t> Config(uint8_t out, uint8_t in = 64);

    // Answers the slave's requests from now on (the slave must outlive it).
    explicit PBDevice(Slave& slave);
    ~PBDevice();
    PBDevice(const PBDevice&) = delete;
    PBDevice& operator=(const PBDevice&) = delete;

    // A command the device got (the automatic mode's requests left out):
    // the command byte and the data bytes it carries.
    struct Command {
        uint8_t command = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Command> Commands() const;

    // A file the master sent: kind, announced length, bytes, chunk sizes,
    // whether the end command came and said cancelled.
    struct SentFile {
        uint8_t kind = 0;
        uint32_t announced = 0;
        std::vector<uint8_t> bytes;
        std::vector<size_t> chunks;
        bool ended = false;
        bool cancelled = false;
    };
    std::vector<SentFile> SentFiles() const;
    // The file the device hands out for `kind`.
    void SetFile(uint8_t kind, std::vector<uint8_t> bytes);

    // The status block (byte 0: bit 2 waiting or running, bit 3 stopped or
    // running; the recording commands change it).
    Status GetStatus() const;
    void SetStatus(const Status& status);
    // The next request of `command` is refused with these error bytes.
    void Refuse(uint8_t command, const std::array<uint8_t, 4>& error);

    // Records the automatic mode fetches with its next request, dated
    // day/month/year (year modulo 100); further batches queue.
    void PostRecords(uint8_t day, uint8_t month, uint8_t year, std::vector<Record> records);
    size_t PendingPosts() const;

private:
    struct Post {
        uint8_t day, month, year;
        std::vector<Record> records;
    };

    // Under mutex_ (called under the slave's lock).
    Slave::Reply Answer(uint8_t command, const std::vector<uint8_t>& request);
    std::vector<uint8_t> FileAnswer(uint8_t command, const std::vector<uint8_t>& request);
    std::vector<uint8_t> ValuesAnswer();

    Slave& slave_;
    mutable std::mutex mutex_;
    Status status_{};
    std::vector<Command> commands_;
    std::vector<SentFile> sent_;
    std::map<uint8_t, std::vector<uint8_t>> files_;
    // The file being handed out and how far.
    std::vector<uint8_t> outgoing_;
    size_t outgoingAt_ = 0;
    std::map<uint8_t, std::array<uint8_t, 4>> refusals_;
    std::deque<Post> posts_;
};

} // namespace dpsim
