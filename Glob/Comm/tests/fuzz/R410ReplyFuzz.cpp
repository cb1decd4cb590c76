// Every R410 reply parser on arbitrary payloads; the first byte picks the
// parser and the device kind.
#include "sibling/telquist/R410Requests.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace TelquistInternas;

// Hands the bytes behind the first one to a single parser and ignores what it returns, so only a
// crash or a sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool twelve = data[0] & 0x80;
    const R410Reply r(data + 1, static_cast<uint32_t>(size - 1));
    R410TimeTp time{};
    R410StatusTp status{};
    R410TrigMatrix matrix{};
    R410DAUParamsTp dau{};
    R410CPUParamsTp cpu{};
    std::vector<R410DirEntryTp> entries;
    uint32_t address = 0;
    bool last = false;
    // 0x8B, for example, picks case 11 with `twelve` set; 12 to 15 all reach the default.
    switch (data[0] & 0x0F) {
    case 0: ParseTime(r, time); break;
    case 1: ParseStatus(r, status); break;
    case 2: ParsePrintAnswer(r); break;
    case 3: ParseDiskAnswer(r, 'f'); break;
    case 4: ParseDeleteAnswer(r); break;
    case 5: ParseSetAnswer(r); break;
    case 6: ParseSetCPUAnswer(twelve, r); break;
    case 7: ParseTrigMatrix(r, matrix); break;
    case 8: ParseAddr(r, address); break;
    // Bits 4 to 6 give this parser an extra argument of 0 to 7.
    case 9: ParseDAUParams(twelve, (data[0] >> 4) & 7, r, dau); break;
    case 10: ParseCPUParams(twelve, r, cpu); break;
    case 11: ParseDirDAU(twelve, r, entries); break;
    default: ParseDirDisk(twelve, 0, r, entries, last); break;
    }
    return 0;
}
