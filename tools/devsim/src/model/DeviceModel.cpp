/*
 * Models the device behind the line: its clock, recording, stored values and files. Time passes
 * only when somebody looks, as Update brings the recording state and the records up to the present
 * before they are read or changed. Answer takes the mutex, calls Update and hands the object to
 * Transfer or Command; the helpers below them rely on that lock and do not take it themselves. The
 * records are shared with the file transfer, and fetched_ marks the first one not yet sent.
 */
#include "devsim/DeviceModel.h"

#include "devsim/Telegram.h"
#include "model/Fields.h"

#include "platform/sys/Clock.h"

#include <algorithm>

namespace devsim {

using namespace std::chrono;

const char* MeasStateText(MeasState state)
{
    switch (state) {
    case MeasState::NotStarted:
        return "NotStarted";
    case MeasState::Waiting:
        return "Waiting";
    case MeasState::Running:
        return "Running";
    case MeasState::Stopped:
        return "Stopped";
    }
    return "NotStarted";
}

const char* RecordingTypeText(RecordingType type)
{
    switch (type) {
    case RecordingType::None:
        return "NoMeasRecording";
    case RecordingType::Infinite:
        return "Infinite";
    case RecordingType::StartAtTime:
        return "StartAtTime";
    case RecordingType::Interval:
        return "Interval";
    }
    return "NoMeasRecording";
}

DeviceModel::DeviceModel() : clockSet_(sys::GetClock().Now()), clockSetAt_(Ticks()) {}

DeviceModel::~DeviceModel() = default;

void DeviceModel::UseClock(sys::Clock& clock)
{
    std::lock_guard lock(mutex_);
    clock_ = &clock;
    // Tick counts of two clocks have no common zero, so the base is taken anew and a silence
    // measured in the old ticks is dropped.
    clockSet_ = clock.Now();
    clockSetAt_ = Ticks();
    silentUntil_ = milliseconds(0);
}

milliseconds DeviceModel::Ticks() const
{
    return milliseconds(clock_ ? clock_->TickCount64() : sys::TickCount64());
}

DeviceModel::TimePoint DeviceModel::Now() const
{
    // The clock is a set time plus the ticks since: set to 12:00:00 at tick 5000, it reads
    // 12:00:03 at tick 8000.
    return clockSet_ + (Ticks() - clockSetAt_);
}

bool DeviceModel::SetBlockSize(uint16_t size)
{
    // The lower bound also keeps the subtraction in BlockData from going below zero.
    if (size < 255 || size > 1024)
        return false;
    std::lock_guard lock(mutex_);
    blockSize_ = size;
    return true;
}

uint16_t DeviceModel::BlockSize() const
{
    std::lock_guard lock(mutex_);
    return blockSize_;
}

void DeviceModel::SetRestartMs(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    restartMs_ = ms;
}

void DeviceModel::SetRecordMs(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    // Stores the instants already due at the old period before the new one applies.
    Update();
    recordMs_ = ms;
}

void DeviceModel::SetCapacity(size_t entries)
{
    std::lock_guard lock(mutex_);
    capacity_ = entries;
}

void DeviceModel::SetFaults(const Faults& faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

Faults DeviceModel::GetFaults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

void DeviceModel::HoldBlock(int n)
{
    std::lock_guard lock(mutex_);
    holdBlock_ = n;
}

DeviceModel::TimePoint DeviceModel::Clock() const
{
    std::lock_guard lock(mutex_);
    return Now();
}

void DeviceModel::SetClock(TimePoint when)
{
    std::lock_guard lock(mutex_);
    // Values due under the old time must be stored before the clock jumps.
    Update();
    clockSet_ = when;
    clockSetAt_ = Ticks();
    // A running recording goes on from the new time.
    if (state_ == MeasState::Running)
        nextInstant_ = when;
}

MeasState DeviceModel::State()
{
    std::lock_guard lock(mutex_);
    Update();
    return state_;
}

RecordingType DeviceModel::Recording() const
{
    std::lock_guard lock(mutex_);
    return type_;
}

std::optional<DeviceModel::TimePoint> DeviceModel::RecordingStart() const
{
    std::lock_guard lock(mutex_);
    return start_;
}

std::optional<DeviceModel::TimePoint> DeviceModel::RecordingEnd() const
{
    std::lock_guard lock(mutex_);
    return end_;
}

std::optional<uint32_t> DeviceModel::RecordingMinutes() const
{
    std::lock_guard lock(mutex_);
    return minutes_;
}

std::optional<DeviceModel::TimePoint> DeviceModel::LastClockSet() const
{
    std::lock_guard lock(mutex_);
    return lastClockSet_;
}

std::vector<MeasRecord> DeviceModel::Records()
{
    std::lock_guard lock(mutex_);
    Update();
    return records_;
}

size_t DeviceModel::Fetched() const
{
    std::lock_guard lock(mutex_);
    return fetched_;
}

bool DeviceModel::AddRecords(const std::vector<MeasRecord>& records)
{
    std::lock_guard lock(mutex_);
    // The capacity may have been set below what is stored, and a plain subtraction would then
    // wrap. With room for 2 and 5 records given, the first 2 are kept and the result is false.
    size_t room = capacity_ > records_.size() ? capacity_ - records_.size() : 0;
    size_t take = std::min(room, records.size());
    records_.insert(records_.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(take));
    return take == records.size();
}

std::string DeviceModel::File(int kind)
{
    std::lock_guard lock(mutex_);
    Update();
    return Served(kind);
}

bool DeviceModel::SetFile(int kind, const std::string& bytes)
{
    if (kind < kFirmware || kind > kCommParameters)
        return false;
    std::lock_guard lock(mutex_);
    files_[kind] = bytes;
    return true;
}

void DeviceModel::OverrideFile(int kind, std::optional<std::string> bytes)
{
    std::lock_guard lock(mutex_);
    // An override wins over the live status and measured values as well as over stored files,
    // until nullopt removes it.
    if (bytes)
        overrides_[kind] = std::move(*bytes);
    else
        overrides_.erase(kind);
}

std::string DeviceModel::StatusText()
{
    std::lock_guard lock(mutex_);
    Update();
    return Status();
}

uint64_t DeviceModel::Restarts() const
{
    std::lock_guard lock(mutex_);
    return restarts_;
}

bool DeviceModel::Restarting() const
{
    std::lock_guard lock(mutex_);
    // Measured in ticks, not device time, so setting the clock neither shortens nor lengthens the
    // silence.
    return Ticks() < silentUntil_;
}

void DeviceModel::Update()
{
    TimePoint now = Now();
    // No return here: a recording that has just become due also stores its first values in the
    // same call.
    if (state_ == MeasState::Waiting && start_ && now >= *start_)
        state_ = MeasState::Running;
    if (state_ != MeasState::Running)
        return;
    const bool ends = type_ == RecordingType::Interval && end_;
    // An interval is filled only up to its end, however late the call comes. If it ended at 10:00
    // and the next look is at 10:30, values through 10:00 are stored first and then the state
    // becomes Stopped.
    StoreRecordsUntil(ends ? std::min(now, *end_) : now);
    if (ends && now >= *end_)
        state_ = MeasState::Stopped;
}

void DeviceModel::StoreRecordsUntil(TimePoint until)
{
    // A zero period would not move nextInstant_, and the loop would run on until the memory was
    // full.
    if (recordMs_ == 0)
        return;
    const milliseconds period(recordMs_);
    // The limit is included: with a period of one minute, a next instant of 10:00:00 and a limit
    // of 10:02:30, values are stored for 10:00, 10:01 and 10:02, and 10:03 is left for a later
    // call.
    while (nextInstant_ <= until) {
        // An instant is stored with all its quantities or not at all.
        if (records_.size() + kRecordedQuantities > capacity_) {
            // Full: the instants up to now are lost.
            nextInstant_ = until + period;
            return;
        }
        for (uint16_t q = 1; q <= kRecordedQuantities; ++q) {
            // Made-up but repeatable: quantity 1 at instant 3 gives 230 + 1 + 0.3 = 231.3, and the
            // last part starts over after ten instants.
            float value = 230.0f + static_cast<float>(q) + static_cast<float>(instants_ % 10) * 0.1f;
            records_.push_back(MeasRecord::At(nextInstant_, q, 0, value));
        }
        ++instants_;
        nextInstant_ += period;
    }
}

std::string DeviceModel::Status() const
{
    auto line = [](const char* key, const std::string& value) { return std::string(key) + "=" + value + "\r\n"; };
    const bool full = records_.size() >= capacity_;
    std::string oldest = records_.empty() ? "" : fields::FormatUtc(records_.front().Time());
    std::string newest = records_.empty() ? "" : fields::FormatUtc(records_.back().Time());
    // Whole instants that fit, times the period, in seconds. Multiplying before the division by
    // 1000 keeps periods below a second from becoming 0.
    uint64_t seconds = capacity_ / kRecordedQuantities * recordMs_ / 1000;
    return "[DeviceStatus]\r\n" + line("MeasRecordingType", RecordingTypeText(type_)) +
           line("MeasState", MeasStateText(state_)) + line("Buffer", full ? "Full" : "Normal") +
           line("OldestMeasValue", oldest) + line("NewestMeasValue", newest) +
           line("NrOfPossibleEntries", std::to_string(capacity_)) +
           line("NrOfUsedEntries", std::to_string(records_.size())) + line("MeasCapacity", std::to_string(seconds));
}

std::string DeviceModel::Served(int kind) const
{
    if (auto it = overrides_.find(kind); it != overrides_.end())
        return it->second;
    // Only records from fetched_ on are served, so a later download continues where the earlier
    // one got to.
    if (kind == kMeasuredValues) {
        std::string bytes;
        bytes.reserve((records_.size() - std::min(fetched_, records_.size())) * kRecordSize);
        for (size_t i = fetched_; i < records_.size(); ++i)
            bytes += EncodeRecord(records_[i]);
        return bytes;
    }
    if (kind == kStatus)
        return Status();
    auto it = files_.find(kind);
    return it != files_.end() ? it->second : std::string();
}

ModelAnswer DeviceModel::Answer(const std::string& object)
{
    std::lock_guard lock(mutex_);
    Update();
    if (object.empty())
        return {};
    // Also needs the check above, since Command and Transfer look at the first character without
    // asking whether there is one.
    if (object[0] == 'X')
        return Transfer(object);
    return Command(object);
}

ModelAnswer DeviceModel::Command(const std::string& object)
{
    auto reply = [](std::string text) { return ModelAnswer{ModelAnswer::Reply, std::move(text)}; };
    switch (object[0]) {
    case 'K':
        return object.compare(0, 2, "K0") == 0 ? reply(SetTime(object)) : ModelAnswer{};
    case 'M':
        if (object == "M40000")
            return reply(StopRecording());
        if (object == "M50000")
            return reply(ClearMemory());
        // Any other "M" object ends up here, and StartRecording refuses those it does not know.
        return reply(StartRecording(object));
    case 'R':
        return object == "R00000" ? reply(Restart()) : ModelAnswer{};
    case 'E':
        return object == "E00000" ? reply(Momentary()) : ModelAnswer{};
    case 'A':
    case 'B':
    case 'C':
    case 'D':
        return reply(Calibrate(object));
    default:
        return {};
    }
}

std::string DeviceModel::SetTime(const std::string& object)
{
    // Two characters, "0014" and 14 digits of time make 20. Anything else is answered as busy and
    // leaves the clock alone.
    auto when = object.size() == 20 && object.compare(2, 4, "0014") == 0 ? fields::ReadDeviceTime(object, 6)
                                                                         : std::nullopt;
    if (!when)
        return kBusyObject;
    clockSet_ = *when;
    lastClockSet_ = *when;
    clockSetAt_ = Ticks();
    if (state_ == MeasState::Running)
        nextInstant_ = *when;
    return kAckObject;
}

std::string DeviceModel::StartRecording(const std::string& object)
{
    TimePoint now = Now();
    std::optional<TimePoint> start;
    std::optional<TimePoint> end;
    RecordingType type = RecordingType::Infinite;
    if (object == "M20000") {
        start = now;
    } else if (object.size() == 20 && object.compare(0, 6, "M30014") == 0) {
        start = fields::ReadDeviceTime(object, 6);
        type = RecordingType::StartAtTime;
    } else if (object.size() == 25 && object.compare(0, 6, "M60019") == 0) {
        // "M60019", then "01032024100000" and "00090", means from 1 March 2024 10:00:00 for 90
        // minutes, so the end is 11:30:00.
        start = fields::ReadDeviceTime(object, 6);
        auto minutes = fields::ReadDigits(object, 20, 5);
        if (start && minutes)
            end = *start + std::chrono::minutes(*minutes);
        // minutes_ is written before the common refusal below, so the state is checked here too; a
        // refused start must not change the minutes of the recording under way. Clearing start
        // leads to that refusal.
        if (start && minutes && state_ != MeasState::Waiting && state_ != MeasState::Running)
            minutes_ = static_cast<uint32_t>(*minutes);
        else
            start.reset();
        type = RecordingType::Interval;
    }
    // A start it cannot read, or one while it records, is refused.
    if (!start || state_ == MeasState::Waiting || state_ == MeasState::Running)
        return kBusyObject;
    type_ = type;
    start_ = start;
    end_ = end;
    state_ = MeasState::Waiting;
    // A start in the past does not fill in old values. If a whole interval is past, Update goes
    // through Running to Stopped in one call and stores nothing.
    nextInstant_ = std::max(*start, now);
    Update();
    return kAckObject;
}

std::string DeviceModel::StopRecording()
{
    // Stopping when nothing records is acknowledged as well. Answer has already called Update, so
    // values due before the stop are in the memory.
    if (state_ == MeasState::Waiting || state_ == MeasState::Running) {
        state_ = MeasState::Stopped;
        end_ = Now();
    }
    return kAckObject;
}

std::string DeviceModel::ClearMemory()
{
    records_.clear();
    fetched_ = 0;
    // A download under way counts its progress from a record index that no longer holds once the
    // memory is empty.
    if (out_.kind == kMeasuredValues)
        out_ = Outgoing{};
    // A waiting or running recording goes on into the empty memory; only a stopped one is
    // forgotten.
    if (state_ == MeasState::Stopped) {
        state_ = MeasState::NotStarted;
        type_ = RecordingType::None;
        start_.reset();
        end_.reset();
    }
    return kAckObject;
}

std::string DeviceModel::Restart()
{
    ++restarts_;
    // Both transfers are dropped, while records, files, clock and recording state outlast the
    // restart.
    silentUntil_ = Ticks() + milliseconds(restartMs_);
    out_ = Outgoing{};
    in_ = Incoming{};
    return kAckObject;
}

} // namespace devsim
