#pragma once
// Access to the PEXILi card's dual-ported memory, with the calls of the
// hardware-access library: open the library, the device "PEXILi" and its
// memory range "DualPortedMemory" (the physical window 0xC0000 to 0xEFFFF),
// then byte and buffer reads and writes at offsets into that window.
//
// Two backends: /dev/mem at the window (root only), and the card simulator
// (tools/pexilsim) on a shared segment. The PEXILi ports take the backend
// that SetDriverAgentFactory names, else /dev/mem.
#include <cstdint>
#include <functional>
#include <memory>

namespace pexili {

inline constexpr uint32_t kWindowBase = 0xC0000;
inline constexpr uint32_t kWindowEnd = 0xEFFFF;
inline constexpr uint32_t kWindowSize = kWindowEnd - kWindowBase + 1;
inline constexpr const char* kDeviceName = "PEXILi";
inline constexpr const char* kMemRangeName = "DualPortedMemory";
// Negative results, as the library gives them.
inline constexpr int32_t kDaFail = -1;
inline constexpr int32_t kDaNoAccess = -2;

class DriverAgent {
public:
    virtual ~DriverAgent() = default;

    virtual int32_t DriverAgentOpen() = 0;
    virtual int32_t DriverAgentClose() = 0;
    virtual int32_t DaOpenDevice(const char* name, uint32_t flags) = 0;
    virtual void DaCloseDevice() = 0;
    virtual int32_t DaOpenMemRange(const char* name) = 0;
    virtual void DaCloseMemRange() = 0;

    // Offsets into the range; a status (0 success), also for an offset
    // outside the range (nothing is read or written then).
    virtual int32_t MemReadByte(uint32_t offset, uint8_t& value) = 0;
    virtual int32_t MemWriteByte(uint32_t offset, uint8_t value) = 0;
    virtual int32_t MemReadBufferByte(uint32_t offset, void* buffer, uint32_t count) = 0;
    virtual int32_t MemWriteBufferByte(uint32_t offset, const void* buffer, uint32_t count) = 0;
};

// The card's window in /dev/mem.
std::unique_ptr<DriverAgent> MakeDevMemDriverAgent();

using DriverAgentFactory = std::function<std::unique_ptr<DriverAgent>()>;
// Names the backend of the next initialisation (an empty factory: /dev/mem).
void SetDriverAgentFactory(DriverAgentFactory factory);
std::unique_ptr<DriverAgent> MakeDriverAgent();

// The opening steps (DriverAgentOpen, the device, its memory range): 0, the
// first negative result of the first two, or the range's result.
int32_t InitializePEXILi(DriverAgent& agent);
int32_t UninitializePEXILi(DriverAgent& agent);

} // namespace pexili
