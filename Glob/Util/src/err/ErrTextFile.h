#pragma once
// One error-text file held in memory with the offset of each section, and
// what stat() told of the file when it was read. A look-up keeps using it
// while a stat() of the path gives the same device, inode, size and times;
// any change of the file is seen by the next look-up.
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

class ErrTextFile {
public:
    // Reads `path`; null when it cannot be opened or read.
    static std::shared_ptr<const ErrTextFile> Read(const std::string& path);

    // Whether `st` (a stat() of the path) still describes the file as read.
    bool Matches(const struct stat& st) const;

    // The value of `key` in `section`, as the INI reader finds it in the
    // whole file (the first section of the name, the first line of the key).
    bool Find(const std::string& section, const char* key, std::string& value) const;

    // Texts the caller found in this copy and finished (cut, converted),
    // kept by the caller's key: each is found once per copy of the file.
    std::optional<std::string> Recall(uint32_t key) const;
    void Remember(uint32_t key, const std::string& text) const;

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
    };

private:
    ErrTextFile() = default;
    void IndexSections();

    std::string content_;
    // Section name in lower case -> offset of its first section line.
    std::unordered_map<std::string, size_t> sections_;
    Identity identity_;
    // False when the file changed while it was read or within the clock tick
    // in which it was read: a later change might then keep every time stamp,
    // so such a copy is never trusted again.
    bool settled_ = false;
    mutable std::mutex recallMutex_;
    mutable std::unordered_map<uint32_t, std::string> recalled_;
};
