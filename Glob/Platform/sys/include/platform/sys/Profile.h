#pragma once
// INI profile files with the semantics of the Windows profile functions:
// section and key names compare without regard to case, values are trimmed
// and lose one pair of enclosing quotes, the first matching section and key
// count.
//
// Writes replace the file atomically (a temporary file beside it, then
// rename) while holding the file's lock (LockFile.h), so writers in other
// threads and processes never lose each other's changes. A new file gets the
// mode 0666 less the umask; a rewrite keeps the file's mode. A file that
// holds a secret (a password, a login) is written with ProfileFile::Private:
// it is created 0600, and an existing file loses its group and other
// permissions before the secret goes in; as every rewrite keeps the mode, a
// file once holding a secret stays 0600. No descriptor outlives a call or
// reaches a child process (all are close-on-exec).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sys {

enum class ProfileFile {
    Shared,  // the umask decides who may read a new file
    Private, // the file is readable by its owner only (0600)
};

// The value of `key` in `section` of the INI text `content`, or nullopt.
std::optional<std::string> FindProfileValue(const std::string& content, const std::string& section,
                                            const std::string& key);

// The value of `key` in `section`, or nullopt when the file, section or key
// is missing.
std::optional<std::string> ReadProfileValue(const std::string& section, const std::string& key,
                                            const std::string& path);

// The value, or `def` without its trailing blanks when the file, section or
// key is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& path);

// The Windows form with a caller's buffer of `size` characters:
// - a null `section` lists the names of all sections, a null `key` the names
//   of the keys of `section`: each name ends with a 0 and the list with
//   another. When the list does not fit, the last name that does is cut and
//   ends with two 0s, and the result is size - 2.
// - otherwise the value (or `def`, null meaning "", without its trailing
//   blanks) is copied with a closing 0; when it does not fit it is cut and
//   the result is size - 1.
// The result is the number of characters copied without the closing 0.
unsigned long GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* buffer, unsigned long size, const std::string& path);

// The decimal number at the start of the value (optional sign); 0 when the
// value does not start with one; `def` when the key is missing.
long long GetPrivateProfileInt(const std::string& section, const std::string& key, long long def,
                               const std::string& path);

// Sets `key` in `section` to `value`; a null `value` removes the key, a null
// `key` the whole section. The section is appended when missing; a removal
// that finds nothing to remove leaves the file as it is (a missing file stays
// missing). False when the file cannot be read or written; the old file is
// then unchanged.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path, ProfileFile file = ProfileFile::Shared);

// An INI text parsed into lines, changed and read in memory with the same
// rules as the file functions; Text() gives it back with its line ends.
class ProfileDocument {
public:
    explicit ProfileDocument(const std::string& content = {});
    ~ProfileDocument();
    ProfileDocument(const ProfileDocument&);
    ProfileDocument& operator=(const ProfileDocument&);

    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    // As WritePrivateProfileString on the file; false when nothing changed.
    bool Apply(const char* section, const char* key, const char* value);
    std::string Text() const;

    struct Line; // one line of the text, parsed

private:
    std::vector<Line> lines_;
    bool crlf_ = true;
};

// One change of a batch: no key removes the section, no value the key.
struct ProfileWrite {
    std::string section;
    std::optional<std::string> key;
    std::optional<std::string> value;
};

// Applies `writes` in order to the file as it is under its lock and replaces
// it once, atomically. False when the file cannot be read or written; the
// old file is then unchanged.
bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const std::string& path,
                                ProfileFile file = ProfileFile::Shared);

// The general form: under the file's lock, `change` gets the file's text
// (empty for a missing file) and gives the new text, or nullopt to leave the
// file as it is; the new text replaces the file atomically. `change` must not
// touch the file. False when the file cannot be read or written.
bool RewriteProfileFile(const std::string& path,
                        const std::function<std::optional<std::string>(const std::string&)>& change,
                        ProfileFile file = ProfileFile::Shared);

} // namespace sys
