#pragma once
// The handle of a running job: owner id (bits 0..31, an id of the object
// registry), job type (bits 32..39), serial (bits 48..63, never 0). The
// all-zero value is the empty handle.
#include <cstdint>

// Job types.
enum JobTypeTp : uint8_t {
    JT_PortOpen = 1,
    JT_PortClose = 2,
    JT_ConnJob = 10,
    JT_RedirectedConnJob = 11,
    JT_RedirTransfer = 15,
    JT_RemoteCall = 16,
};

class JobHndlTp {
public:
    JobHndlTp() = default;
    explicit JobHndlTp(uint64_t value) : m_Value(value) {}
    // A new handle with the next serial of the process.
    JobHndlTp(uint32_t ownerId, uint8_t jobType);

    JobHndlTp& operator=(uint64_t value)
    {
        m_Value = value;
        return *this;
    }
    bool operator==(const JobHndlTp& other) const { return m_Value == other.m_Value; }
    bool operator==(uint64_t value) const { return m_Value == value; }

    uint64_t Value() const { return m_Value; }
    bool IsEmpty() const { return m_Value == 0; }
    uint32_t Owner() const { return static_cast<uint32_t>(m_Value); }
    uint8_t JobType() const { return static_cast<uint8_t>(m_Value >> 32); }
    uint16_t Serial() const { return static_cast<uint16_t>(m_Value >> 48); }

    // The same serial with another owner and type (a remote call that stands
    // for a redirected job).
    static JobHndlTp WithSerial(uint32_t ownerId, uint8_t jobType, uint16_t serial);

private:
    uint64_t m_Value = 0;
};
