#pragma once
// Compiled regular expressions over NUL-ended byte strings.
//
// Syntax: literals, '.', classes "[...]" and "[^...]" with ranges, '*', '+',
// '?', '|', "(...)" (up to 19 sub-expressions), '^' and '$' (start and end of
// the whole text), "\<" and "\>" (word start and end); a backslash before any
// other character stands for that character. No multi-line mode, no locale.
//
// The compiled program is immutable and shared between copies (the share is
// thread-safe); the results of the last match belong to each object, so copies
// of one expression may be matched in different threads at the same time.
// One object belongs to one thread at a time.
//
// Matching is bounded: a match that needs more than a fixed number of steps
// or backtracking points fails, and GetErrorString then gives
// "regexp match limit exceeded".
#include <memory>
#include <string>

namespace regex {
class CRegProgram;
struct PlainForm;
}

class CRegExp {
public:
    // Number of sub-match entries: entry 0 is the whole match, 1..19 the
    // sub-expressions.
    static constexpr int NSUBEXP = 20;

    CRegExp();
    // Compiles the pattern; a nonzero `ignoreCase` folds the case of letters
    // outside classes. The object exists whether or not the compile worked.
    explicit CRegExp(const char* pattern, int ignoreCase = 0);
    CRegExp(const CRegExp& other);
    CRegExp& operator=(const CRegExp& other);
    ~CRegExp();

    bool CompiledOK() const;
    std::string GetErrorString() const;

    // True when the pattern occurs in `text`. The sub-match operations then
    // refer to `text`, which must stay unchanged while they are used.
    bool Match(const char* text);

    // Sub-expressions of the last match: -1 after a failed match, 0 before
    // the first one.
    int SubStrings() const;
    // Offset of entry `i` from the start of the matched text; -1 for an entry
    // that is not set or an index of NSUBEXP or more.
    int SubStart(unsigned int i) const;
    // Length of entry `i`; 0 for an entry that is not set or an index of
    // NSUBEXP or more.
    int SubLength(unsigned int i) const;
    // The characters of entry `i` (empty when not set or out of range).
    const std::string operator[](unsigned int i) const;

    // Builds a text from `source`: '&' is the whole match, "\d" entry d,
    // "\\" and "\&" the second character.
    std::string GetReplaceString(const char* source) const;

protected:
    // Matching against a text whose ownership the caller (CRegExpEx) keeps.
    bool MatchText(const char* text);
    // Re-points the matched text after the owner moved its copy.
    void SetMatchedText(const char* text) { m_text = text; }
    const char* MatchedText() const { return m_text; }

private:
    void ClearErrorString() const;
    bool HaveProgram() const;
    // Index of a set entry, or -1 for an unset or out-of-range one.
    int safeIndex(unsigned int i) const;
    void ResetSubMatches(int count);
    bool MatchRun(const regex::PlainForm& run, const char* text);

    const char* m_text = nullptr;  // text of the last Match, not owned
    mutable std::string m_error;
    std::shared_ptr<const regex::CRegProgram> m_program;
    int m_starts[NSUBEXP];  // offsets from m_text, -1 = not set
    int m_ends[NSUBEXP];
    int m_subCount = 0;
};

// A regular expression that keeps its own copy of the text of the last match,
// so its sub-matches stay valid after the caller's text is gone.
class CRegExpEx : public CRegExp {
public:
    CRegExpEx() = default;
    explicit CRegExpEx(const char* pattern, int ignoreCase = 0) : CRegExp(pattern, ignoreCase) {}
    CRegExpEx(const CRegExpEx& other);
    CRegExpEx& operator=(const CRegExpEx& other);
    ~CRegExpEx() = default;

    // Matches a copy of `text`; a null text counts as the empty text.
    bool Match(const char* text);

private:
    std::string m_copy;
};
