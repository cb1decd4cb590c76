// The marshalled device job in a request and its outcome in the reply.
#include "Comm/CommResults.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RPCPacket.h"
#include "Comm/RedirResults.h"
#include "common/Bytes.h"

#include <gtest/gtest.h>

using namespace comm;
using commtest::Bytes;
using commtest::S;

namespace {

// Marshals a job and a reply into flat blocks, checks the place of the fields byte by byte, and
// reads the blocks back. A block is a fixed header of 28 bytes for a job or 32 for a reply,
// followed by the parts whose lengths the header gives. JobBlock makes the one good job block,
// from which the malformed ones are derived by changing single fields. Unmarshalling demands that
// header and parts fill the block exactly.
Bytes Content(const CGlbMem& m) { return Bytes(m.GetPtr(), m.GetSize()); }

// Borrows the bytes without copying them, so b has to outlive the span; kData and kFile therefore
// live at namespace scope.
rpc::ByteSpan Span(const Bytes& b) { return rpc::ByteSpan{b.data(), static_cast<uint32_t>(b.size())}; }

Bytes Of(const rpc::ByteSpan& s) { return Bytes(s.p, s.n); }

const Bytes kData = S("E00017request");
const Bytes kFile = S("file content\x01\x02");

Bytes JobBlock()
{
    rpc::JobBlock job;
    job.m_UserValue = 0x1122334455667788ull;
    job.m_Timeout = 25000;
    job.m_Data = Span(kData);
    job.m_File = Span(kFile);
    job.m_FileName = "/tmp/a.bin";
    CGlbMem out;
    EXPECT_EQ(rpc::MarshalJob(job, out), 0u);
    return Content(out);
}

} // namespace

TEST(RPCMarshal, JobBlockLayoutAndRoundTrip)
{
    const Bytes b = JobBlock();
    // Header, data, file, and the ten characters of the name with a zero byte: 66 bytes.
    ASSERT_EQ(b.size(), 28u + 13u + 14u + 11u);
    EXPECT_EQ(b.substr(0, 4), Bytes(4, 0)) << "format, flags and two zero bytes";
    EXPECT_EQ(rpc::GetU32(b.data() + 4), 13u);
    // The 64-bit user value is stored with its low half first.
    EXPECT_EQ(rpc::GetU32(b.data() + 8), 0x55667788u);
    EXPECT_EQ(rpc::GetU32(b.data() + 12), 0x11223344u);
    EXPECT_EQ(rpc::GetU32(b.data() + 16), 25000u);
    EXPECT_EQ(rpc::GetU32(b.data() + 20), 14u);
    EXPECT_EQ(rpc::GetU32(b.data() + 24), 11u) << "the name with its zero byte";
    EXPECT_EQ(b.substr(28, 13), kData);
    EXPECT_EQ(b.substr(41, 14), kFile);
    EXPECT_EQ(b.back(), 0);

    rpc::JobBlock job;
    ASSERT_EQ(rpc::UnmarshalJob(b.data(), b.size(), job), 0u);
    EXPECT_EQ(job.m_Flags, 0);
    EXPECT_EQ(job.m_UserValue, 0x1122334455667788ull);
    EXPECT_EQ(job.m_Timeout, 25000u);
    EXPECT_EQ(Of(job.m_Data), kData);
    EXPECT_EQ(Of(job.m_File), kFile);
    EXPECT_EQ(job.m_FileName, "/tmp/a.bin");

    rpc::JobBlock plain;
    plain.m_Data = Span(kData);
    CGlbMem out;
    ASSERT_EQ(rpc::MarshalJob(plain, out), 0u);
    // An empty name takes no room at all, not even for its zero byte.
    EXPECT_EQ(out.GetSize(), 28u + 13u);
    // Reads into the job already filled above, so the old file and name must be cleared.
    ASSERT_EQ(rpc::UnmarshalJob(out.GetPtr(), out.GetSize(), job), 0u);
    EXPECT_TRUE(job.m_FileName.empty());
    EXPECT_EQ(job.m_File.n, 0u);
}

TEST(RPCMarshal, ReplyBlockLayoutAndRoundTrip)
{
    rpc::ReplyBlock reply;
    reply.m_Word1 = 0x0102;
    reply.m_Word2 = 0x0304;
    reply.m_UserValue = 42;
    reply.m_EndResult = 0x10008;
    reply.m_Data = Span(kData);
    CGlbMem out;
    ASSERT_EQ(rpc::MarshalReply(reply, out), 0u);
    const Bytes b = Content(out);
    ASSERT_EQ(b.size(), 32u + 13u);
    EXPECT_EQ(b.substr(0, 4), Bytes(4, 0));
    EXPECT_EQ(rpc::GetU16(b.data() + 4), 0x0102);
    EXPECT_EQ(rpc::GetU16(b.data() + 6), 0x0304);
    EXPECT_EQ(rpc::GetU32(b.data() + 8), 42u);
    EXPECT_EQ(rpc::GetU32(b.data() + 16), 0x10008u);
    EXPECT_EQ(rpc::GetU32(b.data() + 20), 13u);
    // With data alone the last two header fields are zero.
    EXPECT_EQ(rpc::GetU32(b.data() + 24), 0u);
    EXPECT_EQ(rpc::GetU32(b.data() + 28), 0u);

    rpc::ReplyBlock back;
    ASSERT_EQ(rpc::UnmarshalReply(b.data(), b.size(), back), 0u);
    EXPECT_EQ(back.m_Word1, 0x0102);
    EXPECT_EQ(back.m_Word2, 0x0304);
    EXPECT_EQ(back.m_UserValue, 42u);
    EXPECT_EQ(back.m_EndResult, 0x10008u);
    EXPECT_EQ(Of(back.m_Data), kData);
}

TEST(RPCMarshal, MalformedBlocks)
{
    const Bytes good = JobBlock();
    // Copies the good block and replaces one 32-bit header field.
    auto with = [&good](size_t offset, uint32_t value) {
        Bytes b = good;
        rpc::PutU32(b.data() + offset, value);
        return b;
    };
    // 28 + d + f + m is the block's size in 32 bits, 4 GiB more in truth.
    Bytes wraps = with(4, 0xFFFFFFFFu);
    rpc::PutU32(wraps.data() + 20, 28);
    Bytes noZero = good;
    noZero.back() = 'x';
    struct Case {
        const char* name;
        Bytes block;
        uint32_t rc;
    } cases[] = {
        {"shorter than the header", good.substr(0, 27), kErrParam},
        {"unknown format", Bytes(1, 1) + good.substr(1), kErrRedirUnknownFormat},
        {"data length too large", with(4, 14), kErrParam},
        {"data length too small", with(4, 12), kErrParam},
        {"lengths that wrap around 32 bits", wraps, kErrParam},
        {"bytes beyond the parts", good + Bytes(1, 0), kErrParam},
        {"a name without its zero byte", noZero, kErrParam},
    };
    for (const auto& c : cases) {
        rpc::JobBlock job;
        EXPECT_EQ(rpc::UnmarshalJob(c.block.data(), c.block.size(), job), c.rc) << c.name;
    }
    rpc::ReplyBlock reply;
    // A reply header needs 32 bytes, so 31 are refused before a field matters.
    EXPECT_EQ(rpc::UnmarshalReply(good.data(), 31, reply), kErrParam) << "shorter than a reply header";
    EXPECT_EQ(rpc::UnmarshalReply(nullptr, 0, reply), kErrParam);

    rpc::JobBlock zeroInName;
    // The explicit length keeps the inner zero byte. Such a name would end early for a reader that
    // stops at the first zero, and marshalling refuses it.
    zeroInName.m_FileName = std::string("a\0b", 3);
    CGlbMem out;
    EXPECT_EQ(rpc::MarshalJob(zeroInName, out), kErrParam);
}
