// Quantities and units from the library's resources and from a language
// resource library beside it.
#include "Tamro32/channel/TvChannel.h"
#include "Tamro32/quantity/GvQuantity.h"

#include "Tamro32/Tamro32.h"

#include "platform/res/ResourceChain.h"

#include <gtest/gtest.h>

using namespace tamro;

namespace {

// The library's entry in the chain, with a language library or without.
class Quantities : public testing::Test {
protected:
    // Each test starts on the built-in resources alone. The chain is one object for the whole
    // process, so the destructor empties it and no entry leaks into the next test.
    Quantities() { Register(""); }
    ~Quantities() override { res::ResourceChain::Instance().Clear(); }

    // The library's start with that language (none: the built-in resources).
    static void Register(const std::string& code)
    {
        // The constructor has already made an entry, so a test that calls Register again, as
        // LanguageLibraryQuantityWins does with "XX", must drop the old one before the new one
        // goes in.
        res::ResourceChain::Instance().Clear();
        InitTamro32DLL(code);
    }
};

TEST_F(Quantities, TemperatureConvertsBetweenItsUnits)
{
    GvQuantity q(6003);
    EXPECT_EQ(q.GetLongName(), "Temperatur");
    EXPECT_EQ(q.GetShortName(), "T");
    ASSERT_NE(q.GetSiUnit(), nullptr);
    EXPECT_EQ(q.GetSiUnit()->GetLongName(), "Celsius");
    EXPECT_EQ(q.GetSiUnit()->GetShortName(), "\u00B0C");
    EXPECT_EQ(q.GetCurrentUnit(), q.GetSiUnit());
    // GetFirstUnit starts the walk at the SI unit, so its result is overwritten at once; the next
    // two steps give Kelvin (20 + 273.15 = 293.15) and Fahrenheit (100 * 1.8 + 32 = 212).
    GvUnit* kelvin = q.GetFirstUnit();
    kelvin = q.GetNextUnit();
    ASSERT_NE(kelvin, nullptr);
    EXPECT_EQ(kelvin->GetLongName(), "Kelvin");
    EXPECT_DOUBLE_EQ(kelvin->FromSi(20), 293.15);
    EXPECT_DOUBLE_EQ(kelvin->ToSi(293.15), 20);
    GvUnit* fahrenheit = q.GetNextUnit();
    ASSERT_NE(fahrenheit, nullptr);
    EXPECT_DOUBLE_EQ(fahrenheit->FromSi(100), 212);
    EXPECT_EQ(q.GetNextUnit(), nullptr);
    EXPECT_EQ(q.GetNextUnit(), nullptr); // until the walk starts again
    EXPECT_EQ(q.GetFirstUnit(), q.GetSiUnit());
}

TEST_F(Quantities, TimeUnitsWithinTheStoredPrecision)
{
    TvQuantity q(6000, 0);
    // Unit 1 divides by 60 and unit 2 by 3600. The comparison is a near one because the factors
    // are not held to full double precision.
    EXPECT_NEAR(q.GetUnit(1)->FromSi(120), 2, 1e-9);
    EXPECT_NEAR(q.GetUnit(2)->ToSi(1), 3600, 1e-6);
}

TEST_F(Quantities, UnitsCountInListOrder)
{
    TvQuantity q(6001, 0);
    // Indexes start at 0 with the SI unit, so the four units of 6001 are 0 to 3, and 4 gives null.
    ASSERT_NE(q.GetUnit(2), nullptr);
    EXPECT_EQ(q.GetUnit(2)->GetLongName(), "KiloNewtonMeter");
    ASSERT_NE(q.GetUnit(3), nullptr);
    EXPECT_EQ(q.GetUnit(3)->GetLongName(), "MeterGramm");
    EXPECT_EQ(q.GetUnit(4), nullptr);
    EXPECT_EQ(q.GetResID(), 6001);
}

TEST_F(Quantities, PowerFactor)
{
    TvQuantity q(6017, 1);
    EXPECT_EQ(q.GetLongName(), "Leistungsfaktor");
    EXPECT_EQ(q.GetShortName(), "cos PHI");
    ASSERT_NE(q.GetUnit(0), nullptr);
    EXPECT_EQ(q.GetUnit(0)->GetShortName(), "-");
    EXPECT_EQ(q.GetUnit(1), nullptr);
    EXPECT_EQ(q.IsPowerFactor(), 1);
    EXPECT_EQ(q.GetResID(), 6017);
}

TEST_F(Quantities, EveryQuantityOfTheTableLoadsWholly)
{
    // Entry i belongs to id 6000 + i, 29 entries for 6000 to 6028; a new quantity in this range
    // needs its entry at the same place. The 0 at index 9 is the gap 6009, where the comparison of
    // current and SI unit still holds because both are null.
    const unsigned counts[] = {3, 4, 3, 3, 4, 3, 2, 1, 4, 0, 2, 2, 1, 3, 3, 3, 1, 1, 3, 3, 3, 3, 3, 1, 1, 1, 1, 2, 1};
    for (unsigned id = 6000; id <= 6028; ++id) {
        TvQuantity q(int(id), 0);
        unsigned n = 0;
        for (GvUnit* u = q.GetFirstUnit(); u; u = q.GetNextUnit())
            ++n;
        EXPECT_EQ(n, counts[id - 6000]) << id;
        EXPECT_EQ(q.GetCurrentUnit(), q.GetSiUnit()) << id;
    }
}

TEST_F(Quantities, MissingQuantityIsEmpty)
{
    // An id without a resource still makes a usable object: the texts are empty and every unit
    // getter gives null, so callers have to test the unit before using it.
    GvQuantity q(6009);
    EXPECT_EQ(q.GetLongName(), "");
    EXPECT_EQ(q.GetShortName(), "");
    EXPECT_EQ(q.GetSiUnit(), nullptr);
    EXPECT_EQ(q.GetFirstUnit(), nullptr);
    EXPECT_EQ(q.GetCurrentUnit(), nullptr);
}

TEST_F(Quantities, LanguageLibraryQuantityWins)
{
    Register("XX");
    ASSERT_TRUE(res::ResourceChain::Instance().HasLanguageLibrary("Tamro32"));
    // The built-in 6012 has a single unit (counts[12] is 1 above), so a second one here shows that
    // the unit list, too, comes from the language library, while each unit is looked up by itself.
    TvQuantity f(6012, 0);
    EXPECT_EQ(f.GetLongName(), "Frequency");
    // its unit 6220 comes from it, 6221 from the built-in table
    ASSERT_NE(f.GetUnit(1), nullptr);
    EXPECT_EQ(f.GetUnit(0)->GetLongName(), "Hertz (XX)");
    EXPECT_EQ(f.GetUnit(1)->GetLongName(), "Millihertz");
    // The language library does not replace 6011, so the search goes on to the built-in German
    // text.
    EXPECT_EQ(TvQuantity(6011, 0).GetLongName(), "Spannung");
}

TEST_F(Quantities, GroupMakesItsOwnQuantity)
{
    // The group builds a quantity from the one given and does not take the pointer over. If it
    // did, group.reset() would free an object that given still owns, and the last check would read
    // freed memory.
    auto given = std::make_unique<TvQuantity>(6017, 1);
    auto group = std::make_unique<TvChnGroup>(given.get(), TvRange(), SChannelIDNetworkType());
    ASSERT_NE(group->GetQuantity(), given.get());
    EXPECT_EQ(group->GetQuantity()->GetResID(), 6017);
    EXPECT_EQ(group->GetQuantity()->IsPowerFactor(), 1);
    EXPECT_EQ(group->Description(), "Leistungsfaktor ???");
    group.reset();
    EXPECT_EQ(given->GetLongName(), "Leistungsfaktor");
}

} // namespace
