#pragma once
// An initialised test port, opened on request, with connections over it.
#include "Comm/CommResults.h"
#include "common/TestPort.h"

#include <gtest/gtest.h>

#include <memory>

namespace commtest {

class PortFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = std::make_unique<TestPort>();
        ASSERT_EQ(port->Init(nullptr), 0u);
    }
    void TearDown() override { port.reset(); }

    void OpenPort() { ASSERT_EQ(port->Open("addr"), 0u); }

    // A connection with the transparent protocol, added to the port; the
    // port destroys it.
    template <class Conn = TestConnection> Conn* AddConnection(int address = 1)
    {
        auto* conn = new Conn;
        EXPECT_EQ(conn->Init(port.get(), 80ul, address, 0), 0u);
        port->AddConn(conn);
        return conn;
    }

    std::unique_ptr<TestPort> port;
};

} // namespace commtest
