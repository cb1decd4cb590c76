#pragma once
// The device command layer of one kind of connection: which of the device
// commands the kind supports, running one, reading the device status. Every
// command takes the configuration and the connection from its device: open
// the link, log on, run, log off. The kinds: KorQDev/command/. A maker per
// kind can be installed in place of the library's own; the device owns what
// it gets.
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/command/CommCmdTp.h"

#include "Util/GlbMem.h"

#include <cstdint>
#include <functional>
#include <memory>

class KorDevice;
class KorQStatus;

class CCommCmdInterface {
public:
    // `device` (not owned) outlives the interface.
    explicit CCommCmdInterface(KorDevice* device = nullptr) : m_pDevice(device) {}
    virtual ~CCommCmdInterface() = default;
    CCommCmdInterface(const CCommCmdInterface&) = delete;
    CCommCmdInterface& operator=(const CCommCmdInterface&) = delete;

    virtual bool IsCommandSupported(CommCmdTp command) = 0;
    // A result code; 0x4000A for a command the kind does not dispatch.
    virtual uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) = 0;
    // Opens, logs on, reads the device status into a new object for the
    // caller (delete it), logs off; no window. A result code.
    virtual uint32_t GetStatus(KorQStatus** status);

    // `flag` is the unattended flag: true for a host (no dialog, question or
    // progress window; the times come from the buffer). It reaches the
    // configuration as its silent flag.
    // The link; Open gives 0 when it is open already. Base: 0x4000A.
    virtual uint32_t Open(bool flag);
    virtual uint32_t Close(bool flag);
    // Recording: start now, at a time, in an interval; stop, stop and clear.
    virtual uint32_t StartRecording(bool flag);
    virtual uint32_t StartRecordingAt(bool flag, CGlbMem* buffer);
    virtual uint32_t RecordInterval(bool flag, CGlbMem* buffer);
    virtual uint32_t StopRecording(bool flag);
    virtual uint32_t StopRecordingAndClear(bool flag);
    // The device parameter file: the buffer's bytes (else the device's own)
    // to the device; from the device into the device (and appended to the
    // buffer).
    virtual uint32_t SendParameters(bool flag, CGlbMem* buffer);
    virtual uint32_t LoadParameters(bool flag, CGlbMem* buffer);
    // The device clock from the time text "TimeToSet:..." or the dialog.
    virtual uint32_t SendTime(bool flag, CGlbMem* buffer);
    // Open, log on, the measured-values or calibration dialog (whatever
    // the flag), log off: 0, or the failure of Open or Logon.
    virtual uint32_t ShowMeasuredValues(bool flag);
    virtual uint32_t Calibrate(bool flag);
    // The address and firmware dialogs; not carried out here (0x4000A).
    virtual uint32_t SetProfibusAddress(bool flag);
    // The identification dialog; with the flag the identification text
    // appended to the buffer instead (the read's code on failure).
    virtual uint32_t ReadIdentification(bool flag, CGlbMem* buffer);
    virtual uint32_t SendFirmware(bool flag, CGlbMem* buffer);
    // "L00008" and the password padded or cut to 8 characters; the answer
    // must be "a00000" (else 0x4000F). Logoff: "L10000", the answer unread.
    virtual uint32_t Logon(bool flag);
    virtual uint32_t Logoff(bool flag);
    // The device's connection settings to and from the device.
    virtual uint32_t SendConnectionSettings(bool flag);
    virtual uint32_t LoadConnectionSettings(bool flag);
    // The device-state dialog; with the flag the status file appended to
    // the buffer instead (the read's code on failure).
    virtual uint32_t ShowDeviceStatus(bool flag, CGlbMem* buffer);
    // The time of the oldest measured value in the PC's local time: the
    // buffer becomes the 16 bytes of a SYSTEMTIME (default 2000-01-01
    // 00:00:00); no buffer or no readable value: 0xFFFFFFFF.
    virtual uint32_t ReadStatus(CGlbMem* buffer);
    // Restart, then the wait until the device answers again, at most 125 s
    // (a window without Cancel unless unattended); the link is closed at
    // the end.
    virtual uint32_t RestartDevice(bool flag);

    KorDevice* GetDevice() const { return m_pDevice; }

    using Factory = std::function<std::unique_ptr<CCommCmdInterface>(KorDevice*)>;
    // The interface of that kind for the device; none for no connection or
    // a kind without an installed maker.
    static std::unique_ptr<CCommCmdInterface> Create(kordev::ConnectionKind kind, KorDevice* device);
    // Null removes the maker of that kind.
    static void SetFactory(kordev::ConnectionKind kind, Factory factory);

protected:
    // The operation of `command` with its arguments; 0x4000A for an id
    // that is no command.
    uint32_t Dispatch(CommCmdTp command, bool flag, CGlbMem* buffer);

private:
    KorDevice* m_pDevice;
};

namespace kordev {
// The library's own interface of a kind; none for a kind it has none of.
std::unique_ptr<CCommCmdInterface> MakeLinkCommCmdInterface(ConnectionKind kind, KorDevice* device);
} // namespace kordev
