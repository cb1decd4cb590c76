/*
 * Checks the byte layout that a slave shares with its master: how long its inputs and outputs are
 * for a given configuration, and how a request written to the outputs turns into an answer in the
 * inputs. Byte 0 of both buffers carries a sequence number and the text starts at byte 3. A
 * nonzero sequence that differs from the last one triggers a request, which goes to an attached
 * device or to a responder callback. The exchange runs inside WriteOutputs, so the tests read
 * Inputs straight after it without waiting.
 */
#include "dpsim/Slave.h"

#include "devsim/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct LengthCase {
    std::vector<uint8_t> config;
    uint8_t in;
    uint8_t out;
};

class SlaveLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SlaveLengthTest, LengthsFollowTheIdentifierBytes)
{
    auto lengths = dpsim::LengthsFromConfig(GetParam().config);
    EXPECT_EQ(lengths.in, GetParam().in);
    EXPECT_EQ(lengths.out, GetParam().out);
}

// 0x33 alone gives the 4 and 4 that 0x23 and 0x13 give together. 0x80 counts nothing by itself,
// but with 0x41 behind it gives 4 outputs, so the length then sits in the following byte.
INSTANTIATE_TEST_SUITE_P(Configs, SlaveLengthTest,
                         ::testing::Values(LengthCase{{0x23, 0x13}, 4, 4}, LengthCase{{0x63}, 0, 8},
                                           LengthCase{{0x80, 0x41}, 0, 4},
                                           LengthCase{{0xC2, 0x01, 0x47, 0xAA, 0xBB}, 16, 2},
                                           LengthCase{{0x33}, 4, 4}, LengthCase{{0x80}, 0, 0},
                                           LengthCase{{}, 0, 0}));

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// `outLen` must be at least the object's length plus 3, since the copy does not check: "G00000"
// needs 9 bytes. Bytes 1 and 2 stay zero.
std::vector<uint8_t> Request(uint8_t seq, const std::string& object, size_t outLen)
{
    std::vector<uint8_t> out(outLen, 0);
    out[0] = seq;
    std::copy(object.begin(), object.end(), out.begin() + 3);
    return out;
}

TEST(SlaveTest, AnswersADeviceRequestInItsInputsWithTheSameSequence)
{
    devsim::Device device(7);
    device.SetAnswer("G00000", "g00003abc");
    dpsim::Slave slave(7, 5715, {0xC0, 0x5F, 0x5F}); // 64 bytes in, 64 out
    slave.AttachDevice(&device);
    auto out = Request(0x42, "G00000", slave.OutputLength());
    slave.WriteOutputs(out.data(), out.size());
    auto in = slave.Inputs();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[0], 0x42);
    EXPECT_EQ(in[1], 0);
    // The nine characters of the answer fill bytes 3 to 11, so byte 12 is the first one behind the
    // text and must be zero.
    EXPECT_EQ(std::string(in.begin() + 3, in.begin() + 12), "g00003abc");
    EXPECT_EQ(in[12], 0);
    EXPECT_EQ(slave.Outputs(), out);
}

TEST(SlaveTest, TheSameSequenceOrZeroIsNoNewRequest)
{
    int calls = 0;
    dpsim::Slave slave(3, 1, {0x27, 0x17});
    slave.SetResponder([&](uint8_t, const std::vector<uint8_t>&) {
        ++calls;
        return Bytes("ok");
    });
    auto out = Request(0, "x", 8);
    slave.WriteOutputs(out.data(), out.size());
    EXPECT_EQ(calls, 0);
    out[0] = 5;
    slave.WriteOutputs(out.data(), out.size());
    // The second write still carries sequence 5 and must not reach the responder again.
    slave.WriteOutputs(out.data(), out.size());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(slave.Requests(), 1u);
}

TEST(SlaveTest, InjectedFaultsShiftTheSequenceOrSilenceTheSlave)
{
    dpsim::Slave slave(3, 1, {0x27, 0x17});
    slave.SetResponder([](uint8_t, const std::vector<uint8_t>&) { return Bytes("ok"); });
    slave.SetSequenceOffset(1);
    auto out = Request(9, "x", 8);
    slave.WriteOutputs(out.data(), out.size());
    // Sequence 9 plus the offset of 1 comes back as 10.
    EXPECT_EQ(slave.Inputs()[0], 10);
    slave.SetOnline(false);
    // A fresh sequence, so that the unchanged 10 below can only come from the slave being offline
    // and not from a repeated request.
    out[0] = 11;
    slave.WriteOutputs(out.data(), out.size());
    EXPECT_EQ(slave.Inputs()[0], 10);
}

TEST(SlaveTest, DiagnosisCarriesTheIdentNumberHighByteFirst)
{
    dpsim::Slave slave(3, 32945, {});
    auto diag = slave.Diagnosis();
    ASSERT_EQ(diag.size(), 6u);
    // 32945 is 0x80B1, so byte 4 is 0x80 and byte 5 is 0xB1.
    EXPECT_EQ(diag[4], 32945 >> 8);
    EXPECT_EQ(diag[5], 32945 & 0xFF);
}

} // namespace
