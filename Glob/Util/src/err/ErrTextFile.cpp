#include "err/ErrTextFile.h"

#include "Util/ProfileText.h"
#include "platform/sys/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

ErrTextFile::Identity IdentityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool Same(const ErrTextFile::Identity& a, const ErrTextFile::Identity& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

// The clock the kernel stamps files with: a change made after this reading
// gets a time stamp not below it.
timespec FileClockNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// Section names compare without regard to case (ASCII, as the INI reader).
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads up to `content.size()` bytes; `content` keeps what was read. False
// when that was less.
bool ReadAll(int fd, std::string& content)
{
    size_t got = 0;
    while (got < content.size()) {
        ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // shorter than fstat said, or an error
        got += static_cast<size_t>(n);
    }
    const bool whole = got == content.size();
    content.resize(got);
    return whole;
}

} // namespace

std::shared_ptr<const ErrTextFile> ErrTextFile::Read(const std::string& path)
{
    sys::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return nullptr;
    const timespec start = FileClockNow();
    struct stat before{}, after{};
    if (fstat(fd.Get(), &before) != 0)
        return nullptr;
    std::shared_ptr<ErrTextFile> file(new ErrTextFile);
    file->content_.resize(static_cast<size_t>(before.st_size));
    const bool whole = ReadAll(fd.Get(), file->content_);
    file->identity_ = IdentityOf(before);
    file->settled_ = whole && fstat(fd.Get(), &after) == 0 && Same(file->identity_, IdentityOf(after)) &&
                     Earlier(before.st_ctim, start);
    file->IndexSections();
    return file;
}

bool ErrTextFile::Matches(const struct stat& st) const { return settled_ && Same(identity_, IdentityOf(st)); }

void ErrTextFile::IndexSections()
{
    const unsigned long length = content_.size();
    unsigned long pos = 0;
    while (pos < length) {
        unsigned long used = 0;
        const std::string line = ReadLn(content_.data() + pos, used, length - pos);
        if (used == 0)
            break;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            sections_.emplace(Lower(line.substr(1, line.size() - 2)), pos); // the first one counts
        pos += used;
    }
}

bool ErrTextFile::Find(const std::string& section, const char* key, std::string& value) const
{
    auto it = sections_.find(Lower(section));
    if (it == sections_.end())
        return false;
    // The scan starts at that section line, so it reads what a scan from
    // the top reads from there on.
    return FindProfileString(content_.data() + it->second, content_.size() - it->second, section.c_str(), key,
                             value);
}

std::optional<std::string> ErrTextFile::Recall(uint32_t key) const
{
    std::lock_guard<std::mutex> lock(recallMutex_);
    auto it = recalled_.find(key);
    if (it == recalled_.end())
        return std::nullopt;
    return it->second;
}

void ErrTextFile::Remember(uint32_t key, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(recallMutex_);
    recalled_.emplace(key, text);
}
