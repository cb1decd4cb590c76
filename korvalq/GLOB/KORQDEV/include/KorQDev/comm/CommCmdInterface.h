#pragma once
// The device command layer of one kind of connection: which of the device
// commands the kind supports, running one, reading the device status. The
// communication layer installs a maker per kind; the device owns what it
// makes.
#include "KorQDev/comm/ConnectionCfg.h"

#include "Util/GlbMem.h"

#include <cstdint>
#include <functional>
#include <memory>

class KorDevice;
class KorQStatus;

// The device command number (1 to 22, 1000, 1001), passed through unchanged.
using CommCmdTp = int;

class CCommCmdInterface {
public:
    virtual ~CCommCmdInterface() = default;
    virtual bool IsCommandSupported(CommCmdTp command) = 0;
    // A result code; 0x4000A for a command the kind does not support.
    virtual uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) = 0;
    // Reads the device status into `status`; a result code.
    virtual uint32_t GetStatus(KorQStatus** status) = 0;

    using Factory = std::function<std::unique_ptr<CCommCmdInterface>(KorDevice*)>;
    // The interface of that kind for the device; none for no connection or
    // a kind without an installed maker.
    static std::unique_ptr<CCommCmdInterface> Create(kordev::ConnectionKind kind, KorDevice* device);
    // Null removes the maker of that kind.
    static void SetFactory(kordev::ConnectionKind kind, Factory factory);
};
