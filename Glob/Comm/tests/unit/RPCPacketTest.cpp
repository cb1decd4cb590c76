// RPC packets: requests and replies, cutting into fragments and putting
// them together again, request numbers and the request lists.
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/RPCPacket.h"
#include "Comm/RPCRequest.h"
#include "common/Bytes.h"
#include "common/LogCapture.h"
#include "common/Recorders.h"
#include "platform/sys/GlobalMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace comm;

namespace {

using commtest::Bytes;

// Creates requests and replies, cuts them into fragments, joins them again and follows requests
// through their numbers and lists. Cut repeats MakeFragment until the last fragment, Add passes
// one fragment to an assembly, and Rebuilt makes the result comparable with the packet that was
// cut. Announcing forges a first fragment for the size limits. An assembly holds one packet at a
// time: a fragment of another number replaces a partial one, and an error empties it. Request
// numbers come from a pool shared by the whole process, so the number tests depend on which
// requests are alive.
Bytes Content(const CGlbMem& m) { return Bytes(m.GetPtr(), m.GetSize()); }

// A rebuilt packet as it was sent: the assembly keeps its first fragment's
// header, first-fragment bit and packet number included.
Bytes Rebuilt(const CGlbMem& assembly)
{
    Bytes b = Content(assembly);
    // Byte 1 holds the first-fragment bit 0x80 above a packet number of seven bits. Blocks too
    // short to have this byte pass, so that the caller's comparison reports them.
    EXPECT_TRUE(b.size() < 2 || (b[1] & 0x80) != 0) << "first-fragment bit";
    if (b.size() >= 2)
        b[1] &= 0x7F;
    return b;
}

Bytes Pattern(size_t n)
{
    Bytes b(n, 0);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

// The fragments of `r` at `size` bytes, numbered `packetNr`.
std::vector<Bytes> Cut(CRPCRequest& r, uint32_t size, uint8_t packetNr)
{
    // Written into the packet itself, from which the fragments take their number. The later
    // comparison with Rebuilt relies on the packet keeping it.
    r.GetPacket()->GetPtr()[1] = packetNr;
    std::vector<Bytes> out;
    bool last = false;
    for (uint32_t k = 0; !last; ++k) {
        std::unique_ptr<CGlbMem> f;
        EXPECT_EQ(r.MakeFragment(k, size, f, last), 0u);
        // Without this a failing MakeFragment that leaves last unset would keep the loop running.
        if (!f)
            break;
        out.push_back(Content(*f));
    }
    return out;
}

// A request to a software device with `n` data bytes.
void MakeRequest(CRPCRequest& r, size_t n, int32_t destination = -2)
{
    ASSERT_EQ(r.CreateRequest(RPC_Request, Pattern(n).data(), static_cast<uint32_t>(n), nullptr, 0, nullptr,
                              destination, 0, -1),
              0u);
}

uint32_t Add(CRPCPacket& assembly, const Bytes& fragment, bool& complete, uint64_t max = rpc::kDefaultMaxPacketSize)
{
    return CRPCPacket::AddPacket(assembly, fragment.data(), fragment.size(), complete, max);
}

// A first fragment of `type` whose own header announces `dataLen` data bytes.
Bytes Announcing(uint8_t type, uint32_t dataLen)
{
    const uint32_t size = type == RPC_Request ? rpc::kRequestHeaderSize : rpc::kReplyHeaderSize;
    Bytes f(size, 0);
    RPCPacketTp h;
    h.m_Type = type;
    h.m_First = true;
    h.m_PacketNr = 9;
    // The fragment is consistent in itself: its length covers just the header bytes present. The
    // large figure stands in the inner header, as with a first fragment whose data are still to
    // come.
    h.m_Length = size - rpc::kHeaderSize;
    h.Write(f.data());
    rpc::PutU32(f.data() + (type == RPC_Request ? rpc::kReqDataLen : rpc::kRepDataLen), dataLen);
    return f;
}

// The temporary request dies on return, so its number is free again at once.
uint16_t NewNumber() { return CRPCRequest().GetReqNr(); }

} // namespace

TEST(RPCPacket, TenDataBytesMakeA34ByteRequest)
{
    CRPCRequest r;
    const Bytes data = Pattern(10);
    CommResTp record;
    ASSERT_EQ(r.CreateRequest(RPC_Request, data.data(), 10, &record, 5000, nullptr, -17, 3, -1), 0u);
    const Bytes p = Content(*r.GetPacket());
    // The header has 24 bytes, of which the first 6 are not counted in m_Length: 34 - 6 = 28.
    ASSERT_EQ(p.size(), 34u);
    const RPCPacketTp h = RPCPacketTp::Read(p.data());
    EXPECT_EQ(h.m_Type, RPC_Request);
    EXPECT_EQ(h.m_Length, 28u);
    EXPECT_EQ(h.m_PacketNr, 0);
    EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(p.data() + rpc::kReqDestination)), -17);
    EXPECT_EQ(rpc::GetU32(p.data() + rpc::kReqKey), 3u);
    EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(p.data() + rpc::kReqPortParam)), -1);
    EXPECT_EQ(rpc::GetU16(p.data() + rpc::kReqNumber), r.GetReqNr());
    EXPECT_EQ(rpc::GetU32(p.data() + rpc::kReqDataLen), 10u);
    EXPECT_EQ(p.substr(24), data);
    EXPECT_FALSE(r.IsMarshalled());
    EXPECT_EQ(r.GetCommRes(), &record);
    EXPECT_EQ(r.GetTimeout(), 5000u);
    // A reply is not a type that CreateRequest accepts.
    EXPECT_EQ(r.CreateRequest(RPC_Reply, data.data(), 10, nullptr, 0, nullptr, 5, 0, -1), kErrParam);

    CRPCRequest marshalled;
    ASSERT_EQ(marshalled.CreateRequest(RPC_Request, data.data(), 10, nullptr, 0, nullptr, 0, 0, -1), 0u);
    // Destination 0 makes a marshalled request, in contrast to the device number -17 above.
    EXPECT_TRUE(marshalled.IsMarshalled());
    auto taken = marshalled.TakeRequestData();
    ASSERT_TRUE(taken);
    EXPECT_EQ(Content(*taken), data);
    // Taking the data out uses up the packet.
    EXPECT_EQ(marshalled.GetPacket(), nullptr);
}

TEST(RPCPacket, FragmentsReassembleToThePacket)
{
    CRPCRequest r;
    MakeRequest(r, 2030);
    // 2030 + 24 = 2054 bytes, and less the 6 header bytes the payload is 2048, two full fragments
    // of 1024.
    ASSERT_EQ(r.GetPacket()->GetSize(), 2054u);
    auto frags = Cut(r, 1024, 5);
    ASSERT_EQ(frags.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const RPCPacketTp h = RPCPacketTp::Read(frags[k].data());
        // The fragment size counts payload alone, and each fragment adds its own 6-byte header.
        EXPECT_EQ(frags[k].size(), 1030u);
        EXPECT_EQ(h.m_Length, 1024u);
        EXPECT_EQ(h.m_First, k == 0);
        EXPECT_EQ(h.m_PacketNr, 5);
        EXPECT_EQ(h.m_Type, RPC_Request);
    }
    CRPCPacket assembly;
    bool complete = true;
    EXPECT_EQ(Add(assembly, frags[0], complete), 0u);
    EXPECT_FALSE(complete);
    EXPECT_EQ(Add(assembly, frags[1], complete), 0u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(Rebuilt(assembly), Content(*r.GetPacket()));

    CRPCRequest small;
    // A payload of exactly one fragment must not be followed by an empty second one.
    ASSERT_EQ(small.CreatePacket(RPC_RegisterSharedDevice, Pattern(1024).data(), 1024), 0u);
    auto one = Cut(small, 1024, 6);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(RPCPacketTp::Read(one[0].data()).m_First);
    std::unique_ptr<CGlbMem> f;
    bool last = false;
    EXPECT_EQ(small.MakeFragment(2, 1024, f, last), kErrParam) << "beyond the payload";
    CRPCRequest empty;
    EXPECT_EQ(empty.MakeFragment(0, 1024, f, last), kErrState) << "no packet";
}

// A large packet of many fragments: its assembly's block grows a few times,
// not once a fragment (each growth may copy all bytes held so far), and never
// beyond the packet.
TEST(RPCPacket, ALargePacketsAssemblyGrowsAFewTimes)
{
    CRPCRequest r;
    MakeRequest(r, 8u << 20);
    const auto frags = Cut(r, 32762, 9);
    ASSERT_GT(frags.size(), 200u);
    CRPCPacket assembly;
    bool complete = false;
    std::vector<std::size_t> blocks;
    {
        // The hook sees the size of each block requested, and returning false lets the allocation
        // go on. The fragments were cut before, so what it counts comes from joining them.
        sys::ScopedGlobalAllocFailHook count([&](std::size_t n) {
            blocks.push_back(n);
            return false;
        });
        for (const Bytes& f : frags)
            ASSERT_EQ(Add(assembly, f, complete), 0u);
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(Rebuilt(assembly), Content(*r.GetPacket()));
    EXPECT_LT(blocks.size(), 40u) << "blocks made for " << frags.size() << " fragments";
    ASSERT_FALSE(blocks.empty());
    // The largest block is the packet's exact size, so growing in steps must stop at the announced
    // size.
    EXPECT_EQ(*std::max_element(blocks.begin(), blocks.end()), r.GetPacket()->GetSize());
}

TEST(RPCPacket, AnotherPacketNumberDropsThePartialOne)
{
    CRPCRequest a;
    MakeRequest(a, 2000);
    CRPCRequest b;
    MakeRequest(b, 100, -3);
    auto fa = Cut(a, 1024, 7);
    auto fb = Cut(b, 1024, 8);
    CRPCPacket assembly;
    bool complete = false;
    EXPECT_EQ(Add(assembly, fa[0], complete), 0u);
    // The fragment numbered 8 drops the 1030 bytes held for number 7. It holds the whole of its
    // packet, so it completes at once.
    EXPECT_EQ(Add(assembly, fb[0], complete), 0u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(Rebuilt(assembly), Content(*b.GetPacket()));

    // A fragment that would overrun the announced size drops the assembly.
    CRPCPacket second;
    EXPECT_EQ(Add(second, fa[0], complete), 0u);
    EXPECT_EQ(Add(second, fa[1], complete), 0u);
    ASSERT_TRUE(complete);
    // 2000 is 0x7D0, and without its low byte it is 0x700 or 1792, while 2000 data bytes are
    // already held.
    second.GetPtr()[rpc::kReqDataLen] = 0; // now announces less than it holds
    commtest::LogCapture log;
    EXPECT_EQ(Add(second, fa[1], complete), kErrParam);
    EXPECT_EQ(log.Lines("CRPCPacket::AddPacket - Invalid Packet to Add!"), 1);
    EXPECT_EQ(second.GetSize(), 0u);
}

TEST(RPCPacket, PacketNumbersRunFrom1To127)
{
    EXPECT_EQ(rpc::NextPacketNr(0), 1);
    EXPECT_EQ(rpc::NextPacketNr(126), 127);
    // Seven bits end at 127, and the count goes on with 1 because 0 is what a newly created packet
    // carries.
    EXPECT_EQ(rpc::NextPacketNr(127), 1);
}

TEST(RPCPacket, RepliesAndRenumbering)
{
    CRPCRequest r;
    auto data = std::make_unique<CGlbMem>();
    data->AddTail(Pattern(40).data(), 40);
    ASSERT_EQ(r.CreateReply(RPC_Reply, 0x10018, 77, std::move(data)), 0u);
    Bytes p = Content(*r.GetPacket());
    // A reply header has 16 bytes, again with 6 outside m_Length: 56 - 6 = 50.
    ASSERT_EQ(p.size(), 56u);
    EXPECT_EQ(RPCPacketTp::Read(p.data()).m_Length, 50u);
    EXPECT_EQ(rpc::GetU32(p.data() + rpc::kRepResult), 0x10018u);
    EXPECT_EQ(rpc::GetU16(p.data() + rpc::kRepNumber), 77);
    EXPECT_EQ(rpc::GetU32(p.data() + rpc::kRepDataLen), 40u);
    EXPECT_EQ(p.substr(16), Pattern(40));
    EXPECT_EQ(r.CreateReply(RPC_Request, 0, 1, nullptr), kErrParam);

    auto received = r.ReleasePacket();
    CRPCRequest next;
    // A number of 0 asks for the request's own number, which is written into the packet taken
    // over. Another value, as below, is written as it is.
    next.TakePacket(received, 0);
    // The packet has moved out of the caller's pointer.
    EXPECT_FALSE(received);
    EXPECT_EQ(rpc::GetU16(next.GetPacket()->GetPtr() + rpc::kRepNumber), next.GetReqNr());
    auto again = next.ReleasePacket();
    next.TakePacket(again, 4711);
    EXPECT_EQ(rpc::GetU16(next.GetPacket()->GetPtr() + rpc::kRepNumber), 4711);
}

TEST(RPCPacket, OversizeAnnouncementsDropTheAssembly)
{
    constexpr uint64_t kMax = rpc::kDefaultMaxPacketSize;
    // The limit covers header and data together: 24 + 76 = 100 still fits a maximum of 100, and 77
    // is one too many. The entry without a real maximum fails as well, since 0xFFFFFFF0 + 18 does
    // not fit into 32 bits.
    struct Case {
        Bytes first;
        uint64_t max;
        uint32_t rc;
    } cases[] = {
        {Announcing(RPC_Request, static_cast<uint32_t>(kMax - 24)), kMax, 0},
        {Announcing(RPC_Request, static_cast<uint32_t>(kMax - 23)), kMax, kErrParam},
        {Announcing(RPC_Request, 0xFFFFFFFFu), kMax, kErrParam},
        {Announcing(RPC_Request, 0xFFFFFFF0u), ~uint64_t{0}, kErrParam}, // the length field cannot count it
        {Announcing(RPC_Reply, static_cast<uint32_t>(kMax - 16)), kMax, 0},
        {Announcing(RPC_Reply, 0xFFFFFFFFu), kMax, kErrParam},
        {Announcing(RPC_Request, 76), 100, 0},
        {Announcing(RPC_Request, 77), 100, kErrParam},
    };
    for (const auto& c : cases) {
        commtest::LogCapture log;
        CRPCPacket assembly;
        // Byte 1 of the pattern is 8, while the fragments carry number 9. The old bytes therefore
        // go even when the new fragment is accepted.
        assembly.AddTail(Pattern(30).data(), 30); // a partial packet of another number
        bool complete = true;
        EXPECT_EQ(Add(assembly, c.first, complete, c.max), c.rc) << rpc::GetU32(c.first.data() + 12);
        EXPECT_FALSE(complete);
        EXPECT_EQ(assembly.GetSize(), c.rc ? 0u : c.first.size());
        EXPECT_EQ(log.Lines("CRPCPacket::AddPacket - packet larger than the maximum packet size (2)"), c.rc ? 1 : 0);
    }
}

TEST(RPCPacket, StreamHeadAnnouncingTooMuchIsDropped)
{
    CGlbMem stream;
    Bytes head = Announcing(RPC_Request, 10);
    rpc::PutU32(head.data() + 2, 0xFFFFFFFFu); // fragment payload length
    stream.AddTail(head.data(), head.size());
    EXPECT_FALSE(CRPCPacket::GetHeader(stream)) << "6 + 0xFFFFFFFF does not wrap";
    CRPCPacket assembly;
    bool taken = true;
    bool complete = true;
    EXPECT_EQ(CRPCPacket::TakeFragment(stream, assembly, taken, complete), kErrParam);
    EXPECT_FALSE(taken);
    // With an unusable length the start of the next fragment cannot be found, so the whole stream
    // is dropped.
    EXPECT_EQ(stream.GetSize(), 0u);
}

TEST(RPCPacket, UnstorableFragmentIsDroppedWithItsAssembly)
{
    CRPCRequest a;
    MakeRequest(a, 3000);
    CRPCRequest b;
    MakeRequest(b, 10);
    auto fa = Cut(a, 1024, 1);
    auto fb = Cut(b, 1024, 2);
    CGlbMem stream;
    // Packet a stays without its third fragment, and b follows it in the stream.
    for (const Bytes& f : {fa[0], fa[1], fb[0]})
        stream.AddTail(f.data(), f.size());

    CRPCPacket assembly;
    bool taken = false;
    bool complete = false;
    ASSERT_EQ(CRPCPacket::TakeFragment(stream, assembly, taken, complete), 0u);
    ASSERT_TRUE(taken);
    {
        // Only the assembly grows here; the stream only shrinks.
        commtest::LogCapture log;
        // The assembly holds 1030 bytes and needs 2054 with the next fragment, so this growth
        // fails.
        sys::ScopedGlobalAllocFailHook noGrowth([](std::size_t n) { return n > 1500; });
        EXPECT_EQ(CRPCPacket::TakeFragment(stream, assembly, taken, complete), kErrNoMemory);
        EXPECT_EQ(log.Lines("CRPCPacket::AddPacket - MemAlloc failed"), 1);
    }
    // taken tells whether a fragment left the stream, not whether it was stored. A caller can
    // therefore go on after the error without meeting the same fragment again.
    EXPECT_TRUE(taken);
    EXPECT_EQ(assembly.GetSize(), 0u);
    EXPECT_EQ(Content(stream), fb[0]) << "the fragment left the stream";
    // The single fragment of b then fills the emptied assembly.
    ASSERT_EQ(CRPCPacket::TakeFragment(stream, assembly, taken, complete), 0u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(Rebuilt(assembly), Content(*b.GetPacket()));
}

TEST(RPCRequest, NumberAfter65535IsOneAndLiveNumbersAreSkipped)
{
    // Runs the shared counter up to its end, wherever earlier tests left it.
    while (NewNumber() != 65535)
        ;
    EXPECT_EQ(NewNumber(), 1);

    // Both stay alive through the next round, so their numbers must be passed over.
    auto two = std::make_unique<CRPCRequest>();
    auto three = std::make_unique<CRPCRequest>();
    ASSERT_EQ(two->GetReqNr(), 2);
    ASSERT_EQ(three->GetReqNr(), 3);
    while (NewNumber() != 65535)
        ;
    EXPECT_EQ(NewNumber(), 1);
    EXPECT_EQ(NewNumber(), 4) << "2 and 3 are live";
    EXPECT_EQ(CRPCRequest::FromId(3), three.get());
    // Number 4 was given out, but its request is already gone.
    EXPECT_EQ(CRPCRequest::FromId(4), nullptr);
}

TEST(RPCRequest, NumbersAreUniqueAcrossThreadsAndRunOut)
{
    // Each thread fills a list of its own, so the number pool is what they share. The requests are
    // kept, as destroying them would free their numbers for reuse.
    std::vector<std::unique_ptr<CRPCRequest>> held[4];
    std::vector<std::thread> threads;
    for (auto& h : held)
        threads.emplace_back([&h] {
            for (int i = 0; i < 10000; ++i)
                h.push_back(std::make_unique<CRPCRequest>());
        });
    for (auto& t : threads)
        t.join();
    std::set<uint16_t> numbers;
    for (auto& h : held)
        for (auto& r : h)
            numbers.insert(r->GetReqNr());
    EXPECT_EQ(numbers.size(), 40000u);
    // 0 is not handed out, which leaves 65535 numbers.
    EXPECT_EQ(numbers.count(0), 0u);

    std::vector<std::unique_ptr<CRPCRequest>> rest;
    // The loop has no end of its own; the exception that reports the used-up numbers ends it.
    EXPECT_THROW(
        for (;;) rest.push_back(std::make_unique<CRPCRequest>()), std::bad_alloc);
    // 25535 further requests. This holds if no request outside this test is alive.
    EXPECT_EQ(rest.size(), 65535u - 40000u);
}

TEST(RPCRequest, ProgressGoesToTheCallersTarget)
{
    commtest::RecordingTarget target;
    WndMsgTp msg{&target, 0x401};
    CommResTp record;
    JobHndlTp handle(1, JT_RemoteCall);
    // Ties the record to the job before the request is made, because the progress message carries
    // this job's serial.
    record.TakeForJob(handle, 0);
    CRPCRequest r;
    ASSERT_EQ(r.CreateRequest(RPC_Request, "x", 1, &record, 0, &msg, -2, 0, -1), 0u);
    r.PostProgress(500, 1200, 3);
    auto msgs = target.Msgs();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].message, 0x401u);
    // 1200 is cut to 1000, the full scale. The third argument goes into the upper half, so the
    // value is 3 * 65536 + 1000.
    EXPECT_EQ(msgs[0].wParam, (3u << 16) | 1000u);
    // The serial stands above the low 16 bits, which hold the 500.
    EXPECT_EQ(msgs[0].lParam, static_cast<intptr_t>(handle.Serial()) << 16 | 500);

    CRPCRequest silent;
    ASSERT_EQ(silent.CreateRequest(RPC_Request, "x", 1, &record, 0, nullptr, -2, 0, -1), 0u);
    silent.PostProgress(1000, 1000, 0);
    // Still the one message from before: without a target nothing is posted.
    EXPECT_EQ(target.Msgs().size(), 1u);
}

TEST(RPCRequest, ListsEndWhatTheyHold)
{
    // The records are declared outside the block, since the list writes results into them when it
    // is destroyed.
    CommResTp a;
    CommResTp b;
    CommResTp c;
    uint16_t nb = 0;
    {
        CRPCRefArray list;
        for (CommResTp* rec : {&a, &b, &c}) {
            auto r = std::make_unique<CRPCRequest>();
            r->CreateRequest(RPC_Request, "x", 1, rec, 0, nullptr, -2, 0, -1);
            if (rec == &b)
                nb = r->GetReqNr();
            list.Add(std::move(r));
        }
        CRPCRequest* peek = nullptr;
        // Without removal the returned pointer is empty, as the list keeps ownership, and the
        // request comes back through peek.
        EXPECT_FALSE(list.Find(nb, false, &peek));
        ASSERT_NE(peek, nullptr);
        EXPECT_EQ(peek->GetCommRes(), &b);
        auto first = list.GetAt(0, true);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->GetCommRes(), &a);
        // Ending a request takes ownership of it and writes the result into its record.
        CRPCRequest::Terminate(std::move(first), 0x10022);
        EXPECT_EQ(a.GetEndResult(), 0x10022u);
        EXPECT_EQ(list.GetSize(), 2u);
        EXPECT_FALSE(list.Find(999, true));
        auto found = list.Find(nb, true);
        ASSERT_TRUE(found);
        // Add appends, so the order is now c, b and the request is found at index 1.
        list.Add(std::move(found));
        EXPECT_EQ(list.GetAt(1, false, &peek), nullptr);
        EXPECT_EQ(peek->GetReqNr(), nb);
    }
    // The list's end cancels the requests still in it and destroys them, after which their numbers
    // lead nowhere.
    EXPECT_EQ(b.GetEndResult(), kErrCancelled);
    EXPECT_EQ(c.GetEndResult(), kErrCancelled);
    EXPECT_EQ(CRPCRequest::FromId(nb), nullptr);

    CRPCRefArray list;
    auto r = std::make_unique<CRPCRequest>();
    r->CreateRequest(RPC_Request, "x", 1, &a, 0, nullptr, -2, 0, -1);
    list.Add(std::move(r));
    // EndAll writes the given result in place of the cancelled one and empties the list.
    list.EndAll(0xE0068);
    EXPECT_EQ(a.GetEndResult(), 0xE0068u);
    EXPECT_TRUE(list.IsEmpty());
}
