/*
 * Reads and edits profile files made of [section] headers and key=value lines, comparing names
 * without regard to case. The text is split into Line records that keep their original wording, so
 * lines a write does not touch come back unchanged apart from their line ends. Readers load the
 * whole file without taking the lock. Writers go through RewriteProfileFile, which holds the lock
 * file while it reads, changes and renames a new file into place, so a reader finds either the old
 * content or the new.
 */
#include "platform/sys/Profile.h"

#include "platform/sys/LockFile.h"
#include "platform/sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

// One line of the file: text is what gets written back, the other fields serve lookups. A blank
// line, a comment or text without = has neither flag set, and counts as part of the section above
// it.
struct ProfileDocument::Line {
    std::string text; // without its line end
    bool isSection = false;
    std::string name; // section name or key, trimmed
    std::string value;
    bool hasKey = false;
};

namespace {

using Line = ProfileDocument::Line;

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A default value loses its trailing blanks.
std::string TrimEnd(const char* s)
{
    std::string out = s ? s : "";
    // For a string of blanks find_last_not_of gives npos, and npos + 1 is 0, so everything is
    // erased.
    out.erase(out.find_last_not_of(" \t") + 1);
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Unquote(std::string v)
{
    // Takes off one matching pair, so "a b" in quotes gives a b. The size check keeps a lone quote
    // from counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

int OpenNoIntr(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The whole file; false with errno set when it cannot be read.
bool ReadFile(const std::string& path, std::string& out)
{
    out.clear();
    int raw = OpenNoIntr(path, O_RDONLY);
    if (raw < 0)
        return false;
    UniqueFd fd(raw);
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what is done.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    return true;
}

// A header without its closing bracket, such as [abc, still names section abc, and text after the
// bracket is ignored. Only the first = divides, so a=b=c is key a with value b=c. The text field
// keeps the blanks that name and value lose.
Line ParseLine(std::string raw)
{
    if (!raw.empty() && raw.back() == '\r')
        raw.pop_back();
    Line l;
    l.text = raw;
    std::string t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
        size_t close = t.find(']');
        l.isSection = true;
        l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t.front() != ';') {
        size_t eq = t.find('=');
        if (eq != std::string::npos) {
            l.hasKey = true;
            l.name = Trim(t.substr(0, eq));
            l.value = Trim(t.substr(eq + 1));
        }
    }
    return l;
}

std::vector<Line> SplitLines(const std::string& content, bool& crlf)
{
    std::vector<Line> lines;
    // One CRLF anywhere makes Join end all lines that way, so a file with mixed line ends becomes
    // uniform once it is written.
    crlf = content.find("\r\n") != std::string::npos;
    size_t pos = 0;
    // "a\nb" gives two lines and "a\n" gives one: a closing line end starts no empty line.
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        lines.push_back(ParseLine(content.substr(pos, end == std::string::npos ? end : end - pos)));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return lines;
}

std::vector<Line> SplitLines(const std::string& content)
{
    bool crlf = false;
    return SplitLines(content, crlf);
}

// Index of the first line of `section`, or -1.
long FindSection(const std::vector<Line>& lines, const std::string& section)
{
    // The first section of that name hides later ones: keys under a repeated header are neither
    // found nor changed while it stands.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].isSection && EqualNoCase(lines[i].name, section))
            return static_cast<long>(i);
    return -1;
}

// One past the last line that belongs to the section starting at `s`.
size_t SectionEnd(const std::vector<Line>& lines, size_t s)
{
    size_t i = s + 1;
    while (i < lines.size() && !lines[i].isSection)
        ++i;
    return i;
}

// The first line of `key` in the section starting at `s`, or the section's end.
size_t FindKey(const std::vector<Line>& lines, size_t s, const std::string& key)
{
    size_t e = SectionEnd(lines, s);
    for (size_t i = s + 1; i < e; ++i)
        if (lines[i].hasKey && EqualNoCase(lines[i].name, key))
            return i;
    return e;
}

// Keeps the first spelling of a name and the order of the file; empty names and repeats that
// differ only in case are dropped.
void AddName(std::vector<std::string>& names, const std::string& name)
{
    auto same = [&](const std::string& n) { return EqualNoCase(n, name); };
    if (!name.empty() && std::none_of(names.begin(), names.end(), same))
        names.push_back(name);
}

std::vector<std::string> SectionNames(const std::vector<Line>& lines)
{
    std::vector<std::string> names;
    for (const Line& l : lines)
        if (l.isSection)
            AddName(names, l.name);
    return names;
}

std::vector<std::string> KeyNames(const std::vector<Line>& lines, const std::string& section)
{
    std::vector<std::string> names;
    long s = FindSection(lines, section);
    if (s < 0)
        return names;
    for (size_t i = s + 1, e = SectionEnd(lines, s); i < e; ++i)
        if (lines[i].hasKey)
            AddName(names, lines[i].name);
    return names;
}

// Cuts the value to leave room for the closing 0 and returns the length without it: abcdef in a
// buffer of 4 gives abc and 3.
unsigned long CopyValue(const std::string& value, char* buffer, unsigned long size)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<unsigned long>(n);
}

// Each name with its 0, then one more 0; cut to size - 2 characters and two
// 0s when the list does not fit.
unsigned long CopyList(const std::vector<std::string>& names, char* buffer, unsigned long size)
{
    if (!buffer || size == 0)
        return 0;
    std::string list;
    for (const std::string& name : names)
        list.append(name).push_back('\0');
    // The names a and bc make 6 bytes, a 0 b c 0 0, and the result is 5, which leaves out the last
    // 0.
    list.push_back('\0');
    // An empty list gets a second 0 when there is room, so a caller that looks for two 0s finds
    // the end.
    if (names.empty() && size > 1)
        list.push_back('\0');
    if (list.size() <= size) {
        std::memcpy(buffer, list.data(), list.size());
        return names.empty() ? 0 : static_cast<unsigned long>(list.size() - 1);
    }
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = buffer[size - 1] = '\0';
    return size - 2;
}

// Applies one write to the lines; false when there is nothing to change.
bool Apply(std::vector<Line>& lines, const std::string& section, const char* key, const char* value)
{
    long s = FindSection(lines, section);
    if (!key) { // remove the section
        if (s < 0)
            return false;
        // The header goes together with all lines up to the next header, comments and blank lines
        // included.
        lines.erase(lines.begin() + s, lines.begin() + static_cast<long>(SectionEnd(lines, s)));
        return true;
    }
    if (s < 0) {
        // Removing a key from a section that does not exist must not create the section.
        if (!value)
            return false;
        lines.push_back(ParseLine("[" + section + "]"));
        s = static_cast<long>(lines.size() - 1);
    }
    const std::string k = Trim(key);
    // Taken after a missing section was added, so it is valid for both cases. FindKey returns this
    // same index when the key is absent.
    const size_t e = SectionEnd(lines, s);
    const size_t found = FindKey(lines, s, k);
    if (!value) {
        if (found == e)
            return false;
        lines.erase(lines.begin() + static_cast<long>(found));
        return true;
    }
    // As the line reads back from the file.
    Line l = ParseLine(k + "=" + value);
    if (found < e) {
        // The whole line is replaced, so the key takes the caller's spelling. An equal value
        // counts as a change too.
        lines[found] = l;
        return true;
    }
    // after the last non-blank line of the section
    size_t at = e;
    // With a=1, a blank line and then the next header, the new key lands right below a=1 and the
    // blank line still separates the sections. The bound keeps it below its own header.
    while (at > static_cast<size_t>(s) + 1 && Trim(lines[at - 1].text).empty())
        --at;
    lines.insert(lines.begin() + static_cast<long>(at), l);
    return true;
}

std::string Join(const std::vector<Line>& lines, bool crlf)
{
    std::string out;
    const char* nl = crlf ? "\r\n" : "\n";
    // The last line gets a line end as well, even if the file had none there.
    for (const Line& l : lines)
        out += l.text + nl;
    return out;
}

// Writes `content` to a temporary file beside `path` and renames it over
// `path`. Called with the file's lock held, so the temporary name is ours.
bool WriteAtomically(const std::string& path, const std::string& content, ProfileFile file)
{
    // In the same directory and so normally on the same file system, which rename needs to replace
    // the file in one step.
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str()); // left by a writer that died
    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    // A new shared file: 0666 less the umask, which open() applies.
    const mode_t createMode = existed || file == ProfileFile::Private ? 0600 : 0666;
    // When a file is replaced, the temporary one starts at 0600 and gets its final mode before any
    // content is written, so the content is never open to more users than intended.
    int raw = OpenNoIntr(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, createMode);
    if (raw < 0)
        return false;
    UniqueFd fd(raw);
    bool ok = true;
    if (existed) {
        mode_t mode = old.st_mode & 07777;
        // A private file loses all group and other rights whatever it had before: 0644 becomes
        // 0600.
        if (file == ProfileFile::Private)
            mode &= ~mode_t(077);
        ok = ::fchmod(fd.Get(), mode) == 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    // Close stands first so that it runs even when ok is already false.
    ok = fd.Close() && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    // unlink may overwrite errno, and the caller should see the first failure.
    int error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    return false;
}

} // namespace

// An empty result covers an unreadable file as well as a missing section or key; a key with
// nothing after its = gives an empty string instead.
std::optional<std::string> ReadProfileValue(const std::string& section, const std::string& key,
                                            const std::string& path)
{
    std::string content;
    if (!ReadFile(path, content))
        return std::nullopt;
    return FindProfileValue(content, section, key);
}

std::optional<std::string> FindProfileValue(const std::string& content, const std::string& section,
                                            const std::string& key)
{
    return ProfileDocument(content).Find(section, key);
}

ProfileDocument::ProfileDocument(const std::string& content)
{
    if (!content.empty())
        lines_ = SplitLines(content, crlf_);
}

// These are defined here because Line is complete only in this file, and copying or destroying
// lines_ needs the complete type.
ProfileDocument::~ProfileDocument() = default;
ProfileDocument::ProfileDocument(const ProfileDocument&) = default;
ProfileDocument& ProfileDocument::operator=(const ProfileDocument&) = default;

std::optional<std::string> ProfileDocument::Find(const std::string& section,
                                                 const std::string& key) const
{
    long s = FindSection(lines_, Trim(section));
    if (s < 0)
        return std::nullopt;
    size_t found = FindKey(lines_, s, Trim(key));
    if (found == SectionEnd(lines_, s))
        return std::nullopt;
    // Quotes come off only here, on the way out; the stored line and what Text returns keep them.
    return Unquote(lines_[found].value);
}

bool ProfileDocument::Apply(const char* section, const char* key, const char* value)
{
    // The sys:: is needed, as the member's own name hides the free function.
    return section && sys::Apply(lines_, Trim(section), key, value);
}

std::string ProfileDocument::Text() const
{
    return Join(lines_, crlf_);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& path)
{
    auto v = ReadProfileValue(section, key, path);
    return v ? *v : TrimEnd(def.c_str());
}

// A null section lists the section names and a null key the keys of that section, both in
// CopyList's form and without regard to def. Otherwise one value is copied, or def without its
// trailing blanks.
unsigned long GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* buffer, unsigned long size, const std::string& path)
{
    std::string content;
    // A read that fails midway leaves part of the file in content, and clearing it makes the file
    // count as empty.
    if (!ReadFile(path, content))
        content.clear();
    if (!section || !key) {
        std::vector<Line> lines = SplitLines(content);
        return CopyList(section ? KeyNames(lines, Trim(section)) : SectionNames(lines), buffer,
                        size);
    }
    auto v = FindProfileValue(content, section, key);
    return CopyValue(v ? *v : TrimEnd(def), buffer, size);
}

long long GetPrivateProfileInt(const std::string& section, const std::string& key, long long def,
                               const std::string& path)
{
    auto v = ReadProfileValue(section, key, path);
    if (!v)
        return def;
    // def stands in only for a missing value. 12abc gives 12, text without a leading number gives
    // 0, and numbers out of range stop at the limits of long long.
    return std::strtoll(v->c_str(), nullptr, 10);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path, ProfileFile file)
{
    if (!section)
        return false;
    ProfileWrite w{section, {}, {}};
    // A null key or value has to stay unset, since unset means removal, while an empty string is
    // written as an empty value.
    if (key)
        w.key = key;
    if (value)
        w.value = value;
    return WritePrivateProfileStrings({w}, path, file);
}

// Applies the writes in order under one lock and one rename, so a reader never sees only some of
// them. A later write works on the result of the earlier ones.
bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const std::string& path,
                                ProfileFile file)
{
    return RewriteProfileFile(
        path,
        [&](const std::string& content) -> std::optional<std::string> {
            ProfileDocument doc(content);
            bool changed = false;
            // Apply stands to the left of the || so that it runs for each write, even when changed
            // is already true.
            for (const ProfileWrite& w : writes)
                changed = doc.Apply(w.section.c_str(), w.key ? w.key->c_str() : nullptr,
                                    w.value ? w.value->c_str() : nullptr) ||
                          changed;
            // Nothing to change leaves the file alone and still counts as success, for example
            // when a key to be removed is not there.
            if (!changed)
                return std::nullopt;
            return doc.Text();
        },
        file);
}

// The lock is held while change runs, so change must not write the same profile: a second LockFile
// on that path would wait for this one forever.
bool RewriteProfileFile(const std::string& path,
                        const std::function<std::optional<std::string>(const std::string&)>& change,
                        ProfileFile file)
{
    LockFile lock(path);
    if (!lock.Held())
        return false;
    std::string content;
    // A missing file passes empty content to change, which is how a new profile comes about.
    if (!ReadFile(path, content) && errno != ENOENT)
        return false; // never replace a file that could not be read
    std::optional<std::string> replaced = change(content);
    // The lock is a local object, so it is released only after the rename is done.
    return !replaced || WriteAtomically(path, *replaced, file);
}

} // namespace sys
