#pragma once
// The temporary files that ReplaceFileAtomically makes beside the file it
// replaces ("<name>.~" and eight characters of 0-9 and a-z). A writer that
// is killed leaves its temporary behind; nobody else ever opens one.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnis {

// A temporary's name: the replaced file's, the marker, then kReplaceRandomChars
// characters of kReplaceDigits.
inline constexpr std::string_view kReplaceMarker = ".~";
inline constexpr std::string_view kReplaceDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr size_t kReplaceRandomChars = 8;

// Seconds without a write after which a temporary has no writer any more:
// a replace writes its file in one go, then flushes and renames it.
inline constexpr long kReplaceWriterLifeSeconds = 300;

bool IsReplaceTemporaryName(std::string_view name);

// Removes the temporaries directly in `folder` whose names begin with
// `prefix` and whose last write lies more than a writer's life before the
// process clock's now (one stamped ahead of now stays); the number removed.
size_t RemoveStaleReplaceTemporaries(const std::string& folder, std::string_view prefix = {});

} // namespace varnis
