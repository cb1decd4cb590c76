/*
 * Exercises an intrusive, circular, doubly linked list in which callers own the nodes and the head
 * is one position of the ring. Places are given as a start node and a signed number of steps,
 * where a null start means the head. The fixture links A, B and C from a vector, and the tests
 * walk the list in both directions after each change, so a wrong link on either side shows up.
 * Removal, destruction and swapping are checked along with the count in the head.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "zonaril/DList.h"

namespace {

// node must stay the first member, because Tag casts a node pointer straight back to its Item.
struct Item {
    dlist_node node;
    char tag;
};

class DListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dlist_init(&head);
        items.reserve(8); // nodes must not move
        for (char c : {'A', 'B', 'C'}) {
            items.push_back(Item{{nullptr, nullptr}, c});
        }
        // Inserting one step back from the head appends at the end, so the list reads A, B, C.
        // Linking starts only once the three items are in place.
        for (Item& i : items)
            ASSERT_EQ(dlist_insertat(&head, nullptr, -1, &i.node), 1);
    }
    // Counts in the order of items, not of the list: N(3) is the first item a test adds, wherever
    // it gets linked.
    dlist_node* N(int i) { return &items[static_cast<size_t>(i)].node; }
    static char Tag(dlist_node* n) { return n ? reinterpret_cast<Item*>(n)->tag : '-'; }
    std::string Walk(dlist_head* h, int dir)
    {
        // Stepping onto the head yields null, which ends the walk in either direction.
        std::string s;
        for (dlist_node* n = dlist_getat(h, nullptr, dir); n; n = dlist_getat(h, n, dir))
            s += Tag(n);
        return s;
    }

    dlist_head head;
    std::vector<Item> items;
};

TEST(DList, EmptyAfterInit)
{
    dlist_head h;
    ASSERT_EQ(dlist_init(&h), &h);
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(dlist_getat(&h, nullptr, 1), nullptr);
    EXPECT_EQ(dlist_getat(&h, nullptr, -1), nullptr);
    EXPECT_EQ(dlist_init(nullptr), nullptr);
    EXPECT_EQ(dlist_getat(nullptr, nullptr, 1), nullptr);
}

TEST_F(DListTest, WalksWrapThroughTheHead)
{
    // The ring has four positions: head, A, B, C. Four steps from the head arrive back at it and
    // give null, and five go past it to A.
    EXPECT_EQ(head.count, 3u);
    EXPECT_EQ(Tag(dlist_getat(&head, nullptr, 2)), 'B');
    EXPECT_EQ(dlist_getat(&head, nullptr, 4), nullptr);
    EXPECT_EQ(Tag(dlist_getat(&head, nullptr, 5)), 'A');
    EXPECT_EQ(dlist_getat(&head, N(2), 1), nullptr);
    EXPECT_EQ(Tag(dlist_getat(&head, N(0), 0)), 'A');
    EXPECT_EQ(Tag(dlist_getat(&head, nullptr, -1)), 'C');
    EXPECT_EQ(Walk(&head, 1), "ABC");
    EXPECT_EQ(Walk(&head, -1), "CBA");
}

TEST_F(DListTest, InsertBeforeAndAfter)
{
    // Three more items make six, within the eight reserved, so the nodes already linked keep their
    // addresses.
    items.push_back(Item{{nullptr, nullptr}, 'X'});
    items.push_back(Item{{nullptr, nullptr}, 'Y'});
    items.push_back(Item{{nullptr, nullptr}, 'Z'});
    // Zero steps name no side to insert on, so the call is refused with 0. N(3) stays unlinked and
    // can be used again below.
    EXPECT_EQ(dlist_insertat(&head, N(0), 0, N(3)), 0);
    EXPECT_EQ(dlist_insertat(nullptr, nullptr, 1, N(3)), 0);
    EXPECT_EQ(dlist_insertat(&head, nullptr, 1, nullptr), 0);
    EXPECT_EQ(dlist_insertat(&head, N(0), 1, N(3)), 1); // after A
    EXPECT_EQ(dlist_insertat(&head, nullptr, 1, N(4)), 1); // first
    EXPECT_EQ(dlist_insertat(&head, N(2), -1, N(5)), 1); // after B, one step back from C
    EXPECT_EQ(Walk(&head, 1), "YAXBZC");
    EXPECT_EQ(Walk(&head, -1), "CZBXAY");
    EXPECT_EQ(head.count, 6u);
}

TEST_F(DListTest, RemoveAndDelete)
{
    dlist_node* b = dlist_removeat(&head, nullptr, 2);
    ASSERT_EQ(Tag(b), 'B');
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(head.count, 2u);
    EXPECT_EQ(Walk(&head, 1), "AC");
    // With B gone the ring has three positions, so three steps end on the head and nothing is
    // removed.
    EXPECT_EQ(dlist_removeat(&head, nullptr, 3), nullptr);

    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. It outlives the test, hence the clear. The recorder also keeps free() away
    // from nodes that belong to items.
    static std::string destroyed;
    destroyed.clear();
    auto record = [](void* n) { destroyed += Tag(static_cast<dlist_node*>(n)); };
    EXPECT_EQ(dlist_deleteat(&head, nullptr, -1, record), 1);
    EXPECT_EQ(dlist_deleteat(&head, nullptr, 2, record), 0);
    EXPECT_EQ(destroyed, "C");
    dlist_kill(&head, record);
    EXPECT_EQ(destroyed, "CA");
    EXPECT_EQ(head.count, 0u);
    EXPECT_EQ(head.node.next, nullptr);
    EXPECT_EQ(head.node.prev, nullptr);
}

TEST(DList, KillFreesWithFreeByDefault)
{
    dlist_head h;
    dlist_init(&h);
    // A null destroy function means free(), so these nodes have to come from the C allocator.
    for (int i = 0; i < 3; ++i)
        dlist_insertat(&h, nullptr, 1, static_cast<dlist_node*>(std::calloc(1, sizeof(dlist_node))));
    EXPECT_EQ(dlist_deleteat(&h, nullptr, 1, nullptr), 1);
    dlist_kill(&h, nullptr); // the leak check of the sanitizer build sees the rest freed
    EXPECT_EQ(h.count, 0u);
}

TEST_F(DListTest, SwapMovesNodesToTheOtherHead)
{
    // B is taken out first so that its node is free for the third list below.
    dlist_removeat(&head, nullptr, 2);
    dlist_head other;
    dlist_init(&other);
    dlist_swap(&head, &other);
    EXPECT_EQ(head.count, 0u);
    EXPECT_EQ(dlist_getat(&head, nullptr, 1), nullptr);
    EXPECT_EQ(other.count, 2u);
    // The first and last node must point to their new head after a swap; a link left on the old
    // one would spoil one of the two walks.
    EXPECT_EQ(Walk(&other, 1), "AC");
    EXPECT_EQ(Walk(&other, -1), "CA");

    dlist_head third;
    dlist_init(&third);
    dlist_insertat(&third, nullptr, 1, N(1));
    dlist_swap(&other, &third);
    EXPECT_EQ(Walk(&other, 1), "B");
    EXPECT_EQ(Walk(&third, 1), "AC");
    EXPECT_EQ(Walk(&third, -1), "CA");
    // Swapping a list with itself or with null leaves it unchanged.
    dlist_swap(&third, &third);
    EXPECT_EQ(Walk(&third, 1), "AC");
    dlist_swap(&third, nullptr);
    EXPECT_EQ(third.count, 2u);
}

} // namespace
