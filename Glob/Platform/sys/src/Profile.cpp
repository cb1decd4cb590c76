#include "platform/sys/Profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Unquote(std::string v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

struct Line {
    std::string text; // without its line end
    bool isSection = false;
    std::string name; // section name or key, trimmed
    std::string value;
    bool hasKey = false;
};

std::vector<Line> SplitLines(const std::string& content, bool& crlf)
{
    std::vector<Line> lines;
    crlf = content.find("\r\n") != std::string::npos;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        std::string raw = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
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
        lines.push_back(std::move(l));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return lines;
}

// Index of the first line of `section`, or -1.
long FindSection(const std::vector<Line>& lines, const std::string& section)
{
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

bool WriteAtomically(const std::string& path, const std::string& content)
{
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    struct stat st{};
    mode_t mode = 0644;
    if (stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    fchmod(fd, mode);
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) == 0)
        return true;
    unlink(name.data());
    return false;
}

} // namespace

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
    bool crlf = false;
    std::vector<Line> lines = SplitLines(content, crlf);
    long s = FindSection(lines, Trim(section));
    if (s < 0)
        return std::nullopt;
    const std::string k = Trim(key);
    for (size_t i = s + 1, e = SectionEnd(lines, s); i < e; ++i)
        if (lines[i].hasKey && EqualNoCase(lines[i].name, k))
            return Unquote(lines[i].value);
    return std::nullopt;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& path)
{
    return ReadProfileValue(section, key, path).value_or(def);
}

long long GetPrivateProfileInt(const std::string& section, const std::string& key, long long def,
                               const std::string& path)
{
    auto v = ReadProfileValue(section, key, path);
    if (!v)
        return def;
    return std::strtoll(v->c_str(), nullptr, 10);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& path)
{
    if (!section)
        return false;
    std::string content;
    bool existed = ReadFile(path, content);
    bool crlf = true;
    std::vector<Line> lines;
    if (existed && !content.empty())
        lines = SplitLines(content, crlf);
    const std::string sec = Trim(section);
    long s = FindSection(lines, sec);

    if (!key) { // remove the section
        if (s >= 0)
            lines.erase(lines.begin() + s, lines.begin() + static_cast<long>(SectionEnd(lines, s)));
    } else {
        const std::string k = Trim(key);
        if (s < 0 && value) {
            Line head;
            head.text = "[" + sec + "]";
            head.isSection = true;
            lines.push_back(head);
            s = static_cast<long>(lines.size() - 1);
        }
        if (s >= 0) {
            size_t e = SectionEnd(lines, s);
            size_t found = e;
            for (size_t i = s + 1; i < e; ++i)
                if (lines[i].hasKey && EqualNoCase(lines[i].name, k)) {
                    found = i;
                    break;
                }
            if (!value) {
                if (found < e)
                    lines.erase(lines.begin() + static_cast<long>(found));
            } else {
                Line l;
                l.text = k + "=" + value;
                if (found < e) {
                    lines[found] = l;
                } else {
                    // after the last non-blank line of the section
                    size_t at = e;
                    while (at > static_cast<size_t>(s) + 1 && Trim(lines[at - 1].text).empty())
                        --at;
                    lines.insert(lines.begin() + static_cast<long>(at), l);
                }
            }
        }
    }
    std::string out;
    const char* nl = crlf ? "\r\n" : "\n";
    for (const Line& l : lines)
        out += l.text + nl;
    return WriteAtomically(path, out);
}

} // namespace sys
