#pragma once
// The kinds of device file ("00" to "04" on the wire).
enum KorQFileKind : int {
    KorQFileFirmware = 0,
    KorQFileDeviceParams = 1,
    KorQFileCommParams = 2,
    KorQFileMeasValues = 3,
    KorQFileDeviceStatus = 4,
};
