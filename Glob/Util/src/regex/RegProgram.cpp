#include "regex/RegProgram.h"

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

void CRegProgram::Compile(const char* pattern)
{
    CRegValidator validator;
    int flags = 0;
    if (!validator.Parse(pattern, flags)) {
        SetErrorText(validator.GetError());
        return;
    }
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
    SetHints((flags & kSpStart) != 0);
    m_compiled = true;
}

void CRegProgram::SetHints(bool startsWithRepeat)
{
    const uint8_t* first = m_bytes.get() + 1;  // the first top-level branch
    const uint8_t* after = Next(first);
    if (!after || Kind(after) != kEnd)
        return;
    const uint8_t* scan = Operand(first);
    if (Kind(scan) == kExactly)
        m_firstChar = static_cast<char>(*Operand(scan));
    else if (Kind(scan) == kBol)
        m_anchored = true;

    if (!startsWithRepeat)
        return;
    const char* longest = nullptr;
    size_t len = 0;
    for (; scan; scan = Next(scan)) {
        if (Kind(scan) != kExactly)
            continue;
        const char* lit = reinterpret_cast<const char*>(Operand(scan));
        const size_t l = std::strlen(lit);
        if (l >= len) {
            longest = lit;
            len = l;
        }
    }
    m_must = longest;
    m_mustLen = static_cast<int>(len);
}

}  // namespace regex
