/*
 * Offers matching, sub-match lookup and replacement on top of a compiled program that copies of an
 * object share. A match stores the text pointer and keeps the places found as offsets from it, and
 * later lookups use these until the next match resets them. CRegExp does not copy the text, so the
 * text must outlive calls that read characters from it; CRegExpEx matches against its own copy.
 * Match and lookup calls clear the error text first, so read an error before the next call.
 */
#include "Util/Regexp.h"

#include <cstring>

#include "regex/RegMatcher.h"
#include "regex/RegProgram.h"

using namespace regex;

CRegExp::CRegExp()
{
    ResetSubMatches(0);
}

CRegExp::CRegExp(const char* pattern, int ignoreCase)
    : m_program(std::make_shared<const CRegProgram>(pattern, ignoreCase))
{
    ResetSubMatches(0);
    m_error = m_program->GetError();
}

CRegExp::CRegExp(const CRegExp& other) = default;

CRegExp& CRegExp::operator=(const CRegExp& other)
{
    if (this != &other) {
        m_text = other.m_text;
        m_error = other.m_error;
        m_program = other.m_program;
        std::memcpy(m_starts, other.m_starts, sizeof m_starts);
        std::memcpy(m_ends, other.m_ends, sizeof m_ends);
        m_subCount = other.m_subCount;
    }
    return *this;
}

CRegExp::~CRegExp() = default;

bool CRegExp::CompiledOK() const
{
    return m_program && m_program->Compiled();
}

std::string CRegExp::GetErrorString() const
{
    return m_error;
}

void CRegExp::ClearErrorString() const
{
    m_error.clear();
}

bool CRegExp::HaveProgram() const
{
    if (m_program)
        return true;
    m_error = ErrorText(kErrNullRegexp);
    return false;
}

// An offset of -1 marks an entry as not set. A match starts with a count of -1, which SubStrings()
// goes on returning if nothing is found.
void CRegExp::ResetSubMatches(int count)
{
    for (int i = 0; i < NSUBEXP; ++i) {
        m_starts[i] = -1;
        m_ends[i] = -1;
    }
    m_subCount = count;
}

bool CRegExp::Match(const char* text)
{
    return MatchText(text);
}

bool CRegExp::MatchText(const char* text)
{
    ClearErrorString();
    m_text = text;
    if (!HaveProgram())
        return false;

    ResetSubMatches(-1);
    // Plain() is null for a program that failed to compile, so that case goes on to the matcher,
    // as does a null text.
    if (const PlainForm* run = m_program->Plain(); run && text)
        return MatchRun(*run, text);
    CRegMatcher matcher(*m_program);
    const bool found = matcher.Execute(text);
    if (!matcher.GetError().empty())
        m_error = matcher.GetError();
    if (!found)
        return false;

    int count = 0;
    for (int i = 0; i <= m_program->Groups(); ++i) {
        const char* s = matcher.Start(i);
        const char* e = matcher.End(i);
        if (s && e) {
            m_starts[i] = static_cast<int>(s - text);
            m_ends[i] = static_cast<int>(e - text);
        }
    }
    // Counting stops at the first unset entry. For "(a)|(b)" on "b", entries 0 and 2 are set but 1
    // is not, so the count is 0, yet SubStart(2) still answers.
    while (count < NSUBEXP && m_starts[count] >= 0)
        ++count;
    m_subCount = count - 1;
    return true;
}

// A pattern without choices: every entry lies at its fixed offset in the run.
bool CRegExp::MatchRun(const PlainForm& run, const char* text)
{
    const char* at = FindRun(run, text);
    if (!at)
        return false;
    // For "a(b.)" on "xxabc" the run starts at 2, so entry 0 spans 2 to 5 and entry 1 spans 3 to
    // 5.
    const int start = static_cast<int>(at - text);
    m_starts[0] = start;
    m_ends[0] = start + static_cast<int>(run.Length());
    const int groups = m_program->Groups();
    for (int i = 1; i <= groups; ++i) {
        m_starts[i] = start + run.opens[i];
        m_ends[i] = start + run.closes[i];
    }
    m_subCount = groups;
    return true;
}

int CRegExp::SubStrings() const
{
    ClearErrorString();
    if (!HaveProgram())
        return -1;
    return m_subCount;
}

int CRegExp::safeIndex(unsigned int i) const
{
    if (i >= static_cast<unsigned int>(NSUBEXP) || !m_text || m_starts[i] < 0 || m_ends[i] < 0)
        return -1;
    return static_cast<int>(i);
}

int CRegExp::SubStart(unsigned int i) const
{
    ClearErrorString();
    if (!HaveProgram())
        return -1;
    const int n = safeIndex(i);
    return n < 0 ? -1 : m_starts[n];
}

int CRegExp::SubLength(unsigned int i) const
{
    ClearErrorString();
    if (!HaveProgram())
        return -1;
    const int n = safeIndex(i);
    // Both an unset entry and an empty one give 0; SubStart() tells them apart by its -1.
    return n < 0 ? 0 : m_ends[n] - m_starts[n];
}

const std::string CRegExp::operator[](unsigned int i) const
{
    ClearErrorString();
    if (!HaveProgram())
        return {};
    const int n = safeIndex(i);
    if (n < 0 || m_ends[n] <= m_starts[n])
        return {};
    const char* s = m_text + m_starts[n];
    const size_t len = static_cast<size_t>(m_ends[n] - m_starts[n]);
    // If the text has become shorter since the match, the result is cut at the NUL.
    return std::string(s, strnlen(s, len));
}

// With "a(b)c" matched on "abc", the source "[&] \1 \&" gives "[abc] b &". Only one digit is read,
// so "\12" is entry 1 followed by '2'. A backslash before any other character is copied as it is.
std::string CRegExp::GetReplaceString(const char* source) const
{
    ClearErrorString();
    if (!HaveProgram())
        return {};
    if (!source) {
        m_error = ErrorText(kErrNullSub);
        return {};
    }
    if (!m_program->Compiled() || !m_program->Bytes() || m_program->Bytes()[0] != kCheckByte) {
        m_error = ErrorText(kErrDamagedSub);
        return {};
    }

    std::string out;
    for (const char* p = source; *p; ++p) {
        int entry = -1;
        if (*p == '&') {
            entry = 0;
        } else if (*p == '\\' && p[1] >= '0' && p[1] <= '9') {
            entry = *++p - '0';
        } else if (*p == '\\' && (p[1] == '\\' || p[1] == '&')) {
            ++p;
        }
        if (entry < 0) {
            out += *p;
            continue;
        }
        const int n = safeIndex(static_cast<unsigned int>(entry));
        // An unset or empty entry adds nothing and is not an error.
        if (n < 0 || m_ends[n] <= m_starts[n])
            continue;
        const char* s = m_text + m_starts[n];
        const size_t len = static_cast<size_t>(m_ends[n] - m_starts[n]);
        if (strnlen(s, len) < len) {  // the text no longer holds the match
            m_error = ErrorText(kErrDamagedMatch);
            return {};
        }
        out.append(s, len);
    }
    return out;
}

// The base copy takes over a pointer into the other object's m_copy, which would dangle once that
// object changes or dies, so it is moved to this object's own buffer.
CRegExpEx::CRegExpEx(const CRegExpEx& other) : CRegExp(other), m_copy(other.m_copy)
{
    if (other.MatchedText() == other.m_copy.c_str())
        SetMatchedText(m_copy.c_str());
}

CRegExpEx& CRegExpEx::operator=(const CRegExpEx& other)
{
    if (this != &other) {
        CRegExp::operator=(other);
        m_copy = other.m_copy;
        if (other.MatchedText() == other.m_copy.c_str())
            SetMatchedText(m_copy.c_str());
    }
    return *this;
}

bool CRegExpEx::Match(const char* text)
{
    // The caller may free its text after the call, and null is matched as an empty text. Changing
    // m_copy can invalidate the old text pointer, which MatchText() replaces before anything else
    // can fail.
    m_copy = text ? text : "";
    return MatchText(m_copy.c_str());
}
