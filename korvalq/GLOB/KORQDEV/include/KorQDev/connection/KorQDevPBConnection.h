#pragma once
// The device connection over PROFIBUS DP (protocol 98): each operation is a
// one-byte command with binary data; every reply starts with the device's
// 9-byte status block, kept as the connection's view of the device status.
// Measured values are not fetched here: the PROFIBUS automatic mode posts
// them and this connection hands them on.
#include "KorQDev/connection/KorQDevConnection.h"

#include "Util/StackCS.h"

#include <array>
#include <cstdint>
#include <vector>

class CKorQAutoMode;

class CKorQDevPBConnection : public CKorQDevConnection {
public:
    static constexpr unsigned long kProtocolId = 98;
    static constexpr uint32_t kDeviceTimeoutMs = 1000;
    // A slave whose output area is shorter than 4 bytes.
    static constexpr uint32_t kErrOutputTooShort = 0x20010;

    // The request classes of the header.
    enum RequestClass : uint8_t { ClassCommand = 0, ClassRead = 1, ClassWrite = 2 };

    CKorQDevPBConnection();

    using CConnection::Init;
    // A negative `portParam` stands for the slave address; on a DP port the
    // slave's output length sets the payload of a telegram.
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;

    uint32_t RestartDevice() override;
    uint32_t SendFile(int kind, CFile& source, int mode, uint16_t blockSize,
                      kordev::TransferProgress* progress) override;
    uint32_t RcvFile(int kind, CFile& destination, int mode, uint16_t blockSize,
                     kordev::TransferProgress* progress) override;
    uint32_t SetDeviceTime(const CPQUTCTimeStamp& time) override;
    uint32_t StartRecording(const std::optional<CPQUTCTimeStamp>& start,
                            const std::optional<CPQMSecTimeSpan>& duration) override;
    uint32_t StopRecording(bool clearMemory) override;
    // Reports the records of the active automatic mode; always 0.
    uint32_t ReadMeasuredValues() override;
    // A CPBMeasValMem with the automatic mode's records; none without a mode.
    uint32_t GetMeasValMem(std::unique_ptr<CMeasValMem>& values) override;
    // The status block of the last reply, without a request.
    uint32_t ReadStatus(std::unique_ptr<KorQStatus>& status) override;

    uint8_t GetMaxPayload() const { return m_MaxPayload; }

    // The data of the commands.
    static std::vector<uint8_t> DeviceTime(const CPQUTCTimeStamp& time);
    static std::vector<uint8_t> StartTime(const CPQUTCTimeStamp& start);

private:
    // One request: the header into the record's user value, the job, the
    // status block out of the reply, the refusal's code.
    uint32_t Request(RequestClass requestClass, uint8_t command, const std::vector<uint8_t>& data,
                     CGlbMem* reply = nullptr);
    uint32_t Command(uint8_t command, const std::vector<uint8_t>& data = {});
    // The active automatic mode of this device's kind, else null.
    CKorQAutoMode* ActiveAutoMode();
    uint32_t Receive(int kind, CFile& destination, kordev::TransferProgress* progress);

    sys::CriticalSection m_RequestCS;
    std::array<uint8_t, 9> m_Status{};
    bool m_StatusValid = false;
    uint8_t m_MaxPayload = 9;
};
