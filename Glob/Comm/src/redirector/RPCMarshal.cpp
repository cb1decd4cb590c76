/*
 * Packs a job or a reply into one contiguous block and takes it apart again. A block is a fixed
 * header followed by the data, the file bytes and the file name; Build and Parse handle this
 * common shape through a Layout, and the public functions add the remaining header fields. Byte 0
 * of the header is the format and is 0.
 */
#include "Comm/RPCMarshal.h"

#include "Comm/CommResults.h"
#include "Comm/RPCPacket.h"
#include "Comm/RedirResults.h"

#include <cstring>

using namespace comm;

namespace rpc {

namespace {

// Where a block keeps its header size and its three lengths.
struct Layout {
    uint32_t header;
    uint32_t d;
    uint32_t f;
    uint32_t m;
};
constexpr Layout kJob{kJobBlockHeader, 4, 20, 24};
constexpr Layout kReply{kReplyBlockHeader, 20, 24, 28};

void PutU64(unsigned char* p, uint64_t v)
{
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t GetU64(const unsigned char* p) { return GetU32(p) | uint64_t{GetU32(p + 4)} << 32; }

// A zeroed header with the three lengths, then the three parts.
uint32_t Build(CGlbMem& out, const Layout& l, const ByteSpan& data, const ByteSpan& file, const std::string& name)
{
    // The terminator is counted too, so "abc" takes 4 bytes, while an empty name takes none.
    const uint64_t m = name.empty() ? 0 : name.size() + 1;
    // A zero inside the name would cut it short on reading. The sum is formed in 64 bits so that
    // large parts cannot wrap past the limit.
    if (std::memchr(name.data(), 0, name.size()) || l.header + uint64_t{data.n} + file.n + m > UINT32_MAX)
        return kErrParam;
    out.SetSize(0);
    if (!out.SetSize(l.header))
        return kErrNoMemory;
    unsigned char* p = out.GetPtr();
    // This also writes the format byte. As it happens before the parts are copied, data and file
    // must not point into out.
    std::memset(p, 0, l.header);
    PutU32(p + l.d, data.n);
    PutU32(p + l.f, file.n);
    PutU32(p + l.m, static_cast<uint32_t>(m));
    if (!out.AddTail(data.p, data.n) || !out.AddTail(file.p, file.n) || !out.AddTail(name.c_str(), m))
        return kErrNoMemory;
    return 0;
}

// Checks the format byte and that the three lengths fill the block behind
// its header exactly, and hands out the parts.
uint32_t Parse(const unsigned char* block, uint64_t size, const Layout& l, ByteSpan& data, ByteSpan& file,
               std::string& name)
{
    if (!block || size < l.header)
        return kErrParam;
    if (block[0] != 0)
        return kErrRedirUnknownFormat;
    const uint32_t d = GetU32(block + l.d);
    const uint32_t f = GetU32(block + l.f);
    const uint32_t m = GetU32(block + l.m);
    if (l.header + uint64_t{d} + f + m != size)
        return kErrParam;
    const unsigned char* at = block + l.header;
    // The last byte has to be the terminator, otherwise building the string below could read past
    // the block.
    if (m > 0 && at[uint64_t{d} + f + m - 1] != 0)
        return kErrParam;
    data = ByteSpan{at, d};
    file = ByteSpan{at + d, f};
    name = m > 0 ? std::string(reinterpret_cast<const char*>(at + d + f)) : std::string();
    return 0;
}

} // namespace

uint32_t MarshalJob(const JobBlock& job, CGlbMem& out)
{
    uint32_t rc = Build(out, kJob, job.m_Data, job.m_File, job.m_FileName);
    if (rc != 0)
        return rc;
    // Written only now, because Build has just zeroed the header.
    unsigned char* p = out.GetPtr();
    p[1] = job.m_Flags;
    PutU64(p + 8, job.m_UserValue);
    PutU32(p + 16, job.m_Timeout);
    return 0;
}

uint32_t MarshalReply(const ReplyBlock& reply, CGlbMem& out)
{
    uint32_t rc = Build(out, kReply, reply.m_Data, reply.m_File, reply.m_FileName);
    if (rc != 0)
        return rc;
    unsigned char* p = out.GetPtr();
    PutU16(p + 4, reply.m_Word1);
    PutU16(p + 6, reply.m_Word2);
    PutU64(p + 8, reply.m_UserValue);
    PutU32(p + 16, reply.m_EndResult);
    return 0;
}

uint32_t UnmarshalJob(const unsigned char* block, uint64_t size, JobBlock& job)
{
    // Clears what an earlier use left, so a failed parse hands back an empty job.
    job = JobBlock{};
    uint32_t rc = Parse(block, size, kJob, job.m_Data, job.m_File, job.m_FileName);
    if (rc != 0)
        return rc;
    // Parse has made sure that the block holds the full header, so these fixed offsets can be
    // read.
    job.m_Flags = block[1];
    job.m_UserValue = GetU64(block + 8);
    job.m_Timeout = GetU32(block + 16);
    return 0;
}

uint32_t UnmarshalReply(const unsigned char* block, uint64_t size, ReplyBlock& reply)
{
    reply = ReplyBlock{};
    uint32_t rc = Parse(block, size, kReply, reply.m_Data, reply.m_File, reply.m_FileName);
    if (rc != 0)
        return rc;
    reply.m_Word1 = GetU16(block + 4);
    reply.m_Word2 = GetU16(block + 6);
    reply.m_UserValue = GetU64(block + 8);
    reply.m_EndResult = GetU32(block + 16);
    return 0;
}

} // namespace rpc
