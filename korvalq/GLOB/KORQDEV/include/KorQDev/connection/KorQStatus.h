#pragma once
// The device status a connection reads: the measuring state (0 none, 1 not
// started, 2 waiting, 3 running, 4 stopped) and a second status value.
#include <cstddef>
#include <string_view>

class KorQStatus {
public:
    virtual ~KorQStatus() = default;
    virtual int GetMeasState() const = 0;
    virtual int GetSubState() const = 0;
};

// The status of an ASCII link, read from the device's status file (an INI
// text with the section "DeviceStatus"), held in memory.
class KorQStatusSerial : public KorQStatus {
public:
    // "MeasState" compared exactly: "NotStarted" 1, "Waiting" 2, "Running" 3,
    // "Stopped" 4; a missing key or any other text 0.
    KorQStatusSerial(const void* file, size_t size);
    int GetMeasState() const override { return m_MeasState; }
    // Always 0 on this link.
    int GetSubState() const override { return 0; }

    // The measuring state of a "MeasState" text.
    static int MeasStateOf(std::string_view text);

private:
    int m_MeasState = 0;
};
