#pragma once
// FT 1.2 frames of IEC 60870-5-1 with the link layer of IEC 60870-5-2, as
// the VDEW profile of IEC 60870-5-103 uses them (ids 48 and 49; 48 also
// synchronises the devices' clocks). Telegram context: byte 0 the
// request's control field (set by the caller), byte 1 the reply's control
// field, byte 2 the reply status (bit 7 bytes came, bit 0 a single 0xE5,
// bit 1 a frame), byte 3 the reply's address.
#include "Comm/Protocol.h"

#include <cstdint>
#include <ctime>

class CVdEWProtocol : public CProtocol {
public:
    static constexpr unsigned char kFixedStart = 0x10;
    static constexpr unsigned char kVarStart = 0x68;
    static constexpr unsigned char kStop = 0x16;
    static constexpr unsigned char kAck = 0xE5;
    // User data of one variable frame: the length byte counts C and A too.
    static constexpr uint32_t kMaxUserData = 253;
    static constexpr uint32_t kTimeSyncDataLen = 13;

    // One frame found from a start character on.
    struct Frame {
        enum State { TooShort, Incomplete, ChecksumError, Bad, Complete };
        State state = Bad;
        uint32_t headerLen = 0;
        uint32_t payloadLen = 0;
        uint32_t length = 0;
        unsigned char control = 0;
        unsigned char address = 0;
    };
    // Reads the frame at `p` (its first byte is 0x10 or 0x68).
    static Frame ReadFrame(const unsigned char* p, uint32_t length);
    // The 13 bytes of the time-synchronisation message for a local time
    // with its milliseconds.
    static void BuildTimeSyncData(const std::tm& local, uint16_t ms, unsigned char out[kTimeSyncDataLen]);

    CVdEWProtocol(CPort* port, int id);

    uint16_t NrOfFramingBytes() override { return 8; }
    uint16_t MaxNrRetries() override { return 1; }
    int GetPDUTerminatingChar() override { return kStop; }
    bool KickCheckBuffer(const unsigned char* buffer, uint32_t length, uint64_t context) override;
    bool MatchesDeviceClass(uint32_t mask) override { return (mask & 0x20) != 0; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;
    void GetSyncTg(CGlbMem& send, CGlbMem& expected, CPort* port, bool& more, uint32_t& delayMs,
                   int reserved1, void* reserved2) override;

private:
    int m_Id;
};
