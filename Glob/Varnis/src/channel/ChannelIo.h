#pragma once
// Shared by the channel's file classes.
#include "Varnis/PQUTCTimeStamp.h"

#include <cstdint>
#include <string>

class CVarnisFolderLock;

// Throws the file exception of a failed open: errno, or 110 when it is 0.
[[noreturn]] void ThrowOpenFailed(const std::string& path);

// Takes a measuring point's folder lock shared, for a batch or for making a
// channel's files (see CVarnisFolderLock::Lock); a wait that times out
// throws as a failed open of the folder.
void LockFolderShared(CVarnisFolderLock& lock, const std::string& folder, bool verify);

// A time stamp from stored seconds and milliseconds (invalid ones stay invalid).
CPQUTCTimeStamp StampOf(uint32_t seconds, uint16_t milliseconds);

// Size and modification time (nanoseconds) of a file; all 0 when it is missing.
struct SFileStamp {
    int64_t size = -1;
    int64_t mtimeNs = -1;
    bool operator==(const SFileStamp&) const = default;
};
SFileStamp FileStampOf(const std::string& path);
