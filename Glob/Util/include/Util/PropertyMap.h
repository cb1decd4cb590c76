#pragma once
// Configuration strings such as 'PortID = "COM1:", Baudrate = 9600' as a map
// from upper-case keys to values, the backslash quoting helpers that go with
// them, and high-resolution tick counters.
//
// Syntax: entries are separated by commas; a backslash escapes the character
// after it (so "\," is a comma inside a value and "\\" a backslash). Each
// entry is KEY = value: the key begins with an ASCII letter and ends before
// the first "=" (trailing blanks dropped), the value is trimmed, loses one
// pair of enclosing double quotes, and then has its escapes resolved.
// Entries beginning with ";" are comments.
#include <cstdint>
#include <map>
#include <string>

// Result codes.
constexpr unsigned long PM_ERR_ARGUMENT = 2;         // null/empty argument, illegal entry in Add
constexpr unsigned long PM_ERR_PROFILE_ENTRY = 0x108; // not a key = value entry
constexpr unsigned long PM_ERR_FILE_OPEN = 0x10A;     // file cannot be opened

class CPropertyMap {
public:
    CPropertyMap() = default;
    virtual ~CPropertyMap() = default;

    // Empties the map; stores `s` without leading white space under the empty
    // key "" and adds its entries (see Add).
    unsigned long Init(const char* s);
    // Adds the entries of `s`; a key given again keeps the later value. 0 (also
    // for null), or PM_ERR_ARGUMENT at the first illegal entry, which is
    // logged: the entries before it stay, those after it are not read.
    unsigned long Add(const char* s);
    // The value of `key` (any case); empty when missing.
    std::string operator[](const char* key) const;
    bool Lookup(const char* key, std::string& value) const;

    // The value of `key` as a whole unsigned decimal number up to 0xFFFFFFFF
    // ("+" allowed, no "-", nothing behind it), else `dflt`. A null or empty
    // `key` gives PM_ERR_ARGUMENT and leaves `out`; otherwise 0.
    unsigned long ParseDWORD(const char* key, uint32_t& out, uint32_t dflt) const;
    // The same for a whole signed int in C notation: "0x" hexadecimal, a
    // leading 0 octal, else decimal, with an optional sign.
    unsigned long ParseInt(const char* key, int& out, int dflt) const;

    // Adds the KEY=value lines of `section` (any case; null: every line of
    // the file) of an INI file. Bad lines and comments are passed over; "\t"
    // in a value becomes a tab. 0, or PM_ERR_FILE_OPEN when the file cannot be
    // read. A null file or an empty section adds nothing and gives 0.
    unsigned long ReadIniFile(const char* file, const char* section);

    size_t GetCount() const { return m_map.size(); }
    void RemoveAll() { m_map.clear(); }
    const std::map<std::string, std::string>& Entries() const { return m_map; }

private:
    // Adds one entry (leading white space already dropped); false when illegal.
    bool AddEntry(const std::string& entry);

    std::map<std::string, std::string> m_map;
};

// `text` with a backslash before every character that occurs in `chars` and
// before every backslash.
std::string QuoteString(const std::string& text, const std::string& chars);
// Undoes QuoteString: a backslash and the character after it become that
// character. With non-null `chars` only escapes of those characters and of
// backslashes are resolved. A backslash at the very end stays.
std::string DequoteString(const std::string& text, const char* chars);
// Splits one entry: leading white space is dropped; ";..." is a comment (empty
// key and value); else it must begin with an ASCII letter and hold "=". The key
// is upper-cased without trailing white space, the value trimmed and without
// one pair of enclosing double quotes. 0, or PM_ERR_PROFILE_ENTRY.
unsigned long ParseProfileEntry(const char* line, std::string& key, std::string& value);

// Milliseconds of a monotonic clock, wrapping at 32 bits.
uint32_t GetHighResTickCount();
// Microseconds of a monotonic clock.
int64_t GetUSecTickCount();

// Measures the time from construction; the destructor writes the elapsed
// microseconds into the target (a 32-bit target gets 0xFFFFFFFF when the
// time does not fit).
class CHiResStopWatch {
public:
    explicit CHiResStopWatch(int64_t* elapsed);
    explicit CHiResStopWatch(uint32_t* elapsed);
    ~CHiResStopWatch();
    CHiResStopWatch(const CHiResStopWatch&) = delete;
    CHiResStopWatch& operator=(const CHiResStopWatch&) = delete;

    int64_t TimeElapsedInUSec() const;

private:
    int64_t* m_elapsed64 = nullptr;
    uint32_t* m_elapsed32 = nullptr;
    int64_t m_start;
};
