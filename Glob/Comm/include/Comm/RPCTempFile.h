#pragma once
// The temporary files ("PQ_...") into which the redirector writes a file
// that arrives with a request or a reply. The library remembers the files it
// made, and deletes only those: a path that merely names some other file is
// never deleted.
#include <cstdint>
#include <string>
#include <vector>

namespace rpc {

inline constexpr const char* kTempFilePrefix = "PQ_";

// A new temporary file holding `n` bytes of `data`: 0 and its path; 0x105
// when it cannot be made, 0x106 when it cannot be written (nothing is left
// behind then).
uint32_t WriteTempFile(const unsigned char* data, uint32_t n, std::string& path);
// Deletes `path` when it is a temporary file that WriteTempFile made and
// that has not been deleted yet; false otherwise (nothing is touched).
bool DeleteOwnTempFile(const std::string& path);
// Whether `path` is such a file.
bool IsOwnTempFile(const std::string& path);
// The whole content of the file `path`; false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& out);

} // namespace rpc
