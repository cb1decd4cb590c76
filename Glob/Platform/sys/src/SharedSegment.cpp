/*
 * Gives processes of one user a named block of shared memory with a lock of its own. Open maps an
 * existing segment, or builds one under a temporary name and publishes it complete, then opens it
 * like any other. A header with the layout marks and the mutex comes before the caller's data.
 * Each SharedSegment owns its mapping, and the segment itself lasts until its name is unlinked and
 * the last mapping is gone.
 */
#include "platform/sys/SharedSegment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace {

constexpr uint32_t kMagic = 0x5A534547; // "ZSEG"

// Lies in the shared memory itself, so all programs that use a segment must agree on this layout.
struct Header {
    uint32_t magic;
    uint32_t dataSize;
    pthread_mutex_t mutex;
};

constexpr std::size_t HeaderSize()
{
    // Rounds up to a multiple of 64, so the data starts on a 64-byte boundary: a 48-byte header
    // gives 64, and one of 65 bytes would give 128.
    return (sizeof(Header) + 63) & ~std::size_t(63);
}

std::string ShmDir()
{
    struct stat st{};
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        return "/dev/shm/";
    return "/tmp/";
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Reads errno, so it must be called before a clean-up call can change it.
void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text + ": " + std::strerror(errno);
}

bool InitMutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0)
        return false;
    // Process-shared lets the mutex work across mappings; robust lets the next locker learn that
    // the owner died, where it would otherwise wait forever.
    bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(m, &a) == 0;
    pthread_mutexattr_destroy(&a);
    return ok;
}

void* MapFd(int fd, std::size_t len)
{
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Creates the segment under a private name, fills it, then publishes it
// under `path` with link(), which fails when another process was first.
// Returns 1 created, 0 somebody else's exists, -1 failure.
int CreateAndPublish(const std::string& path, std::size_t total, std::size_t size,
                     const std::function<void(void*)>& init, std::string* error)
{
    std::random_device rd;
    std::string tmp = path + ".new." + std::to_string(getpid()) + "." + std::to_string(rd());
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetError(error, "cannot create " + tmp);
        return -1;
    }
    int result = -1;
    void* p = nullptr;
    if (ftruncate(fd, static_cast<off_t>(total)) == 0 && (p = MapFd(fd, total)) != nullptr) {
        auto* h = static_cast<Header*>(p);
        if (InitMutex(&h->mutex)) {
            h->magic = kMagic;
            h->dataSize = static_cast<uint32_t>(size);
            // The data is all zero bytes at this point, from ftruncate. `init` runs before
            // publication, so no other process sees a half-filled segment. It also runs when
            // another process then wins, and its work is thrown away.
            if (init)
                init(static_cast<char*>(p) + HeaderSize());
            if (link(tmp.c_str(), path.c_str()) == 0)
                result = 1;
            else if (errno == EEXIST)
                result = 0;
            else
                SetError(error, "cannot publish " + path);
        }
        munmap(p, total);
    } else {
        SetError(error, "cannot size " + tmp);
    }
    close(fd);
    // After a successful link, `path` still names the same file, so only the temporary name goes.
    unlink(tmp.c_str());
    return result;
}

} // namespace

std::unique_ptr<SharedSegment> SharedSegment::Open(const std::string& name, std::size_t size,
                                                   const std::function<void(void*)>& init,
                                                   std::string* error)
{
    if (!ValidName(name)) {
        if (error)
            *error = "bad segment name";
        return nullptr;
    }
    const std::string path = ShmDir() + name;
    const std::size_t total = HeaderSize() + size;
    // Repeats because the segment can be unlinked between being published and being opened. The
    // limit of five keeps the loop from running forever.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) {
                SetError(error, "cannot open " + path);
                return nullptr;
            }
            if (CreateAndPublish(path, total, size, init, error) < 0)
                return nullptr;
            continue; // open what is published now
        }
        struct stat st{};
        // The size is tested before the mapping is used, because touching pages past the end of
        // the file would raise SIGBUS.
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
            !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) < total) {
            close(fd);
            if (error)
                *error = path + " is not a private segment of this user";
            return nullptr;
        }
        void* p = MapFd(fd, total);
        // The mapping stays valid without the descriptor.
        close(fd);
        if (!p) {
            SetError(error, "cannot map " + path);
            return nullptr;
        }
        auto* h = static_cast<Header*>(p);
        // The size must match exactly, so programs with different ideas of the data do not share a
        // segment.
        if (h->magic != kMagic || h->dataSize != size) {
            munmap(p, total);
            if (error)
                *error = path + " has another layout";
            return nullptr;
        }
        return std::unique_ptr<SharedSegment>(new SharedSegment(p, total, size));
    }
    if (error)
        *error = "segment " + path + " keeps vanishing";
    return nullptr;
}

// Removes the name only. Processes that have the segment mapped keep it, while the next Open
// creates a new one.
bool SharedSegment::Unlink(const std::string& name)
{
    return ValidName(name) && unlink((ShmDir() + name).c_str()) == 0;
}

SharedSegment::SharedSegment(void* base, std::size_t mapped, std::size_t size)
    : base_(base), mapped_(mapped), size_(size)
{
}

SharedSegment::~SharedSegment() { munmap(base_, mapped_); }

void* SharedSegment::Data() const { return static_cast<char*>(base_) + HeaderSize(); }

void SharedSegment::Lock()
{
    auto* m = &static_cast<Header*>(base_)->mutex;
    // EOWNERDEAD still means the lock is held. Without pthread_mutex_consistent the mutex would
    // become unusable for everyone at the next unlock. The data stays as the dead owner left it.
    if (pthread_mutex_lock(m) == EOWNERDEAD)
        pthread_mutex_consistent(m);
}

void SharedSegment::Unlock() { pthread_mutex_unlock(&static_cast<Header*>(base_)->mutex); }

} // namespace sys
