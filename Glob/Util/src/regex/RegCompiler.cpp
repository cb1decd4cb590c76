/*
 * Translates a regular expression into a program of linked nodes by recursive descent. Control
 * goes from ParseExpression through ParseBranch and ParsePiece to ParseAtom, which calls
 * ParseExpression again for a parenthesis; m_parse is the read position they share. Output goes
 * only through the virtual emit and link methods, so the same walk can count bytes or write them.
 * A parse method returns the first node of its part, or null once Fail has set the error.
 */
#include "regex/RegCompiler.h"

#include <cstring>

namespace regex {

namespace {

bool IsRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

// Characters that end a literal run after the current one.
bool EndsRun(char c)
{
    return c == '\0' || c == '\n' || c == '$' || c == '(' || c == ')' || c == '.' || c == '[' ||
           c == '^' || c == '|';
}

}  // namespace

bool CRegCompilerBase::Parse(const char* pattern, int& flags)
{
    m_parse = pattern;
    m_nextParen = 1;
    return ParseExpression(false, flags) != nullptr;
}

// The top level, or the inside of a parenthesis (its '(' already skipped).
uint8_t* CRegCompilerBase::ParseExpression(bool paren, int& flags)
{
    flags = kHasWidth;
    int parno = 0;
    uint8_t* ret = nullptr;
    if (paren) {
        if (m_nextParen >= kSubExp)
            return Fail(kErrTooManyParens);
        // The number is taken before the inside is parsed, so outer groups get lower ones: in
        // "(a(b))" the outer group is 1 and the inner one 2.
        parno = m_nextParen++;
        ret = EmitNode(static_cast<uint8_t>(kOpen + parno));
    }

    int brFlags = 0;
    uint8_t* br = ParseBranch(brFlags);
    if (!br)
        return nullptr;
    if (ret)
        SetTail(ret, br);
    else
        ret = br;
    // One alternative that can be empty makes the whole expression able to be empty.
    if (!(brFlags & kHasWidth))
        flags &= ~kHasWidth;
    flags |= brFlags & kSpStart;

    while (*m_parse == '|') {
        ++m_parse;
        br = ParseBranch(brFlags);
        if (!br)
            return nullptr;
        // SetTail walks to the end of the chain, so the branches get linked in pattern order.
        SetTail(ret, br);
        if (!(brFlags & kHasWidth))
            flags &= ~kHasWidth;
        flags |= brFlags & kSpStart;
    }

    uint8_t* ender = EmitNode(static_cast<uint8_t>(paren ? kClose + parno : kEnd));
    SetTail(ret, ender);
    // The inside of each branch must lead to the ender as well. For "a|b" the branches form one
    // chain, and both literals jump straight to the end node.
    for (uint8_t* n = ret; n; n = Next(n))
        SetOperandTail(n, ender);

    if (paren) {
        if (*m_parse != ')')
            return Fail(kErrUnterminatedParen);
        ++m_parse;
    } else if (*m_parse != '\0') {
        return Fail(*m_parse == ')' ? kErrUnmatchedParen : kErrJunkOnEnd);
    }
    return ret;
}

// One alternative: a chain of pieces behind a branch node.
uint8_t* CRegCompilerBase::ParseBranch(int& flags)
{
    flags = kWorst;
    uint8_t* ret = EmitNode(kBranch);
    uint8_t* chain = nullptr;
    while (*m_parse != '\0' && *m_parse != '|' && *m_parse != ')') {
        int pieceFlags = 0;
        uint8_t* latest = ParsePiece(pieceFlags);
        if (!latest)
            return nullptr;
        // A single piece with width is enough for the whole sequence, while kSpStart is taken from
        // the first piece alone.
        flags |= pieceFlags & kHasWidth;
        if (chain)
            SetTail(chain, latest);
        else
            flags |= pieceFlags & kSpStart;
        chain = latest;
    }
    // An empty alternative, as in "a|", still needs a node as the operand of its branch.
    if (!chain)
        EmitNode(kNothing);
    return ret;
}

// An atom with an optional '*', '+' or '?'.
uint8_t* CRegCompilerBase::ParsePiece(int& flags)
{
    int atomFlags = 0;
    uint8_t* ret = ParseAtom(atomFlags);
    if (!ret)
        return nullptr;
    const char op = *m_parse;
    if (!IsRepeat(op)) {
        flags = atomFlags;
        return ret;
    }
    // Repeating something that can match the empty text could loop without advancing, so "(a*)*"
    // is refused. '?' takes its operand at most once and may have it.
    if (!(atomFlags & kHasWidth) && op != '?')
        return Fail(kErrEmptyOperand);

    if (op == '*' && (atomFlags & kSimple)) {
        // The insertion shifts the atom up and puts the operator where it stood, so ret now points
        // at the operator node.
        InsertNode(kStar, ret);
    } else if (op == '*') {
        // branch(x back->branch) branch(nothing): loop first, then exit.
        InsertNode(kBranch, ret);
        // The back node has to be appended to the operand chain first; the next call then finds it
        // as the last node and points it at the branch.
        SetOperandTail(ret, EmitNode(kBack));
        SetOperandTail(ret, ret);
        SetTail(ret, EmitNode(kBranch));
        SetTail(ret, EmitNode(kNothing));
    } else if (op == '+' && (atomFlags & kSimple)) {
        InsertNode(kPlus, ret);
    } else if (op == '+') {
        // x branch(back->x) branch(nothing).
        uint8_t* next = EmitNode(kBranch);
        SetTail(ret, next);
        // The back node is emitted directly behind next and so becomes the operand of that branch,
        // which the matcher tries before the exit.
        SetTail(EmitNode(kBack), ret);
        SetTail(next, EmitNode(kBranch));
        SetTail(ret, EmitNode(kNothing));
    } else {
        // branch(x) branch(nothing), both leading on.
        InsertNode(kBranch, ret);
        SetTail(ret, EmitNode(kBranch));
        uint8_t* next = EmitNode(kNothing);
        SetTail(ret, next);
        SetOperandTail(ret, next);
    }

    if (op == '*')
        flags = kSpStart;
    else if (op == '+')
        flags = kHasWidth | kSpStart;
    else
        flags = kWorst;

    ++m_parse;
    // A second operator, as in "a**" or "a+?", is refused.
    if (IsRepeat(*m_parse))
        return Fail(kErrNested);
    return ret;
}

uint8_t* CRegCompilerBase::ParseAtom(int& flags)
{
    flags = kWorst;
    const char c = *m_parse;
    switch (c) {
    case '^':
        ++m_parse;
        return EmitNode(kBol);
    case '$':
        ++m_parse;
        return EmitNode(kEol);
    case '.':
        ++m_parse;
        flags |= kHasWidth | kSimple;
        return EmitNode(kAny);
    case '[':
        ++m_parse;
        flags |= kHasWidth | kSimple;
        return ParseClass();
    case '(': {
        ++m_parse;
        int inner = 0;
        uint8_t* ret = ParseExpression(true, inner);
        if (!ret)
            return nullptr;
        // kSimple is not passed on, even for "(a)". A repeated group thus takes the branch form,
        // since the star and plus nodes handle one-character nodes only.
        flags |= inner & (kHasWidth | kSpStart);
        return ret;
    }
    case '\0':
    case '|':
    case ')':
        return Fail(kErrUnexpected);
    case '*':
    case '+':
    case '?':
        return Fail(kErrFollowsNothing);
    case '\\':
        if (m_parse[1] == '\0')
            return Fail(kErrTrailingBackslash);
        if (m_parse[1] == '<' || m_parse[1] == '>') {
            const uint8_t kind = m_parse[1] == '<' ? kWordStart : kWordEnd;
            m_parse += 2;
            return EmitNode(kind);
        }
        return ParseLiteralRun(flags);
    default:
        return ParseLiteralRun(flags);
    }
}

// "[...]" or "[^...]", the '[' already skipped.
uint8_t* CRegCompilerBase::ParseClass()
{
    uint8_t* ret;
    if (*m_parse == '^') {
        ret = EmitNode(kAnyBut);
        ++m_parse;
    } else {
        ret = EmitNode(kAnyOf);
    }
    // In first place these two are ordinary members: "[]a]" holds ']' and 'a'.
    if (*m_parse == ']' || *m_parse == '-')
        EmitByte(static_cast<uint8_t>(*m_parse++));
    while (*m_parse != '\0' && *m_parse != ']') {
        if (*m_parse != '-') {
            EmitByte(static_cast<uint8_t>(*m_parse++));
            continue;
        }
        ++m_parse;
        // A '-' just before the closing bracket stands for itself.
        if (*m_parse == ']' || *m_parse == '\0') {
            EmitByte('-');
            continue;
        }
        // Range ends compare as signed bytes; the start is already a member.
        const int from = static_cast<signed char>(m_parse[-2]);
        const int to = static_cast<signed char>(*m_parse);
        if (from > to)
            return Fail(kErrBadRange);
        // In "[a-d]" the 'a' was emitted as a plain character, so the loop adds b, c and d.
        for (int ch = from + 1; ch <= to; ++ch)
            EmitByte(static_cast<uint8_t>(ch));
        ++m_parse;
    }
    // The matcher searches the set as a C string, so it needs this end mark.
    EmitByte(0);
    if (*m_parse != ']')
        return Fail(kErrUnmatchedBracket);
    ++m_parse;
    return ret;
}

// A literal node of one or more characters; m_parse is at its first character
// or at the backslash that escapes it.
uint8_t* CRegCompilerBase::ParseLiteralRun(int& flags)
{
    uint8_t* ret = EmitNode(kExactly);
    const char* token = m_parse;  // where the current character's text begins
    const char* cur = (*token == '\\') ? token + 1 : token;
    int len = 0;
    for (;;) {
        const char c = *cur;
        const char la = cur[1];
        // The run is decided by the character after the current one, so the current one is emitted
        // before stopping.
        if (EndsRun(la)) {
            EmitByte(static_cast<uint8_t>(c));
            ++len;
            m_parse = cur + 1;
            break;
        }
        if (IsRepeat(la)) {
            if (len == 0) {
                EmitByte(static_cast<uint8_t>(c));
                ++len;
                m_parse = cur + 1;
            } else {
                // "abc*" yields the literal "ab"; the next atom starts at 'c' and gets the star.
                m_parse = token;  // the operator applies to c alone
            }
            break;
        }
        EmitByte(static_cast<uint8_t>(c));
        ++len;
        if (la == '\\') {
            const char after = cur[2];
            if (after == '\0' || after == '<' || after == '>') {
                m_parse = cur + 1;  // the backslash begins the next atom
                break;
            }
            // token stays on the backslash while cur moves to the escaped character. In "a\.*" the
            // run ends after 'a', and the next atom reads "\." again as an escape.
            token = cur + 1;
            cur = cur + 2;
        } else {
            token = cur + 1;
            cur = cur + 1;
        }
    }
    EmitByte(0);
    flags |= kHasWidth;
    // Only a one-character literal may stand under a star or plus node.
    if (len == 1)
        flags |= kSimple;
    return ret;
}

CRegCompiler::CRegCompiler(uint8_t* buffer, int size)
    : m_begin(buffer), m_end(buffer + size), m_pos(buffer)
{
    // The matcher verifies this byte and starts at the node behind it.
    EmitByte(kCheckByte);
}

void CRegCompiler::EmitByte(uint8_t b)
{
    if (m_pos < m_end)
        *m_pos = b;
    // The position advances even without room, which lets SetTail and InsertNode notice the
    // overflow and leave the memory alone.
    ++m_pos;
}

uint8_t* CRegCompiler::EmitNode(uint8_t kind)
{
    uint8_t* node = m_pos;
    EmitByte(kind);
    EmitByte(0);
    EmitByte(0);
    return node;
}

// The operand must be the last thing emitted, since everything from it to m_pos moves up by one
// node. Its inner links stay valid because they are distances and both ends move together.
void CRegCompiler::InsertNode(uint8_t kind, uint8_t* operand)
{
    if (m_pos + kNodeSize <= m_end && operand >= m_begin && operand <= m_pos) {
        std::memmove(operand + kNodeSize, operand, static_cast<size_t>(m_pos - operand));
        operand[0] = kind;
        SetNextOffset(operand, 0);
    }
    m_pos += kNodeSize;
}

void CRegCompiler::SetTail(uint8_t* chain, uint8_t* target)
{
    if (!chain || !target || m_pos > m_end)
        return;
    uint8_t* last = chain;
    for (uint8_t* n = Next(last); n; n = Next(last))
        last = n;
    // Distances are stored as positive numbers; the node kind tells the direction, and kBack alone
    // points backwards.
    const long off = Kind(last) == kBack ? last - target : target - last;
    SetNextOffset(last, static_cast<int16_t>(off));
}

void CRegCompiler::SetOperandTail(uint8_t* branch, uint8_t* target)
{
    // Other kinds are skipped, because a literal or a set has text as its operand and following
    // that as a node chain would read garbage.
    if (!branch || Kind(branch) != kBranch)
        return;
    SetTail(Operand(branch), target);
}

}  // namespace regex
