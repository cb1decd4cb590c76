#pragma once
// The device status a connection reads: the measuring state (0 none, 1 not
// started, 2 waiting, 3 running, 4 stopped) and a second status value.
#include <array>
#include <cstddef>
#include <cstdint>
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

// The status of a PROFIBUS link: the device's 9-byte status block that
// starts every reply.
class KorQStatusPB : public KorQStatus {
public:
    static constexpr size_t kBlockLen = 9;
    explicit KorQStatusPB(const std::array<uint8_t, kBlockLen>& block);
    // From byte 0: bits 2 and 3 running (3), bit 2 waiting (2), bit 3
    // stopped (4), neither not started (1).
    int GetMeasState() const override;
    int GetSubState() const override { return 0; }
    // Bytes 0 to 3 and 4 to 7 (little-endian) and byte 8.
    uint32_t GetStatus0() const { return m_Status0; }
    uint32_t GetStatus1() const { return m_Status1; }
    uint8_t GetStatus2() const { return m_Status2; }

private:
    uint32_t m_Status0 = 0;
    uint32_t m_Status1 = 0;
    uint8_t m_Status2 = 0;
};
