#pragma once
// The marshalled form of a device job in the data of a request to a device
// protocol id, and of its outcome in the data of the reply. Only the blocks:
// reading a named file and writing a received one are the callers' part.
//
// Request block: format 0, flags, 2 zero bytes, data length d, user value
// (64 bits), time-out, file length f, file name length m (with its zero
// byte; 0 for none), then d data bytes, f file bytes and the name.
// Reply block: format 0, 3 zero bytes, the record's two words, user value,
// end result, d, f, m, then reply data, file content and name.
#include "Util/GlbMem.h"

#include <cstdint>
#include <string>

namespace rpc {

inline constexpr uint32_t kJobBlockHeader = 28;
inline constexpr uint32_t kReplyBlockHeader = 32;
// Flags bit 0: the server is to report the job's progress over the link.
inline constexpr uint8_t kJobFlagProgress = 0x01;

// A byte range inside a block (or the caller's bytes when marshalling).
struct ByteSpan {
    const unsigned char* p = nullptr;
    uint32_t n = 0;
};

struct JobBlock {
    uint8_t m_Flags = 0;
    uint64_t m_UserValue = 0;
    uint32_t m_Timeout = 0;
    ByteSpan m_Data;
    ByteSpan m_File;
    std::string m_FileName; // empty: no file goes with the job
};

struct ReplyBlock {
    uint16_t m_Word1 = 0;
    uint16_t m_Word2 = 0;
    uint64_t m_UserValue = 0;
    uint32_t m_EndResult = 0;
    ByteSpan m_Data;
    ByteSpan m_File;
    std::string m_FileName;
};

// Builds the block into `out` (replacing its contents): 0, 2 when the parts
// do not fit 32-bit lengths or a name holds a zero byte, 0x101.
uint32_t MarshalJob(const JobBlock& job, CGlbMem& out);
uint32_t MarshalReply(const ReplyBlock& reply, CGlbMem& out);
// Reads a block; the spans point into `block`. 0; 2 for a block shorter than
// its header, lengths that do not add up to its size exactly, or a name
// without its zero byte at the end; 0xE006B for a format other than 0.
uint32_t UnmarshalJob(const unsigned char* block, uint64_t size, JobBlock& job);
uint32_t UnmarshalReply(const unsigned char* block, uint64_t size, ReplyBlock& reply);

} // namespace rpc
