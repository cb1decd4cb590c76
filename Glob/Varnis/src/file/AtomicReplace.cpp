/*
 * Replaces a file so that its path names either the old content or the complete new one. The new
 * content goes into a temporary file in the same folder, is flushed and closed, and is then
 * renamed over the path; last, the folder itself is flushed. A failure up to the rename removes
 * the temporary and leaves the old file in place.
 */
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "file/ReplaceTemporaries.h"

#include "Util/Log.h"
#include "platform/sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kAction = "Replace failed";

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", the current folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates an empty temporary file beside `path` with the mode the result
// shall have (a new file: 0666 less the umask, which open() applies); its
// name.
std::string MakeTemporary(const std::string& path)
{
    using varnis::kReplaceDigits;
    for (int tries = 0; tries < 100; ++tries) {
        uint8_t random[varnis::kReplaceRandomChars];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            break;
        std::string name = path + std::string(varnis::kReplaceMarker);
        // Each random byte picks one of the 36 digits: 200 % 36 is 20, which is 'k'.
        for (uint8_t r : random)
            name += kReplaceDigits[r % kReplaceDigits.size()];
        const sys::UniqueFd fd(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        // O_EXCL refuses a name that is taken, so another writer's temporary is never reused; a
        // new name is drawn instead.
        if (fd.Get() < 0 && errno == EEXIST)
            continue;
        if (fd.Get() < 0)
            break;
        struct stat old {};
        const bool ok = ::stat(path.c_str(), &old) != 0 || ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
        if (ok)
            return name;
        ::unlink(name.c_str());
        break;
    }
    LogMsgLn("ReplaceFileAtomically: no temporary file beside '%s': %s", path.c_str(),
             std::strerror(errno));
    CVarnisException::Throw(path, kAction);
}

// The rename is a change to the folder, so the folder needs its own fsync to keep it through a
// power loss.
void SyncFolder(const std::string& path)
{
    const sys::UniqueFd fd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
        LogMsgLn("ReplaceFileAtomically: folder of '%s' not flushed: %s", path.c_str(),
                 std::strerror(errno));
        CVarnisException::Throw(path, kAction);
    }
}

} // namespace

void ReplaceFileAtomically(const std::string& path, const std::function<void(CVarnisFile&)>& write)
{
    const std::string temp = MakeTemporary(path);
    try {
        CVarnisFile file;
        if (!file.Open(temp, CFile::modeWrite))
            CVarnisException::Throw(path, kAction);
        write(file);
        // Flush and Close come before the rename so that a late write error still finds the old
        // file untouched.
        file.Flush();
        file.Close();
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            LogMsgLn("ReplaceFileAtomically: cannot rename over '%s': %s", path.c_str(),
                     std::strerror(errno));
            CVarnisException::Throw(path, kAction);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Outside the try block, as the temporary's name is gone by now. An exception from here means
    // the new content is already at the path.
    SyncFolder(path);
}

void ReplaceFileAtomically(const std::string& path, std::string_view content)
{
    ReplaceFileAtomically(path, [content](CVarnisFile& file) {
        size_t done = 0;
        while (done < content.size()) { // in pieces the 32-bit count can take
            // Content of 2.5 GiB goes out as 1, 1 and 0.5 GiB. Empty content skips the loop and
            // leaves an empty file.
            const size_t n = std::min<size_t>(content.size() - done, 1u << 30);
            file.Write(content.data() + done, static_cast<uint32_t>(n));
            done += n;
        }
    });
}
