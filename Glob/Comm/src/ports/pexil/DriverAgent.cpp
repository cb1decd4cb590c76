// The hardware-access calls: the /dev/mem backend and the opening steps.
#include "Comm/DriverAgent.h"

#include "Util/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace pexili {

namespace {

// Gives byte access to a fixed window of physical memory through a mapping of /dev/mem, and
// decides which implementation of that access callers get. InitializePEXILi opens the agent, then
// the device, then the memory range; the mapping needs the descriptor, so the order counts, and
// UninitializePEXILi runs it backwards. Until the range is open, reads and writes fail with
// kDaFail, since Fits refuses them. A factory kept in one process-wide slot under a mutex can
// replace the /dev/mem backend.
class DevMemDriverAgent final : public DriverAgent {
public:
    ~DevMemDriverAgent() override
    {
        DaCloseMemRange();
        DaCloseDevice();
    }
    int32_t DriverAgentOpen() override { return 0; }
    int32_t DriverAgentClose() override { return 0; }
    int32_t DaOpenDevice(const char* name, uint32_t) override
    {
        if (!name || std::strcmp(name, kDeviceName) != 0)
            return kDaFail;
        // A second open keeps the descriptor at hand; opening again would leak it.
        if (fd_ >= 0)
            return 0;
        // O_SYNC asks the kernel for an uncached mapping, so that accesses reach the memory
        // itself; O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd_ = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
        if (fd_ < 0) {
            LogMsgLn("DriverAgent - /dev/mem cannot be opened (SysErrCode %i).", errno);
            return errno == EACCES || errno == EPERM ? kDaNoAccess : kDaFail;
        }
        return 0;
    }
    void DaCloseDevice() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int32_t DaOpenMemRange(const char* name) override
    {
        if (fd_ < 0 || !name || std::strcmp(name, kMemRangeName) != 0)
            return kDaFail;
        if (base_)
            return 0;
        void* p = ::mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, kWindowBase);
        if (p == MAP_FAILED) {
            LogMsgLn("DriverAgent - the window 0x%X cannot be mapped (SysErrCode %i).", kWindowBase, errno);
            return kDaFail;
        }
        base_ = static_cast<volatile uint8_t*>(p);
        return 0;
    }
    void DaCloseMemRange() override
    {
        if (base_)
            ::munmap(const_cast<uint8_t*>(base_), kWindowSize);
        base_ = nullptr;
    }
    int32_t MemReadByte(uint32_t offset, uint8_t& value) override
    {
        if (!Fits(offset, 1))
            return kDaFail;
        value = base_[offset];
        return 0;
    }
    int32_t MemWriteByte(uint32_t offset, uint8_t value) override
    {
        if (!Fits(offset, 1))
            return kDaFail;
        base_[offset] = value;
        return 0;
    }
    int32_t MemReadBufferByte(uint32_t offset, void* buffer, uint32_t count) override
    {
        if (!Fits(offset, count))
            return kDaFail;
        auto* out = static_cast<uint8_t*>(buffer);
        // Copied byte by byte through the volatile pointer: memcpy could merge or widen the
        // accesses to device memory.
        for (uint32_t i = 0; i < count; ++i)
            out[i] = base_[offset + i];
        return 0;
    }
    int32_t MemWriteBufferByte(uint32_t offset, const void* buffer, uint32_t count) override
    {
        if (!Fits(offset, count))
            return kDaFail;
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            base_[offset + i] = in[i];
        return 0;
    }

private:
    // Subtracting instead of adding avoids wrap-around: offset 0xFFFFFFFF with count 2 would add
    // up to 1, but fails here at the first comparison. A null base_ is refused too.
    bool Fits(uint32_t offset, uint32_t count) const
    {
        return base_ && offset <= kWindowSize && count <= kWindowSize - offset;
    }

    int fd_ = -1;
    volatile uint8_t* base_ = nullptr;
};

struct FactorySlot {
    std::mutex mutex;
    DriverAgentFactory factory;
};

FactorySlot& Slot()
{
    // Never deleted, so the slot still works while static objects are being destroyed.
    static FactorySlot* slot = new FactorySlot;
    return *slot;
}

} // namespace

std::unique_ptr<DriverAgent> MakeDevMemDriverAgent() { return std::make_unique<DevMemDriverAgent>(); }

void SetDriverAgentFactory(DriverAgentFactory factory)
{
    FactorySlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

std::unique_ptr<DriverAgent> MakeDriverAgent()
{
    DriverAgentFactory factory;
    {
        FactorySlot& slot = Slot();
        std::lock_guard lock(slot.mutex);
        // Copied out under the lock and called after it, so a factory may itself call
        // SetDriverAgentFactory without a deadlock.
        factory = slot.factory;
    }
    return factory ? factory() : MakeDevMemDriverAgent();
}

int32_t InitializePEXILi(DriverAgent& agent)
{
    int32_t rc = agent.DriverAgentOpen();
    if (rc < 0)
        return rc;
    rc = agent.DaOpenDevice(kDeviceName, 0);
    if (rc < 0)
        return rc;
    return agent.DaOpenMemRange(kMemRangeName);
}

int32_t UninitializePEXILi(DriverAgent& agent)
{
    agent.DaCloseMemRange();
    agent.DaCloseDevice();
    return agent.DriverAgentClose();
}

} // namespace pexili
