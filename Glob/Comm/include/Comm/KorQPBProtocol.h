#pragma once
// The device's telegrams over PROFIBUS DP (id 98): a 3-byte header of
// sequence byte (never 0), status byte and command byte in front of the
// data. The job's telegram context holds the header: byte 0 the request's
// sequence byte, byte 1 the status, byte 2 the command byte.
#include "Comm/Protocol.h"

#include <cstdint>

class CProfiBusDPPort;

class CKorQPBProtocol : public CProtocol {
public:
    explicit CKorQPBProtocol(CPort* port);

    uint16_t NrOfFramingBytes() override { return 3; }
    uint16_t MaxNrRetries() override { return 0; }
    // A reply repeats its request's sequence byte.
    bool AnswersNameTheirRequest() override { return true; }
    uint32_t CheckBuffer(const unsigned char* buffer, uint32_t length, TgOrder& order,
                         uint64_t* context) override;
    uint32_t CreateTg(int address, const unsigned char* request, uint32_t requestLength,
                      unsigned char* out, uint32_t outSize, uint32_t& tgLength,
                      uint64_t* context) override;

protected:
    // The output data that the PROFIBUS DP port currently holds for the
    // slave; false on a port of another kind.
    virtual bool GetSlaveOutData(int slave, unsigned char* buffer, uint32_t size, uint32_t& got);

private:
    // The connection's port when it is a PROFIBUS DP port, else null.
    CProfiBusDPPort* m_pPBPort;
};
