/*
 * Packs an owner id, a job type and a process-wide serial, drawn under a lock, into one 64-bit job
 * handle.
 */
#include "Comm/JobHndl.h"

#include <mutex>

namespace {

std::mutex& SerialLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

uint16_t g_serial = 0;

uint16_t NextSerial()
{
    std::lock_guard lock(SerialLock());
    // The wrap after 65535 skips 0, so no drawn serial is 0.
    if (++g_serial == 0)
        ++g_serial;
    return g_serial;
}

} // namespace

JobHndlTp::JobHndlTp(uint32_t ownerId, uint8_t jobType)
    : JobHndlTp(WithSerial(ownerId, jobType, NextSerial()))
{
}

JobHndlTp JobHndlTp::WithSerial(uint32_t ownerId, uint8_t jobType, uint16_t serial)
{
    // Bits 40 to 47 stay zero: owner 1, type 2, serial 3 give 0x0003000200000001.
    return JobHndlTp(static_cast<uint64_t>(ownerId) | (static_cast<uint64_t>(jobType) << 32) |
                     (static_cast<uint64_t>(serial) << 48));
}
