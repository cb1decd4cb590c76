#pragma once
// The command interfaces of the kinds of link: which commands each
// supports and runs, and how it opens and closes the link through the
// device's connection configuration. The modem and PROFIBUS kinds here are
// their command tables and answers; their links come from their
// configurations.
#include "KorQDev/comm/CommCmdInterface.h"

// Serial line at the configured baud rate: supports and runs 1 to 22.
class CSerialCommCmdInterface : public CCommCmdInterface {
public:
    using CCommCmdInterface::CCommCmdInterface;
    bool IsCommandSupported(CommCmdTp command) override;
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;
    // 0 when the connection's port is open, else the configuration's Open.
    uint32_t Open(bool flag) override;
    uint32_t Close(bool flag) override;
};

// The fixed serial link of the full parameterisation: supports 1 to 5 and
// 11 to 22, yet runs 1 to 22.
class CFixedSerialCommCmdInterface : public CCommCmdInterface {
public:
    using CCommCmdInterface::CCommCmdInterface;
    bool IsCommandSupported(CommCmdTp command) override;
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;
    uint32_t Open(bool flag) override;
    uint32_t Close(bool flag) override;
};

// Modem: supports and runs 1 to 10, 14, 15 and 17 to 22.
class CModemCommCmdInterface : public CCommCmdInterface {
public:
    using CCommCmdInterface::CCommCmdInterface;
    bool IsCommandSupported(CommCmdTp command) override;
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;
    // The call is used again while the port is open for this device's
    // connection and the line holds; a broken line is closed and the
    // configuration opens (dials) anew.
    uint32_t Open(bool flag) override;
    uint32_t Close(bool flag) override;
};

// PROFIBUS DP: supports and runs 1 to 10 and 18 to 22. Logon and logoff
// send nothing.
class CPBCommCmdInterface : public CCommCmdInterface {
public:
    using CCommCmdInterface::CCommCmdInterface;
    bool IsCommandSupported(CommCmdTp command) override;
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;
    uint32_t Open(bool flag) override;
    uint32_t Close(bool flag) override;
    uint32_t Calibrate(bool) override;
    uint32_t SetProfibusAddress(bool) override;
    uint32_t Logon(bool) override { return 0; }
    uint32_t Logoff(bool) override { return 0; }
    // Reads the status (with a buffer) and discards it; no dialog, 0x40000.
    uint32_t ShowDeviceStatus(bool flag, CGlbMem* buffer) override;
    virtual uint32_t ExtraCommand30(void*);
    virtual uint32_t ExtraCommand31(void*);
    virtual uint32_t ExtraCommand32(void*);
};
