// The shared-device tables and the request numbers that the link maps keep.
#include "Comm/Connection.h"
#include "Comm/RPCRequest.h"
#include "Comm/RedirConnTable.h"
#include "Comm/RedirResults.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace comm;

// Checks how shared connections are kept and found in CRedirConnTable, how 16-bit request numbers
// are held back from reuse, and how CRPCLinkInfoMap counts its unlinked entries. A number kept by
// an entry of a map built on CRPCNumbers::Process() is not given to a new request until TakeAll
// empties the map. The counting test runs its steps on one shared map, so each expected count
// rests on the steps before it.
TEST(RedirConnTable, PairsMayBeTwiceKeyZeroMatchesAnyAndTheServerIdIsNeverEntered)
{
    CRedirConnTable table;
    auto first = std::make_unique<CConnection>();
    auto second = std::make_unique<CConnection>();
    EXPECT_EQ(table.AddEntry(97, 2, first.get()), 0u);
    EXPECT_EQ(table.AddEntry(97, 2, first.get()), kErrRedirAlreadyShared);
    EXPECT_EQ(table.AddEntry(97, 3, second.get()), 0u);
    // A return of 0 does not prove that an entry was made: -17 gives 0 yet the size stays 3, which
    // is 97/2 twice and 97/3 once.
    EXPECT_EQ(table.AddEntry(-17, 0, second.get()), 0u);
    EXPECT_EQ(table.GetSize(), 3u);

    EXPECT_EQ(PinnedAs<CConnection>(table.Find(97, 0)), first.get());
    EXPECT_EQ(PinnedAs<CConnection>(table.Find(97, 3)), second.get());
    EXPECT_FALSE(table.Find(97, 4));
    // Key 0 matches any key, so this would find the entry if -17 had been entered.
    EXPECT_FALSE(table.Find(-17, 0));

    EXPECT_TRUE(table.RemoveEntry(97, 2));
    EXPECT_EQ(table.GetSize(), 2u) << "one of the two";
    // An entry whose connection has gone is dropped when it is met.
    second.reset();
    EXPECT_FALSE(table.Find(97, 3));
    EXPECT_EQ(table.GetSize(), 1u);
}

TEST(RPCNumbers, NumbersKeptByTheLinkMapsAreNotGivenAgainUntilReleased)
{
    std::set<uint16_t> kept;
    CRPCLinkInfoMap route(CRPCNumbers::Process());
    for (int i = 0; i < 8; ++i) {
        const uint16_t reserved = CRPCNumbers::Process()->Reserve();
        auto request = std::make_unique<CRPCRequest>();
        // Must come before the reset below, so that the number outlives its request and can pass
        // to the map.
        request->KeepNumber();
        const uint16_t own = request->GetReqNr();
        request.reset();
        route.Set(RPCLinkInfoTp{reserved, 1, 0, 0});
        route.Set(RPCLinkInfoTp{own, 2, 0, 0});
        kept.insert(reserved);
        kept.insert(own);
    }
    // Far more requests than numbers between two uses of one number.
    for (int i = 0; i < 70000; ++i) {
        // There are 65536 values of 16 bits, so 70000 requests have to go round the range and pass
        // the kept numbers.
        CRPCRequest request;
        ASSERT_EQ(kept.count(request.GetReqNr()), 0u) << i;
    }
    route.TakeAll();
    std::set<uint16_t> seen;
    // One full round: 65535 is the count of nonzero 16-bit values.
    for (int i = 0; i < 65535; ++i) {
        CRPCRequest request;
        seen.insert(request.GetReqNr());
    }
    for (uint16_t n : kept)
        EXPECT_EQ(seen.count(n), 1u) << n << " was given back";
}

// The requests taken in over a link are the entries that name no other
// link; the count follows every way an entry comes, changes and goes.
TEST(RPCLinkInfo, EntriesNamingNoLinkAreCountedThroughEveryChange)
{
    CRPCLinkInfoMap map(nullptr);
    RPCLinkInfoTp info;
    // The third field of an entry names the link, and 0 means none: the first step sets 1 and 3
    // without a link and 2 with link 7, which gives 2.
    const struct {
        const char* step;
        std::function<void()> run;
        size_t unlinked;
    } steps[] = {
        {"set",
         [&] {
             map.Set({1, 0, 0, 0});
             map.Set({2, 0, 7, 0});
             map.Set({3, 0, 0, 100});
         },
         2},
        {"linked becomes unlinked", [&] { map.Set({2, 0, 0, 0}); }, 3},
        {"unlinked becomes linked", [&] { map.Set({1, 0, 7, 0}); }, 2},
        {"unlinked set again", [&] { map.Set({3, 5, 0, 100}); }, 2},
        {"taken", [&] { EXPECT_TRUE(map.Take(2, info, false)); }, 1},
        {"a linked one is not taken as unlinked", [&] { EXPECT_FALSE(map.Take(1, info, false)); }, 1},
        {"the old ones dropped",
         [&] {
             map.Set({7, 0, 0, 0});
             // Entry 7 is stamped 0, so at time 100 it is older than the limit of 50 and goes,
             // while entry 3, stamped 100, stays and keeps the count at 1.
             map.DropOlderThan(100, 50);
         },
         1},
        {"removed", [&] { EXPECT_TRUE(map.Remove(3)); }, 0},
        {"all taken",
         [&] {
             map.Set({4, 0, 0, 0});
             map.Set({5, 0, 0, 0});
             map.TakeAll();
         },
         0},
        {"looked up and removed",
         [&] {
             map.Set({6, 0, 0, 0});
             EXPECT_TRUE(map.Lookup(6, info, true));
         },
         0},
    };
    for (const auto& s : steps) {
        s.run();
        EXPECT_EQ(map.CountUnlinked(), s.unlinked) << s.step;
    }
    EXPECT_TRUE(map.IsEmpty());
}
