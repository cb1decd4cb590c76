/*
 * Turns a pattern into node bytes and derives hints that narrow a search. The constructor folds
 * case if asked, then compiles in two passes: the first checks and measures the pattern, the
 * second writes the nodes into a buffer of that size. Only then do SetHints() and SetPlain() walk
 * the finished nodes, since both follow the links between them. A hint that cannot be proved is
 * left unset, and a failed compile leaves an error text with Compiled() false.
 */
#include "regex/RegProgram.h"

#include <algorithm>
#include <cstring>

#include "regex/RegCompiler.h"

namespace regex {

const char* ErrorText(int error)
{
    switch (error) {
    case kErrNullExec: return "NULL argument to regexec";
    case kErrCorruptedRegexp: return "corrupted regexp";
    case kErrCorruption: return "regexp corruption";
    case kErrCorruptedPointers: return "corrupted pointers";
    case kErrBadRepeat: return "internal error: bad call of regrepeat";
    case kErrNullSub: return "NULL parm to regsub";
    case kErrDamagedSub: return "damaged regexp fed to regsub";
    case kErrDamagedMatch: return "damaged match string";
    case kErrNullComp: return "NULL argument to regcomp";
    case kErrTooBig: return "regexp too big";
    case kErrTooManyParens: return "too many ()";
    case kErrUnterminatedParen: return "unterminated ()";
    case kErrUnmatchedParen: return "unmatched ()";
    case kErrJunkOnEnd: return "internal error: junk on end";
    case kErrEmptyOperand: return "*+ operand could be empty";
    case kErrNested: return "nested *?+";
    case kErrBadRange: return "invalid [] range";
    case kErrUnmatchedBracket: return "unmatched []";
    case kErrUnexpected: return "internal error: \\0|) unexpected";
    case kErrFollowsNothing: return "?+* follows nothing";
    case kErrTrailingBackslash: return "trailing \\";
    case kErrNullRegexp: return "NULL regexp";
    case kErrMatchLimit: return "regexp match limit exceeded";
    default: return "Unknown error";
    }
}

// Each letter outside brackets becomes a class of its own: "a[b]1" turns into "[Aa][b]1". Letters
// inside a class stay as written, so a class still tells the cases apart.
std::string FoldCase(const char* pattern)
{
    std::string out;
    out.reserve(std::strlen(pattern) * 4 + 1);
    bool inClass = false;
    for (const char* p = pattern; *p; ++p) {
        const char c = *p;
        if (c == '[')
            inClass = true;
        else if (c == ']')
            inClass = false;
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (!inClass && (upper || lower)) {
            out += '[';
            out += upper ? c : static_cast<char>(c - 'a' + 'A');
            out += lower ? c : static_cast<char>(c - 'A' + 'a');
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

CRegProgram::CRegProgram(const char* pattern, int ignoreCase)
{
    if (!pattern) {
        SetError(kErrNullComp);
        return;
    }
    if (ignoreCase) {
        const std::string folded = FoldCase(pattern);
        Compile(folded.c_str());
    } else {
        Compile(pattern);
    }
}

// m_compiled is set last, so every early return leaves Compiled() false. Both passes must parse
// the same pattern, because the buffer has just the size the first one measured.
void CRegProgram::Compile(const char* pattern)
{
    CRegValidator validator;
    int flags = 0;
    if (!validator.Parse(pattern, flags)) {
        SetErrorText(validator.GetError());
        return;
    }
    // Links between nodes are signed 16-bit distances, which a larger program could overflow.
    if (validator.Size() >= kMaxProgramSize) {
        SetError(kErrTooBig);
        return;
    }

    m_bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(validator.Size()));
    m_size = validator.Size();
    CRegCompiler compiler(m_bytes.get(), m_size);
    if (!compiler.Parse(pattern, flags)) {
        SetErrorText(compiler.GetError());
        return;
    }
    m_groups = compiler.Groups();
    SetHints((flags & kSpStart) != 0);
    SetPlain();
    m_compiled = true;
}

namespace {

// The character, in lower case, of an any-of node whose members are one
// character or one letter in both cases (what case folding makes of a
// letter); 0 for any other node.
char FoldedMember(const uint8_t* node)
{
    if (CRegProgramAccessor::Kind(node) != kAnyOf)
        return 0;
    const char* set = reinterpret_cast<const char*>(CRegProgramAccessor::Operand(node));
    if (set[1] == '\0')
        return FoldChar(set[0]);
    if (set[2] == '\0' && set[0] != set[1] && FoldChar(set[0]) == FoldChar(set[1]))
        return FoldChar(set[0]);
    return 0;
}

// Node visits allowed when collecting the first characters.
constexpr int kFirstSetBudget = 2000;

}  // namespace

// The nodes start at offset 1, after the check byte. The first set is worked out for any number of
// alternatives; the hints after it need a single one.
void CRegProgram::SetHints(bool startsWithRepeat)
{
    int budget = kFirstSetBudget;
    m_hasFirstSet = AddFirstChars(m_bytes.get() + 1, budget);
    if (m_hasFirstSet) {
        // A set holding every byte from 1 to 255 rules nothing out, so it is dropped.
        bool all = true;
        for (int c = 1; c < 256 && all; ++c)
            all = m_firstSet[c];
        m_hasFirstSet = !all;
    }

    const uint8_t* first = m_bytes.get() + 1;  // the first top-level branch
    const uint8_t* after = Next(first);
    // The first branch links straight to the end node only when there is no second alternative.
    // With "ab|cd", a hint taken from "ab" would reject the text "cd".
    if (!after || Kind(after) != kEnd)
        return;
    const uint8_t* scan = Operand(first);
    if (Kind(scan) == kExactly)
        m_firstChar = static_cast<char>(*Operand(scan));
    else if (Kind(scan) == kBol)
        m_anchored = true;

    // Next() passes over the operands of repeats and branches, so the literals met here are ones
    // that every match needs. On equal length the later one wins. m_must points into m_bytes and
    // stays valid as long as the program.
    if (startsWithRepeat) {
        const char* longest = nullptr;
        size_t len = 0;
        for (const uint8_t* node = scan; node; node = Next(node)) {
            if (Kind(node) != kExactly)
                continue;
            const char* lit = reinterpret_cast<const char*>(Operand(node));
            const size_t l = std::strlen(lit);
            if (l >= len) {
                longest = lit;
                len = l;
            }
        }
        m_must = longest;
        m_mustLen = static_cast<int>(len);
    }
    if (!m_anchored && !m_firstChar)
        SetFoldedMust(scan);
}

// The longest run of nodes on the chain that each match one character
// ignoring case; kept only when it is longer than the literal.
void CRegProgram::SetFoldedMust(const uint8_t* scan)
{
    // The nodes [Aa] and [Bb] followed by the literal "1" give the run "ab1". If m_must is just
    // "1", the run is longer (3 against 1) and is kept.
    std::string run;
    std::string longest;
    for (;; scan = Next(scan)) {
        // A null scan counts as an end node, so a run that reaches the end of the chain is still
        // compared before the loop stops.
        const uint8_t kind = scan ? Kind(scan) : uint8_t{kEnd};
        if (kind == kExactly) {
            for (const char* p = reinterpret_cast<const char*>(Operand(scan)); *p; ++p)
                run += FoldChar(*p);
            continue;
        }
        if (const char c = scan ? FoldedMember(scan) : '\0') {
            run += c;
            continue;
        }
        if (IsOpen(kind) || IsClose(kind))
            continue;
        if (!run.empty() && run.size() >= longest.size())
            longest = run;
        run.clear();
        if (!scan)
            break;
    }
    if (longest.size() > static_cast<size_t>(m_mustLen))
        m_mustFolded = longest;
}

namespace {

// For each character, the distance from its last place in the run (before the
// last offset) to the last offset; the whole length where it has none. At most
// 255, so only the last 256 offsets count.
void SetSkips(PlainForm& plain)
{
    // In the run "abcab", 'a' skips 1 (last at offset 3), 'c' skips 2, 'b' skips 3 because its
    // place at the last offset does not count, and other characters skip 5. An empty run gets 0
    // throughout.
    const size_t n = plain.Length();
    const size_t from = n > 256 ? n - 256 : 0;
    for (int c = 0; c < 256; ++c) {
        size_t skip = std::min<size_t>(n, 255);
        // Offsets go upwards, so the last place found overwrites earlier ones and the smallest
        // distance remains. A larger one could jump over a match.
        for (size_t i = from; i + 1 < n; ++i)
            if (plain.chars[i][c])
                skip = n - 1 - i;
        plain.skip[c] = static_cast<uint8_t>(skip);
    }
}

}  // namespace

// Walks the program as one chain: nodes that match one character, sub-
// expression marks, anchors at the ends and branches without a second
// alternative. Anything else leaves the pattern to the matcher.
void CRegProgram::SetPlain()
{
    // The form is built in a local and stored only at the end node, so each early return leaves
    // Plain() null. For "^a(b.)$" it holds three sets, both anchors, opens[1] = 1 and closes[1] =
    // 3.
    PlainForm plain;
    for (const uint8_t* node = m_bytes.get() + 1; node;) {
        const uint8_t kind = Kind(node);
        const uint8_t* next = Next(node);
        const char* op = reinterpret_cast<const char*>(Operand(node));
        const int offset = static_cast<int>(plain.Length());
        std::bitset<256> set;
        switch (kind) {
        case kEnd:
            SetSkips(plain);
            m_plain = std::move(plain);
            return;
        case kBol:
            if (offset > 0)
                return;
            plain.atStart = true;
            break;
        case kEol:
            plain.atEnd = true;
            break;
        case kExactly:
            if (plain.atEnd)
                return;
            for (const char* p = op; *p; ++p) {
                set.reset();
                set[static_cast<unsigned char>(*p)] = true;
                plain.chars.push_back(set);
            }
            break;
        case kAny:
        case kAnyOf:
        case kAnyBut:
            if (plain.atEnd)
                return;
            // Any-of adds its members to an empty set; any-but takes its members out of a full
            // one. The any node has no operand string, so the loop must not read op for it.
            if (kind != kAnyOf)
                set.set();
            for (const char* p = op; kind != kAny && *p; ++p)
                set[static_cast<unsigned char>(*p)] = kind == kAnyOf;
            // NUL ends the text, so no offset of a run may accept it.
            set[0] = false;
            plain.chars.push_back(set);
            break;
        case kNothing:
            break;
        case kBranch:
            // A lone branch is no choice, so the walk goes down into its nodes, whose chain leads
            // on to what follows.
            if (next && Kind(next) == kBranch)
                return;
            next = Operand(node);
            break;
        default:
            if (IsOpen(kind))
                plain.opens[kind - kOpen] = offset;
            else if (IsClose(kind))
                plain.closes[kind - kClose] = offset;
            else
                return;
            break;
        }
        node = next;
    }
}

// Adds the characters that every match from `scan` on must begin with;
// false when a match can end, or the set cannot be told, before one is
// taken.
bool CRegProgram::AddFirstChars(const uint8_t* scan, int& budget)
{
    // On a false return m_firstSet may be partly filled, so it counts only while m_hasFirstSet is
    // true. Recursive calls for alternatives share the budget, which bounds the work on nested
    // groups.
    for (; scan; scan = Next(scan)) {
        if (--budget < 0)
            return false;
        const uint8_t kind = Kind(scan);
        const char* op = reinterpret_cast<const char*>(Operand(scan));
        switch (kind) {
        case kExactly:
            m_firstSet[static_cast<unsigned char>(op[0])] = true;
            return true;
        case kAnyOf:
            for (const char* p = op; *p; ++p)
                m_firstSet[static_cast<unsigned char>(*p)] = true;
            return true;
        case kAnyBut:
            for (int c = 1; c < 256; ++c)
                if (!std::strchr(op, c))
                    m_firstSet[c] = true;
            return true;
        case kAny:
            for (int c = 1; c < 256; ++c)
                m_firstSet[c] = true;
            return true;
        case kStar:
        case kPlus: {
            // A budget of 1 keeps the walk on the repeated node itself. "a+b" gives only 'a';
            // "a*b" gives 'a' and 'b', because a star may take nothing; "a*" alone reaches the end
            // node and returns false.
            int one = 1;
            if (!AddFirstChars(Operand(scan), one))
                return false;
            if (kind == kPlus)
                return true;
            break;  // or none of them: what follows
        }
        case kBranch:
            // Every alternative must yield its characters; one that can match without taking any
            // makes the whole set unusable.
            for (const uint8_t* b = scan; b && Kind(b) == kBranch; b = Next(b))
                if (!AddFirstChars(Operand(b), budget))
                    return false;
            return true;
        case kBol:
        case kEol:
        case kWordStart:
        case kWordEnd:
        case kNothing:
            break;
        default:
            if (!IsOpen(kind) && !IsClose(kind))
                return false;  // the end, a loop or a stranger
            break;
        }
    }
    return false;
}

}  // namespace regex
