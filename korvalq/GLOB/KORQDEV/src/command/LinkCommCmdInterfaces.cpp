/*
 * Decides for each kind of link which commands it takes and how it is opened and closed, and makes
 * the command object that fits a connection kind. ExecuteCommand leads to Dispatch; the modem and
 * PROFIBUS kinds check the command first, while both serial kinds pass on whatever comes. Open can
 * be called repeatedly, because a port that is already open is kept. The modem kind keeps it only
 * if it belongs to this device's connection and the call still stands.
 */
#include "KorQDev/command/LinkCommCmdInterfaces.h"
#include "KorQDev/command/ReDirCommCmdInterface.h"

#include "command/CommandFrame.h"

#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/Port.h"

using namespace kordev;

namespace {

bool In(CommCmdTp command, CommCmdTp first, CommCmdTp last) { return command >= first && command <= last; }

CPort* PortOf(CKorQDevConnection& conn)
{
    CPort* port = nullptr;
    conn.GetInfo(port);
    return port;
}

// Open of the serial, fixed serial and PROFIBUS kinds.
uint32_t CommonOpen(KorDevice& device, bool flag)
{
    CKorQDevConnection* conn = device.GetConnection(flag);
    if (!conn)
        return kNotSupported;
    CPort* port = PortOf(*conn);
    // An open port counts as success whichever connection opened it, so a command may call Open
    // each time without opening the link again.
    if (port && port->IsOpen())
        return 0;
    return device.GetConnectionCfg()->Open(flag);
}

uint32_t CommonClose(KorDevice& device, bool flag)
{
    if (!device.GetConnection(flag))
        return kNotSupported;
    return device.GetConnectionCfg()->Close(flag);
}

} // namespace

// Serial.

bool CSerialCommCmdInterface::IsCommandSupported(CommCmdTp command) { return In(command, 1, 22); }

uint32_t CSerialCommCmdInterface::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    return Dispatch(command, flag, buffer);
}

uint32_t CSerialCommCmdInterface::Open(bool flag) { return CommonOpen(*GetDevice(), flag); }
uint32_t CSerialCommCmdInterface::Close(bool flag) { return CommonClose(*GetDevice(), flag); }

// Fixed serial.

bool CFixedSerialCommCmdInterface::IsCommandSupported(CommCmdTp command)
{
    // Both ends of a range belong to it, so 5 and 11 pass while 6 to 10 are refused.
    return In(command, 1, 5) || In(command, 11, 22);
}

uint32_t CFixedSerialCommCmdInterface::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    return Dispatch(command, flag, buffer);
}

uint32_t CFixedSerialCommCmdInterface::Open(bool flag) { return CommonOpen(*GetDevice(), flag); }
uint32_t CFixedSerialCommCmdInterface::Close(bool flag) { return CommonClose(*GetDevice(), flag); }

// Modem.

bool CModemCommCmdInterface::IsCommandSupported(CommCmdTp command)
{
    // Leaves out 11 to 13 and 16.
    return In(command, 1, 10) || In(command, 14, 15) || In(command, 17, 22);
}

uint32_t CModemCommCmdInterface::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    return IsCommandSupported(command) ? Dispatch(command, flag, buffer) : kNotSupported;
}

uint32_t CModemCommCmdInterface::Open(bool flag)
{
    KorDevice& device = *GetDevice();
    CKorQDevConnection* conn = device.GetConnection(flag);
    if (!conn)
        return kNotSupported;
    CPort* port = PortOf(*conn);
    // The port is reused only when its active connection is this one. A port that is open for
    // another connection is not closed here; the request goes on to the configuration's Open.
    if (port && port->IsOpen() && port->GetActiveConnection() == conn) {
        uint32_t code = 0;
        if (!port->LineBroken(code))
            return 0; // the call is up: used again
        // A port whose line has dropped still reports itself open, so it has to be closed before
        // the configuration opens it anew.
        port->Close();
    }
    return device.GetConnectionCfg()->Open(flag);
}

uint32_t CModemCommCmdInterface::Close(bool flag) { return CommonClose(*GetDevice(), flag); }

// PROFIBUS.

bool CPBCommCmdInterface::IsCommandSupported(CommCmdTp command)
{
    // Leaves out 11 to 17.
    return In(command, 1, 10) || In(command, 18, 22);
}

uint32_t CPBCommCmdInterface::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    return IsCommandSupported(command) ? Dispatch(command, flag, buffer) : kNotSupported;
}

uint32_t CPBCommCmdInterface::Open(bool flag) { return CommonOpen(*GetDevice(), flag); }
uint32_t CPBCommCmdInterface::Close(bool flag) { return CommonClose(*GetDevice(), flag); }
// A direct call does not pass the range check in ExecuteCommand, so these overrides refuse by
// themselves.
uint32_t CPBCommCmdInterface::Calibrate(bool) { return kNotSupported; }
uint32_t CPBCommCmdInterface::SetProfibusAddress(bool) { return kNotSupported; }
uint32_t CPBCommCmdInterface::ExtraCommand30(void*) { return kNotSupported; }
uint32_t CPBCommCmdInterface::ExtraCommand31(void*) { return kNotSupported; }
uint32_t CPBCommCmdInterface::ExtraCommand32(void*) { return kNotSupported; }

uint32_t CPBCommCmdInterface::ShowDeviceStatus(bool flag, CGlbMem* buffer)
{
    CKorQDevConnection* conn = GetDevice()->GetConnection(flag);
    if (!conn)
        return kNotSupported;
    // The buffer only decides whether the status is read; nothing is written to it, and the same
    // fixed code is returned either way.
    if (buffer) {
        std::unique_ptr<KorQStatus> discarded;
        conn->ReadStatus(discarded);
    }
    return kProfibusStatus;
}

namespace kordev {

// The caller owns the new object and must test for null, which is the answer to a kind not listed
// here.
std::unique_ptr<CCommCmdInterface> MakeLinkCommCmdInterface(ConnectionKind kind, KorDevice* device)
{
    switch (kind) {
    case ConnectionKind::Serial: return std::make_unique<CSerialCommCmdInterface>(device);
    case ConnectionKind::FixedSerial: return std::make_unique<CFixedSerialCommCmdInterface>(device);
    case ConnectionKind::Modem: return std::make_unique<CModemCommCmdInterface>(device);
    case ConnectionKind::Profibus: return std::make_unique<CPBCommCmdInterface>(device);
    case ConnectionKind::Redirector: return std::make_unique<CReDirCommCmdInterface>(device);
    default: return nullptr;
    }
}

} // namespace kordev
