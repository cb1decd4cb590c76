// Marshalled device-job blocks on arbitrary bytes: the first byte chooses
// the request or the reply form. A block that reads must marshal back into
// the very same bytes.
#include "Comm/RPCMarshal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether the name takes all of its field, as a sender writes it (no
// zero byte inside, none for an empty name).
bool CanonicalName(const std::string& name, uint64_t nameField)
{
    return nameField == (name.empty() ? 0 : name.size() + 1);
}

void Same(const CGlbMem& out, const uint8_t* data, size_t size)
{
    if (out.GetSize() != size || std::memcmp(out.GetPtr(), data, size) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool reply = data[0] & 1;
    ++data;
    --size;
    CGlbMem out;
    if (reply) {
        rpc::ReplyBlock r;
        if (rpc::UnmarshalReply(data, size, r) != 0)
            return 0;
        // The three bytes behind the format are not kept; a sender writes 0.
        if (data[1] || data[2] || data[3] ||
            !CanonicalName(r.m_FileName, size - rpc::kReplyBlockHeader - r.m_Data.n - r.m_File.n))
            return 0;
        if (rpc::MarshalReply(r, out) != 0)
            std::abort();
    } else {
        rpc::JobBlock j;
        if (rpc::UnmarshalJob(data, size, j) != 0)
            return 0;
        if (data[2] || data[3] || !CanonicalName(j.m_FileName, size - rpc::kJobBlockHeader - j.m_Data.n - j.m_File.n))
            return 0;
        if (rpc::MarshalJob(j, out) != 0)
            std::abort();
    }
    Same(out, data, size);
    return 0;
}
