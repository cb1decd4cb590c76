// The registry of result values.
#include "Tamro32/result/TvResultValue.h"

#include <gtest/gtest.h>

using namespace tamro;

namespace {

class Harmonic : public TvBaseResultValue {
public:
    // Echoes its argument, so a test can see that the call went through to the delegate.
    std::string GetStrChar(int n) override { return "H" + std::to_string(n); }
};

// Adds nothing; it exists so that dynamic_cast can tell it from Harmonic.
class Other : public TvBaseResultValue {};

// Each test starts and ends with an empty registry.
class ResultValues : public testing::Test {
protected:
    // The registry is static and outlives a test, so entries left behind would falsify the counts
    // and win over later registrations.
    ResultValues() { TvResultValue::UnregisterAll(); }
    ~ResultValues() override { TvResultValue::UnregisterAll(); }
};

SPNUSubIndex Key(uint16_t pnu, uint8_t sub, int nt = 4)
{
    return SPNUSubIndex(pnu, sub, 0, nt, 0, 0);
}

TEST_F(ResultValues, SequenceRegistersEverySubIndex)
{
    // Both ends belong to the sequence: 1 to 40 makes 40 entries.
    TvResultValue::RegisterSequence(new TvResultValueTypeSequence(Key(500, 1), Key(500, 40), MakeResultValue<Harmonic>));
    EXPECT_EQ(TvResultValue::GetRegisteredCount(), 40u);
    TvResultValue v(Key(500, 7));
    auto* d = dynamic_cast<Harmonic*>(v.GetDelegate());
    ASSERT_NE(d, nullptr);
    // The delegate carries the key that was looked up, not the first key of its sequence.
    EXPECT_EQ(d->GetPNUSubIndex(), Key(500, 7));
    EXPECT_EQ(v.GetStrChar(3), "H3");
    EXPECT_EQ(v.MakeQuantity(), nullptr);
    // network type 3 is another id
    EXPECT_EQ(TvResultValue(Key(500, 7, 3)).GetDelegate(), nullptr);
    // One past the last sub-index of the sequence.
    EXPECT_EQ(TvResultValue(Key(500, 41)).GetDelegate(), nullptr);
}

TEST_F(ResultValues, SequenceEnds)
{
    // A first sub-index above the last gives an empty sequence, not one that runs through the
    // wrap-around.
    TvResultValue::RegisterSequence(new TvResultValueTypeSequence(Key(500, 9), Key(500, 3), MakeResultValue<Harmonic>));
    EXPECT_EQ(TvResultValue::GetRegisteredCount(), 0u);
    // 255 is the largest uint8_t, and one more wraps to 0; the single entry shows that the
    // sequence still ends there.
    TvResultValue::RegisterSequence(
        new TvResultValueTypeSequence(Key(500, 255), Key(500, 255), MakeResultValue<Harmonic>));
    EXPECT_EQ(TvResultValue::GetRegisteredCount(), 1u);
}

TEST_F(ResultValues, NothingRegisteredNoDelegate)
{
    TvResultValue v(Key(400, 0));
    EXPECT_EQ(v.GetDelegate(), nullptr);
    EXPECT_EQ(v.MakeQuantity(), nullptr);
    // Without a delegate the result value answers by itself with an empty string.
    EXPECT_EQ(v.GetStrChar(1), "");
}

TEST_F(ResultValues, EarlierRegistrationWinsAndUnregisterAllEmpties)
{
    // Two classes under one key, so the type of the delegate shows which registration was used.
    TvResultValue::Register(new TvResultValueType(Key(400, 2), MakeResultValue<Other>));
    TvResultValue::Register(new TvResultValueType(Key(400, 2), MakeResultValue<Harmonic>));
    EXPECT_NE(dynamic_cast<Other*>(TvResultValue(Key(400, 2)).GetDelegate()), nullptr);
    TvResultValue::UnregisterAll();
    EXPECT_EQ(TvResultValue::GetRegisteredCount(), 0u);
    EXPECT_EQ(TvResultValue(Key(400, 2)).GetDelegate(), nullptr);
    // The key is free again after UnregisterAll: Harmonic, which lost to Other above, is now
    // found.
    TvResultValue::Register(new TvResultValueType(Key(400, 2), MakeResultValue<Harmonic>));
    EXPECT_NE(dynamic_cast<Harmonic*>(TvResultValue(Key(400, 2)).GetDelegate()), nullptr);
}

} // namespace
