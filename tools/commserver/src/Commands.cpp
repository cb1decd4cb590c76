/*
 * Splits the raw bytes of a request into its fields and builds answer blocks of the same shape: a
 * zero 16-bit word, a 16-bit id, a 32-bit length, then the parameters. ParseCommand has to come
 * first, because the two parameter parsers work on the CommandTp it fills. Its params point into
 * the caller's bytes and are valid no longer than those are.
 */
#include "commserver/Commands.h"

#include "Comm/Port.h"
#include "Comm/RPCPacket.h"

#include <cstring>

namespace commserver {

bool ParseCommand(const unsigned char* data, size_t size, CommandTp& cmd)
{
    if (!data || size < kCommandHeaderSize || rpc::GetU16(data) != 0)
        return false;
    const uint32_t length = rpc::GetU32(data + 4);
    // The length must match exactly; the size check above keeps this subtraction from wrapping.
    if (size - kCommandHeaderSize != length)
        return false;
    cmd.command = rpc::GetU16(data + 2);
    cmd.params = data + kCommandHeaderSize;
    cmd.length = length;
    return true;
}

bool MakeAnswer(uint16_t answerId, const void* params, uint32_t length, CGlbMem& block)
{
    if (!block.SetSize(kCommandHeaderSize + static_cast<unsigned long>(length)))
        return false;
    rpc::PutU16(block.GetPtr(), 0);
    rpc::PutU16(block.GetPtr() + 2, answerId);
    rpc::PutU32(block.GetPtr() + 4, length);
    if (length > 0)
        std::memcpy(block.GetPtr() + kCommandHeaderSize, params, length);
    return true;
}

bool ParseWaitForCall(const CommandTp& cmd, std::string& portClass, std::string& configuration)
{
    const auto* text = reinterpret_cast<const char*>(cmd.params);
    // The text becomes a C string only if it ends inside the block.
    const void* end = cmd.length ? std::memchr(text, '\0', cmd.length) : nullptr;
    if (!end)
        return false;
    CPort::ParsePortAndConfig(text, portClass, configuration);
    return !portClass.empty();
}

bool ParseRevokeWait(const CommandTp& cmd, uint32_t& handle, uint8_t& flag)
{
    if (cmd.length < 4)
        return false;
    handle = rpc::GetU32(cmd.params);
    // The flag is optional: four bytes give 0.
    flag = cmd.length > 4 ? cmd.params[4] : 0;
    return true;
}

} // namespace commserver
