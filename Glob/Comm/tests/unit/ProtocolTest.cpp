// Protocol factory and the transparent protocol.
#include "Comm/CommResults.h"
#include "Comm/Protocol.h"

#include <gtest/gtest.h>

#include <memory>

using namespace comm;

TEST(ProtocolFactory, IdsWithoutClassAreNotSupported)
{
    // 2, 50, 65, 99, 113: not in the table; the others have no class yet.
    for (int id : {2, 50, 65, 99, 113, -1}) {
        CProtocol* p = reinterpret_cast<CProtocol*>(0x1);
        EXPECT_EQ(CProtocol::ConstructProtocol(id, nullptr, p), kErrNotSupported) << id;
        EXPECT_EQ(p, nullptr) << id;
    }
}

TEST(ProtocolFactory, DummyReportsTheIdAskedFor)
{
    for (int id : {15, 80}) {
        CProtocol* raw = nullptr;
        ASSERT_EQ(CProtocol::ConstructProtocol(id, nullptr, raw), 0u);
        std::unique_ptr<CProtocol> p(raw);
        ASSERT_NE(dynamic_cast<CDummyProtocol*>(p.get()), nullptr);
        int got = 0;
        p->GetInfo(got);
        EXPECT_EQ(got, id);
    }
}

TEST(DummyProtocol, FramesAndJudgesTransparently)
{
    CDummyProtocol p;
    EXPECT_EQ(p.NrOfFramingBytes(), 0);
    EXPECT_EQ(p.MaxNrRetries(), 0);
    EXPECT_EQ(p.OutputDataSize(17), 17u);
    EXPECT_TRUE(p.KickCheckBuffer(nullptr, 0, 0));
    EXPECT_EQ(p.GetPDUTerminatingChar(), 3);
    EXPECT_FALSE(p.MatchesDeviceClass(0xFFFFFFFF));

    const unsigned char req[] = {1, 2, 3};
    unsigned char out[3] = {};
    uint32_t len = 0;
    EXPECT_EQ(p.CreateTg(5, req, 3, out, 3, len, nullptr), 0u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(p.CreateTg(5, req, 3, out, 2, len, nullptr), kErrParam) << "too small";
    EXPECT_EQ(p.CreateTg(5, req, 0, out, 3, len, nullptr), kErrParam) << "empty";
    EXPECT_EQ(p.CreateTg(5, nullptr, 3, out, 3, len, nullptr), kErrParam);
    EXPECT_EQ(p.CreateTg(5, req, 3, nullptr, 3, len, nullptr), kErrParam);

    TgOrder order;
    EXPECT_EQ(p.CheckBuffer(req, 3, order, nullptr), 0u);
    EXPECT_EQ(order.m_Order, TgOrder::Telegram);
    EXPECT_EQ(order.m_Code, 0);
    EXPECT_EQ(order.m_Len, 3u);
    EXPECT_EQ(order.m_TgLen, 3u);
}
