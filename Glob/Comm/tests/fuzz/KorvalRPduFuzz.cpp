// The recorder's PDU parser on arbitrary bytes (both forms, transparent or
// not, file-info blocks), and the status and database conversions of the
// same bytes as a reply.
#include "Comm/KorvalRConnection.h"
#include "Comm/KorvalRProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KorvalRStuff;

// Parses the bytes behind the mode byte as a PDU and then, if they hold at least one block,
// converts them as a status and as a database reply, aborting when a result breaks its bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* bytes = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    ParsedPdu pdu;
    const uint32_t rc = ParsePDU(bytes, n, mode & 1, pdu);
    if (rc == 0) {
        if (pdu.consumed > n || pdu.consumed < 2 + kHeaderBytes)
            std::abort();
        // Data, file-info block and name all count towards the length the header announces, so
        // together they may not exceed it.
        if (pdu.hasFileInfo && pdu.data.size() + kFileInfoBytes + pdu.name.size() > pdu.header.dataLength)
            std::abort();
    } else if (rc < kPduIncomplete || rc > kPduMemory) {
        std::abort();
    }
    if (n >= kBlockBytes) {
        const std::string reply(reinterpret_cast<const char*>(bytes + kBlockBytes), n - kBlockBytes);
        std::string out;
        if (ConvertStatus(bytes, reply, (mode >> 1) % 3, out) == 0 && out.empty())
            std::abort();
        const uint32_t writer = (mode >> 3) % 13;
        // Writers 7 to 9 add one output entry for each whole input entry of the reply; the other
        // writers give 52 bytes alone.
        if (ConvertDBInfo(bytes, reply, writer, out) == 0 &&
            out.size() != (writer >= 7 && writer <= 9 ? reply.size() / kDBEntryIn * kDBEntryOut + 52 : 52))
            std::abort();
    }
    return 0;
}
