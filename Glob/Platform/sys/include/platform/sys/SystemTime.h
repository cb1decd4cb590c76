#pragma once
// Setting the machine's wall clock behind one replaceable interface, and the
// local time zone's offsets. Setting the clock needs CAP_SYS_TIME; tests
// install a RecordingSystemTime and never set the machine's clock.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sys {

class SystemTime {
public:
    virtual ~SystemTime() = default;
    // Sets the wall clock to `utc`; 0 or an errno value (EPERM without the
    // right to set it).
    virtual int Set(std::chrono::system_clock::time_point utc) = 0;
};

// The process's setter: the machine's clock unless a test installed another.
SystemTime& GetSystemTime();
// Installs `setter` (not owned; nullptr restores the machine's clock).
void SetSystemTime(SystemTime* setter);

class RealSystemTime final : public SystemTime {
public:
    int Set(std::chrono::system_clock::time_point utc) override;
};

// Records every time it is asked to set; answers with a result the test
// chooses.
class RecordingSystemTime final : public SystemTime {
public:
    int Set(std::chrono::system_clock::time_point utc) override;
    void FailWith(int error);
    std::vector<std::chrono::system_clock::time_point> Sets() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::system_clock::time_point> sets_;
    int error_ = 0;
};

// Installs a setter for the life of the object.
class ScopedSystemTime {
public:
    explicit ScopedSystemTime(SystemTime& s) { SetSystemTime(&s); }
    ~ScopedSystemTime() { SetSystemTime(nullptr); }
    ScopedSystemTime(const ScopedSystemTime&) = delete;
    ScopedSystemTime& operator=(const ScopedSystemTime&) = delete;
};

// The local zone's offsets in `year`, as minutes to add to a local time to
// get UTC: `bias` for standard time, plus `daylightBias` while daylight-
// saving time is in force (0 in a zone without it).
void LocalZoneBias(int year, int& bias, int& daylightBias);

// Calendar fields of a point in time.
struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0; // 0 is Sunday
    bool daylight = false;
};
CalendarTime ToUtcCalendar(std::chrono::system_clock::time_point t);
CalendarTime ToLocalCalendar(std::chrono::system_clock::time_point t);
// The point in time of UTC calendar fields (day of week and daylight are
// not used); the fields must form a real date.
std::chrono::system_clock::time_point FromUtcCalendar(const CalendarTime& c);
// Whether the fields form a real date and time of day (day of week not
// checked).
bool IsRealDate(int year, int month, int day, int hour, int minute, int second, int millisecond);

} // namespace sys
