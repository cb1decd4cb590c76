// The concentrator's reply post-processing on arbitrary bytes: the reply
// file's trailer and the job header; the first byte picks the path.
#include "Util/GlbMem.h"
#include "sibling/hubra/HUBRAJob.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CGlbMem reply;
    if (size > 1 && !reply.AddTail(data + 1, size - 1))
        return 0;
    const unsigned long before = reply.GetSize();
    if (data[0] & 1) {
        uint32_t fileLen = 0;
        if (HUBRAStuff::SplitReplyFile(reply, fileLen) == 0 && (fileLen > reply.GetSize() || reply.GetSize() >= before))
            std::abort();
    }
    HUBRAStuff::UnpackReplyHeader(reply, data[0] & 2);
    return 0;
}
