/*
 * Numbers the device commands that callers hand to a command interface as a plain int, so an
 * unlisted value still compiles and is answered with 0x4000A at run time.
 */
#pragma once
// The device command numbers; callers store and pass them, so the values
// are fixed.
using CommCmdTp = int;

enum CommCmdId : int {
    CmdOpen = 1,
    CmdClose = 2,
    CmdSendParameters = 3,
    CmdLoadParameters = 4,
    CmdSendTime = 5,
    CmdStartRecording = 6,
    CmdStartRecordingAt = 7,
    CmdRecordInterval = 8,
    CmdStopRecording = 9,
    CmdStopRecordingAndClear = 10,
    CmdShowMeasuredValues = 11,
    CmdCalibrate = 12,
    CmdSetProfibusAddress = 13,
    CmdReadIdentification = 14,
    CmdSendFirmware = 15,
    CmdSendConnectionSettings = 16,
    CmdLoadConnectionSettings = 17,
    CmdLogon = 18,
    CmdLogoff = 19,
    CmdShowDeviceStatus = 20,
    CmdRestartDevice = 21,
    CmdReadStatus = 22,
    // From here on only the redirector supports the commands; it sends them as control blocks
    // without a job header.
    CmdInterruptServerTransfer = 1000,
    CmdResumeServerTransfer = 1001,
};
