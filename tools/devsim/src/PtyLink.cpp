#include "devsim/PtyLink.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim {

namespace {

// Where `link` points; empty when it is no symbolic link.
std::string Target(const std::string& link)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

PtyLink::~PtyLink()
{
    if (!link_.empty() && Target(link_) == target_)
        ::unlink(link_.c_str());
}

int PtyLink::Make(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return EEXIST;
    // A new link beside it, renamed over the old one.
    std::string fresh = link + ".devsim" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        return errno;
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        int error = errno;
        ::unlink(fresh.c_str());
        return error;
    }
    link_ = link;
    target_ = target;
    return 0;
}

} // namespace devsim
