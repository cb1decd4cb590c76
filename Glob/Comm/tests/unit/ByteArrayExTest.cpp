/*
 * Checks how a text of decimal numbers becomes a list of bytes, first for whole texts from a
 * table, then for a single element taken off the front of a string.
 */
#include "Comm/ByteArrayEx.h"

#include <gtest/gtest.h>

namespace {

struct ListCase {
    const char* text;
    uint32_t result;
    std::vector<unsigned char> bytes;
};

class ByteArrayExTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ByteArrayExTest, ReadsDecimalBytesSeparatedByBlanks)
{
    CByteArrayEx list;
    list.push_back(99); // emptied first
    EXPECT_EQ(list.FromString(GetParam().text), GetParam().result);
    EXPECT_EQ(std::vector<unsigned char>(list.begin(), list.end()), GetParam().bytes);
}

// Result 2 marks a value outside 0 to 255 or no number at all, and the list is then empty: "3 256"
// loses the 3 as well. A comma just ends the reading, without an error.
INSTANTIATE_TEST_SUITE_P(Texts, ByteArrayExTest,
                         ::testing::Values(ListCase{"3 4", 0, {3, 4}}, ListCase{"  3\t4\r\n125  ", 0, {3, 4, 125}},
                                           ListCase{"0 255", 0, {0, 255}}, ListCase{"", 0, {}},
                                           ListCase{" \t ", 0, {}}, ListCase{"3  4", 0, {3, 4}},
                                           ListCase{"3 256", 2, {}}, ListCase{"3 -1", 2, {}},
                                           ListCase{"3 x", 2, {}}, ListCase{"3,4", 0, {3}}));

TEST(ByteArrayExTakeTest, TakesOneElementAndOneSeparator)
{
    CByteArrayEx list;
    std::string text = "12 34";
    unsigned char b = 0;
    ASSERT_EQ(list.TakeElement(text, b), 0u);
    EXPECT_EQ(b, 12);
    EXPECT_EQ(text, "34");
}

} // namespace
