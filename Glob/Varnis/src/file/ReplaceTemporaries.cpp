/*
 * Recognises the temporaries of an atomic replace by their names and deletes those left behind in
 * a folder. The name check comes first, so just matching entries are examined for age before they
 * are unlinked.
 */
#include "file/ReplaceTemporaries.h"

#include "platform/sys/Clock.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace varnis {

namespace {

bool IsRandomChar(char c)
{
    return kReplaceDigits.find(c) != std::string_view::npos;
}

// No write for longer than a writer lives.
bool IsStale(const std::string& path, time_t now)
{
    struct stat st {};
    // lstat keeps a link from being judged by its target. An age of exactly 300 seconds is not yet
    // stale.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_mtime <= now && now - st.st_mtime > kReplaceWriterLifeSeconds;
}

} // namespace

bool IsReplaceTemporaryName(std::string_view name)
{
    // Marker and random part take 10 characters, and at least one must precede them: "a.~0123abcd"
    // with 11 passes.
    if (name.size() <= kReplaceMarker.size() + kReplaceRandomChars)
        return false;
    const std::string_view tail = name.substr(name.size() - kReplaceRandomChars);
    return name.substr(name.size() - kReplaceRandomChars - kReplaceMarker.size(), kReplaceMarker.size()) ==
               kReplaceMarker &&
           std::all_of(tail.begin(), tail.end(), IsRandomChar);
}

size_t RemoveStaleReplaceTemporaries(const std::string& folder, std::string_view prefix)
{
    namespace fs = std::filesystem;
    const time_t now = std::chrono::system_clock::to_time_t(sys::GetClock().Now());
    size_t removed = 0;
    std::error_code ec;
    // An error ends the walk quietly, and the count so far is returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !IsReplaceTemporaryName(name))
            continue;
        const std::string path = it->path().string();
        if (IsStale(path, now) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace varnis
