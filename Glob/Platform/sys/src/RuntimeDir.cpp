/*
 * Chooses the user's directory for runtime files: an absolute XDG_RUNTIME_DIR, else a directory
 * under TMPDIR or /tmp that is made on demand and accepted only if it is private.
 */
#include "platform/sys/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

// `path` without trailing "/", though "/" stays itself.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A directory that only its owner, this user, can reach.
bool PrivateDir(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    // lstat does not follow links, so a symbolic link fails S_ISDIR. Mode 0750 fails too: 0750 &
    // 077 is 050.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string FallbackDir()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = WithoutTrailingSlash(tmp && *tmp == '/' ? tmp : "/tmp");
    return base + "/zel-runtime-" + std::to_string(::geteuid());
}

} // namespace

int RuntimeDir(std::string& dir)
{
    dir.clear();
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') {
        dir = WithoutTrailingSlash(xdg);
        return 0;
    }
    std::string path = FallbackDir();
    // EEXIST is no error here, since PrivateDir judges an existing directory next.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    if (!PrivateDir(path))
        return EPERM;
    dir = path;
    return 0;
}

} // namespace sys
