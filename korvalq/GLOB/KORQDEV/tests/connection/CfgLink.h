#pragma once
// Connection configurations against a real port: the link manager
// installed, boxes recorded, the status window made; the configurations a
// test makes are deleted (their ports given back) before the manager goes.
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/Protocol.h"
#include "Tamro32/cfg/MemoryPageControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kortest {

// A device connection that refuses to be bound (0x1000F).
class RefusingConnection : public CKorQDevConnection {
public:
    static constexpr uint32_t kRefusal = 0x1000F;
    uint32_t Init(CPort*, CProtocol* protocol, int, int) override
    {
        std::unique_ptr<CProtocol> dropped(protocol);
        return kRefusal;
    }
};

// A configuration of the kind `Cfg` whose connection refuses to be bound.
template <class Cfg>
class UnboundCfg : public Cfg {
protected:
    std::unique_ptr<CKorQDevConnection> MakeConnection() override { return std::make_unique<RefusingConnection>(); }
};

class ListingManager : public CKorQDevLinkManager {
public:
    // A new listed configuration of that kind.
    template <class T>
    T* Add()
    {
        return static_cast<T*>(Append(MakeConnectionCfg(T::kKind)));
    }
};

class CfgLinkTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A listed configuration of the kind at `address`, deleted by TearDown.
    template <class T>
    T* Make(int address)
    {
        T* typed = manager.Add<T>();
        typed->SetAddress(address);
        made.push_back(typed);
        return typed;
    }
    // The status window's lines, CR LF between them.
    static std::string StatusText();

    int parent = 0;
    ListingManager manager;
    tamro::RecordingMessageSeam messages;
    std::vector<CConnectionCfg*> made;
};

} // namespace kortest
