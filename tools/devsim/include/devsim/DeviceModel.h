#pragma once
// What the simulated device is behind its answer table: a clock, a
// recording of measured values, its files and the file transfer that moves
// them, a restart, and faults to show on request. Every operation may be
// called from any thread.
#include "devsim/Record.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sys {
class Clock;
}

namespace devsim {

enum class MeasState { NotStarted = 1, Waiting = 2, Running = 3, Stopped = 4 };
enum class RecordingType { None, Infinite, StartAtTime, Interval };

// The texts of the status file ("NotStarted", "Infinite", ...).
const char* MeasStateText(MeasState state);
const char* RecordingTypeText(RecordingType type);

// The device files by kind.
enum FileKind : int { kFirmware = 0, kDeviceParameters = 1, kCommParameters = 2, kMeasuredValues = 3, kStatus = 4 };

// Answers that differ from a sound device's.
struct Faults {
    bool otherAddress = false;     // every answer comes from the device's address + 1
    int shortBlock = -1;           // >= 0: each file block sent carries at most this many data bytes
    bool wrongBlockType = false;   // file blocks are sent as "xC" objects
    bool otherKind = false;        // the file header names the next kind
    bool noEndAck = false;         // "XE0000" is answered "xE0000", not "a00000"
    bool wrongTotal = false;       // the file header announces one byte more than follows
};

// What the model makes of a request object.
struct ModelAnswer {
    enum Kind {
        Reply,   // send `object`
        Hold,    // send `object` once the test releases it
        Unknown, // not a request the model knows
    };
    Kind kind = Unknown;
    std::string object;
};

class DeviceModel {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr uint16_t kDefaultBlockSize = 512;
    static constexpr uint32_t kDefaultRestartMs = 2000;
    static constexpr uint32_t kDefaultRecordMs = 1000;
    static constexpr size_t kDefaultCapacity = 100000;
    // Quantities a recording stores at each of its instants: ids 1, 2 and 3, kind 0.
    static constexpr uint16_t kRecordedQuantities = 3;

    DeviceModel();
    ~DeviceModel();
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // Runs on `clock` (not owned; it outlives the model) instead of the
    // process's clock: the device's clock and the restart's silence.
    void UseClock(sys::Clock& clock);

    // Settings.
    // The block size of the files it sends (255..1024; data per block is the
    // size less 30, made even, for measured values whole records); false when refused.
    bool SetBlockSize(uint16_t size);
    uint16_t BlockSize() const;
    void SetRestartMs(uint32_t ms);
    // Interval between the instants a running recording stores (0: it stores nothing itself).
    void SetRecordMs(uint32_t ms);
    // Entries the memory holds.
    void SetCapacity(size_t entries);
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    // The answer that carries the `n`-th block (from 1) of the next file sent
    // to the PC is held until Device::ReleaseHeld (0: none).
    void HoldBlock(int n);

    // The clock: UTC, running from the time last set.
    TimePoint Clock() const;
    void SetClock(TimePoint when);
    // The time the last clock-setting request set; none before one came.
    std::optional<TimePoint> LastClockSet() const;

    // The recording.
    // Reading the recording lets it catch up with the clock.
    MeasState State();
    RecordingType Recording() const;
    std::optional<TimePoint> RecordingStart() const;
    std::optional<TimePoint> RecordingEnd() const;
    // The duration in minutes the last interval start asked for.
    std::optional<uint32_t> RecordingMinutes() const;
    // Stored records, oldest first; those already fetched by a kind-3 transfer included.
    std::vector<MeasRecord> Records();
    // Records handed out by kind-3 transfers since the memory was cleared.
    size_t Fetched() const;
    // Stores `records` behind the others (up to the capacity); false when some did not fit.
    bool AddRecords(const std::vector<MeasRecord>& records);

    // Files. Kinds 1 and 2 as last received (or set); kind 0 the firmware
    // image last received; kind 3 the records not yet fetched; kind 4 the status file.
    std::string File(int kind);
    // Sets kind 0, 1 or 2; false for another kind.
    bool SetFile(int kind, const std::string& bytes);
    // Serves `bytes` as file `kind` in place of the model's own (nullopt: the model's again).
    void OverrideFile(int kind, std::optional<std::string> bytes);
    // The status file made from the current state.
    std::string StatusText();

    uint64_t Restarts() const;
    // Whether it is silent after a restart.
    bool Restarting() const;

    // The answer to a request object addressed to the device.
    ModelAnswer Answer(const std::string& object);

    // Momentary values ("E00000", answered "e00030" and six 5-digit fields:
    // UL1..UL3 in 0.01 V, IL1..IL3 in 0.0001 A). Each answer carries the
    // fields, then every field moves on by `step` (modulo 100000).
    void SetMomentary(const std::array<uint32_t, 6>& fields, uint32_t step = 1);
    // Calibration objects ("D00000", "C00003" + 3 digits, "B00015" + 15
    // digits, "A00000") the device took, oldest first. A refused type letter
    // is answered busy; a malformed object as well.
    std::vector<std::string> Calibrations() const;
    void RefuseCalibration(char type, bool refuse = true);

private:
    struct Outgoing {
        bool active = false;
        int kind = 0;
        std::string data;
        size_t sent = 0;     // bytes handed out
        size_t blocks = 0;   // blocks handed out
        size_t firstRecord = 0;
        int counter = -1;    // digit of the last block request
        std::string last;    // answer to that request
    };
    struct Incoming {
        bool active = false;
        bool failed = false;
        int kind = 0;
        size_t total = 0;
        std::string data;
        size_t block = 0;    // blocks taken
        std::string lastBlock;
        std::string endAnswer; // answer to the last "XE0000"
    };

    std::chrono::milliseconds Ticks() const;
    TimePoint Now() const;
    void Update();
    void StoreRecordsUntil(TimePoint now);
    std::string Status() const;
    std::string Served(int kind) const;
    size_t BlockData(int kind) const;

    ModelAnswer Command(const std::string& object);
    std::string SetTime(const std::string& object);
    std::string StartRecording(const std::string& object);
    std::string StopRecording();
    std::string ClearMemory();
    std::string Restart();
    std::string Momentary();
    std::string Calibrate(const std::string& object);

    ModelAnswer Transfer(const std::string& object);
    std::string StartSend(const std::string& object);
    ModelAnswer NextBlock(const std::string& object);
    std::string MakeBlock();
    std::string StartReceive(const std::string& object);
    std::string TakeBlock(const std::string& object);
    std::string EndReceive();
    std::string Abort();

    mutable std::mutex mutex_;
    sys::Clock* clock_ = nullptr;
    uint16_t blockSize_ = kDefaultBlockSize;
    uint32_t restartMs_ = kDefaultRestartMs;
    uint32_t recordMs_ = kDefaultRecordMs;
    size_t capacity_ = kDefaultCapacity;
    Faults faults_;
    int holdBlock_ = 0;

    // Device time = set time + ticks since it was set.
    TimePoint clockSet_;
    std::optional<TimePoint> lastClockSet_;
    std::optional<uint32_t> minutes_;
    std::chrono::milliseconds clockSetAt_{0};
    std::chrono::milliseconds silentUntil_{0};
    uint64_t restarts_ = 0;

    MeasState state_ = MeasState::NotStarted;
    RecordingType type_ = RecordingType::None;
    std::optional<TimePoint> start_;
    std::optional<TimePoint> end_;
    TimePoint nextInstant_;
    uint64_t instants_ = 0;
    std::vector<MeasRecord> records_;
    size_t fetched_ = 0;

    std::map<int, std::string> files_;
    std::map<int, std::string> overrides_;
    Outgoing out_;
    Incoming in_;

    std::array<uint32_t, 6> momentary_{23000, 23010, 22990, 10000, 10500, 9500};
    uint32_t momentaryStep_ = 1;
    std::vector<std::string> calibrations_;
    std::string refusedCalibrations_;
};

} // namespace devsim
