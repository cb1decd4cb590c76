#pragma once
// The crash test of writing samples through the archive: a writer (peer
// "sample_writer") takes the write lock of a ring archive of three small
// sub-archives and writes ten-minute samples of a few channels through
// SaveSamples, so that sub-archives fill, switch and are cleared; it
// confirms each sample when SaveSamples has returned 0 and is killed at
// random moments.
#include <cstdint>

namespace varnistest {

constexpr int kSampleCrashChannels = 4;
constexpr uint32_t kSampleCrashSeconds = 600; // values per sample, one a second
constexpr const char* kSampleCrashPoint = "6C1D2E3F-4A5B-4C7D-8E9F-A0B1C2D3E4F6";

// Kills the writer `kills` times; after each kill the project parses with
// exactly one active sub-archive, and every confirmed sample reads back
// unless the ring may have cleared its sub-archive since (the writer has
// been in each of the other two after it).
void RunSampleCrashTest(int kills);

} // namespace varnistest
