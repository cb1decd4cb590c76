#pragma once
// Compiled form of a regular expression.
//
// Byte 0 is the check byte; then come nodes: kind (1 byte), the distance to
// the next node of the chain (2 bytes, signed, native order; 0 = none; counted
// backwards for a back node) and an operand (a NUL-ended string for literal,
// any-of and any-but; the repeated node for star and plus; the first node of
// the alternative for a branch).
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace regex {

constexpr uint8_t kCheckByte = 156;
constexpr int kNodeSize = 3;
constexpr int kMaxProgramSize = 32767;
constexpr int kSubExp = 20;

enum NodeKind : uint8_t {
    kEnd = 0,
    kBol = 1,
    kEol = 2,
    kAny = 3,
    kAnyOf = 4,
    kAnyBut = 5,
    kBranch = 6,
    kBack = 7,
    kExactly = 8,
    kNothing = 9,
    kStar = 10,
    kPlus = 11,
    kWordStart = 12,
    kWordEnd = 13,
    kOpen = 20,   // kOpen + n, n = 1..19
    kClose = 40,  // kClose + n
};

inline bool IsOpen(uint8_t k) { return k > kOpen && k < kOpen + kSubExp; }
inline bool IsClose(uint8_t k) { return k > kClose && k < kClose + kSubExp; }

// The letter in lower case; any other character as it is.
inline char FoldChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

enum RegError {
    kErrNullExec = 1,
    kErrCorruptedRegexp = 2,
    kErrCorruption = 3,
    kErrCorruptedPointers = 4,
    kErrBadRepeat = 5,
    kErrNullSub = 7,
    kErrDamagedSub = 8,
    kErrDamagedMatch = 9,
    kErrNullComp = 10,
    kErrTooBig = 11,
    kErrTooManyParens = 12,
    kErrUnterminatedParen = 13,
    kErrUnmatchedParen = 14,
    kErrJunkOnEnd = 15,
    kErrEmptyOperand = 16,
    kErrNested = 17,
    kErrBadRange = 18,
    kErrUnmatchedBracket = 19,
    kErrUnexpected = 20,
    kErrFollowsNothing = 21,
    kErrTrailingBackslash = 22,
    kErrNullRegexp = 24,
    kErrMatchLimit = 25,
};

// Text of an error number ("Unknown error" for one outside the table).
const char* ErrorText(int error);

// Holds an error text set from an error number.
class CRegErrorHandler {
public:
    void SetError(int error) { m_error = ErrorText(error); }
    void ClearError() { m_error.clear(); }
    void SetErrorText(const std::string& text) { m_error = text; }
    const std::string& GetError() const { return m_error; }

private:
    std::string m_error;
};

// Reads the nodes of a program.
class CRegProgramAccessor : public CRegErrorHandler {
public:
    static uint8_t Kind(const uint8_t* node) { return node[0]; }
    static const uint8_t* Operand(const uint8_t* node) { return node + kNodeSize; }
    static uint8_t* Operand(uint8_t* node) { return node + kNodeSize; }
    static int16_t NextOffset(const uint8_t* node)
    {
        int16_t off;
        std::memcpy(&off, node + 1, sizeof off);
        return off;
    }
    static void SetNextOffset(uint8_t* node, int16_t off) { std::memcpy(node + 1, &off, sizeof off); }
    // The next node of the chain, or null.
    static const uint8_t* Next(const uint8_t* node)
    {
        const int16_t off = NextOffset(node);
        if (off == 0)
            return nullptr;
        return Kind(node) == kBack ? node - off : node + off;
    }
    static uint8_t* Next(uint8_t* node)
    {
        return const_cast<uint8_t*>(Next(static_cast<const uint8_t*>(node)));
    }
};

// A pattern whose only match at a position is a run of a fixed length, each
// offset of it allowing a set of characters, maybe tied to the start or the
// end of the text. Its sub-expressions lie at fixed offsets in the run.
struct PlainForm {
    std::vector<std::bitset<256>> chars;  // never the NUL
    // How far a search may move on when the character at the last offset of
    // the run is c (the run cannot begin in between).
    uint8_t skip[256] = {};
    bool atStart = false;
    bool atEnd = false;
    int opens[kSubExp] = {};  // offset of each sub-expression's start
    int closes[kSubExp] = {};

    size_t Length() const { return chars.size(); }
    bool Allows(size_t offset, char c) const { return chars[offset][static_cast<unsigned char>(c)]; }
};

// One compiled pattern. Immutable once built; shared by copies of a CRegExp.
class CRegProgram : public CRegProgramAccessor {
public:
    // Compiles `pattern`; with `ignoreCase` nonzero the case of letters
    // outside classes is folded first.
    CRegProgram(const char* pattern, int ignoreCase);

    bool Compiled() const { return m_compiled; }
    int Size() const { return m_size; }
    const uint8_t* Bytes() const { return m_bytes.get(); }
    char FirstChar() const { return m_firstChar; }
    bool Anchored() const { return m_anchored; }
    const char* MustContain() const { return m_must; }
    int MustLength() const { return m_mustLen; }
    // Bytes a match can begin with; false when any byte (or none) can.
    bool HasFirstSet() const { return m_hasFirstSet; }
    bool InFirstSet(char c) const { return m_firstSet[static_cast<unsigned char>(c)]; }
    // A literal (in lower case) that every match contains, ignoring case;
    // empty when there is none or MustContain() serves.
    const std::string& MustContainFolded() const { return m_mustFolded; }
    // The highest sub-expression number in the program.
    int Groups() const { return m_groups; }
    // The fixed run the pattern matches, or null when it has choices.
    const PlainForm* Plain() const { return m_plain ? &*m_plain : nullptr; }

private:
    void Compile(const char* pattern);
    void SetHints(bool startsWithRepeat);
    void SetFoldedMust(const uint8_t* scan);
    bool AddFirstChars(const uint8_t* scan, int& budget);
    void SetPlain();

    int m_size = 0;
    char m_firstChar = 0;
    bool m_anchored = false;
    const char* m_must = nullptr;
    int m_mustLen = 0;
    bool m_hasFirstSet = false;
    bool m_firstSet[256] = {};
    std::string m_mustFolded;
    int m_groups = 0;
    std::optional<PlainForm> m_plain;
    std::unique_ptr<uint8_t[]> m_bytes;
    bool m_compiled = false;
};

// Rewrites a pattern so that letters outside classes match both cases.
std::string FoldCase(const char* pattern);

}  // namespace regex
