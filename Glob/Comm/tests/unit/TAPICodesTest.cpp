// TAPI error numbers and disconnect modes as result codes; dial strings.
#include "Comm/TAPIApp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the two TAPI code mappings and the test that a dial string passes before dialling. Each
// mapping is a pure lookup from one number to one result code, with a fallback code for whatever
// the table does not list. The dial check takes a prefix and a number together, since both count
// towards the length limit, and gives 0 or the single refusal code 0xC0001.
struct MapCase {
    uint32_t from;
    uint32_t code;
};

TEST(TAPICodesTest, LineErrorsMapAsTheTableGivesThem)
{
    // Zero is not treated as success here: it gets the fallback 0xC0064 like an unlisted error.
    const MapCase cases[] = {
        {0x80000002, 0xC006C}, {0x80000005, 0xC0073}, {0x8000000C, 0xC006E}, {0x8000000E, 0xC0066},
        {0x80000015, 0xC006A}, {0x80000018, 0xC0072}, {0x8000002B, 0xC0071}, {0x80000032, 0xC0069},
        {0x80000042, 0xC006B}, {0x80000043, 0xC006D}, {0x80000044, 0xC0068}, {0x80000048, 0xC0065},
        {0x8000004B, 0xC006F}, {0x80000050, 0xC0070}, {0x80000052, 0xC0067},
        // Any other.
        {0x80000049, 0xC0064}, {0x80000001, 0xC0064}, {0, 0xC0064}, {0xFFFFFFFF, 0xC0064},
    };
    for (const MapCase& c : cases)
        EXPECT_EQ(comm::MapLineErr(c.from), c.code) << std::hex << c.from;
}

TEST(TAPICodesTest, DisconnectModesMapAsTheTableGivesThem)
{
    // The mode is compared as a whole and not bit by bit: 0x21 joins the listed 0x1 and 0x20 but
    // still gives the fallback 0xC00C8.
    const MapCase cases[] = {
        {0x1, 0xC00CD}, {0x20, 0xC00C9}, {0x40, 0xC00CA}, {0x80, 0xC00CB}, {0x800, 0xC00CE}, {0x1000, 0xC00CC},
        // Any other, also the modes the table leaves out.
        {0x2, 0xC00C8}, {0x4, 0xC00C8}, {0x100, 0xC00C8}, {0, 0xC00C8}, {0x21, 0xC00C8},
    };
    for (const MapCase& c : cases)
        EXPECT_EQ(comm::MapDisconnectMode(c.from), c.code) << std::hex << c.from;
}

struct DialCase {
    const char* prefix;
    // A std::string, so that a case can hold a zero byte inside the number.
    std::string number;
    uint32_t code;
};

TEST(TAPICodesTest, OnlyDialCharactersThatFitTheTranslationAreDialled)
{
    // Prefix and number may have 499 characters together: 1 + 498 gives 40 + 2 * 500 = 1040 bytes
    // and passes, 1 + 499 gives 1042 and is refused. An empty number is refused even with a
    // prefix, and a lower-case w is no dial character though W is.
    const DialCase cases[] = {
        {"T", "0123456789", 0},
        {"T", "*31# 0,,W 089 P 12+3T", 0},
        {"", "1", 0},
        {"T", "12;34", 0xC0001},
        {"T", "12\r34", 0xC0001},
        {"T", "12\n", 0xC0001},
        {"T", "ATH", 0xC0001},
        {"T", "1w2", 0xC0001},
        {"T", std::string("1\0" "2", 3), 0xC0001},
        {"T", "", 0xC0001},
        // 40 bytes of header and the string twice with its zero: 1040 bytes.
        {"T", std::string(498, '1'), 0},
        {"T", std::string(499, '1'), 0xC0001},
        {"T0W", std::string(496, '1'), 0},
        {"T0W", std::string(497, '1'), 0xC0001},
    };
    for (const DialCase& c : cases)
        EXPECT_EQ(comm::CheckDialString(c.prefix, c.number), c.code) << c.prefix << "|" << c.number.size();
}

} // namespace
