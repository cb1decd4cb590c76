#pragma once
// The device connection of the links on which the device speaks its ASCII
// objects (serial, fixed serial, modem; protocol 97): each operation is one
// object ("R", "K", "M") or a device file transfer.
#include "KorQDev/connection/KorQDevConnection.h"

#include <string>

class CKorQDevSerialConnection : public CKorQDevConnection {
public:
    // The time-out of every object and transfer request.
    static constexpr uint32_t kTimeoutMs = 20000;
    // The protocol the configurations bind it with.
    static constexpr unsigned long kProtocolId = 97;

    uint32_t RestartDevice() override;
    // 2 for an empty object.
    uint32_t SendCommand(const CGlbMem& object, CommResTp& record, uint32_t timeoutMs) override;
    uint32_t SendFile(int kind, CFile& source, int mode, uint16_t blockSize,
                      kordev::TransferProgress* progress) override;
    // The destination ends where the received file ends.
    uint32_t RcvFile(int kind, CFile& destination, int mode, uint16_t blockSize,
                     kordev::TransferProgress* progress) override;
    uint32_t SetDeviceTime(const CPQUTCTimeStamp& time) override;
    uint32_t StartRecording(const std::optional<CPQUTCTimeStamp>& start,
                            const std::optional<CPQMSecTimeSpan>& duration) override;
    uint32_t StopRecording(bool clearMemory) override;
    uint32_t ClearMemory() override;
    // Fetches file kind 3 into the received records, reporting each block,
    // and reports the end of the batch in every case.
    uint32_t ReadMeasuredValues() override;
    // A CSerialMeasValMem.
    uint32_t GetMeasValMem(std::unique_ptr<CMeasValMem>& values) override;
    // Always hands out a status; its state is 0 when the transfer failed.
    uint32_t ReadStatus(std::unique_ptr<KorQStatus>& status) override;

    // The objects of the operations.
    static std::string DeviceTimeObject(const CPQUTCTimeStamp& time);
    // Empty for a duration without a start.
    static std::string StartRecordingObject(const std::optional<CPQUTCTimeStamp>& start,
                                            const std::optional<CPQMSecTimeSpan>& duration);

private:
    // Sends a text object with a fresh record and the default time-out.
    uint32_t SendObject(const std::string& object);
    // A receive of `kind` into `file`.
    uint32_t Receive(int kind, int mode, uint16_t blockSize, kordev::TransferProgress* progress, CGlbMem& file,
                     bool records);
    uint8_t Address();
};
