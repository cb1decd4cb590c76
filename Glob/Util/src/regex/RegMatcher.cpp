/*
 * Matches a text against a compiled program by backtracking, with its own stack of choice points
 * in place of recursion. Execute first rules out texts by cheap tests, then calls Try at the
 * possible start positions. Run follows the nodes and pushes frames; on a mismatch Backtrack
 * returns it to the latest frame that has something left to try. m_aborted tells a search that was
 * broken off from a plain mismatch, so the callers give up instead of moving on. FindRun is a
 * separate path for plain forms and uses neither program nor stack.
 */
#include "regex/RegMatcher.h"

#include <cstring>

namespace regex {

namespace {
// The choice-point stack of the thread's last match, kept for the next one
// so that a match does not allocate.
thread_local std::vector<CRegMatcher::Frame> t_spareStack;
}  // namespace

CRegMatcher::CRegMatcher(const CRegProgram& program) : m_program(program) {}

CRegMatcher::~CRegMatcher()
{
    if (m_stack.capacity() == 0)
        return;
    // The larger buffer is kept for the thread, but only up to kKeptDepth, so one very deep match
    // does not hold its memory for good.
    if (m_stack.capacity() > t_spareStack.capacity() && m_stack.capacity() <= kKeptDepth) {
        // Cleared before the swap, because Push takes the spare over as an empty stack.
        m_stack.clear();
        m_stack.swap(t_spareStack);
    }
}

bool CRegMatcher::Execute(const char* text)
{
    if (!text)
        return Fail(kErrNullExec);
    if (!m_program.Compiled() || !m_program.Bytes() || m_program.Bytes()[0] != kCheckByte)
        return Fail(kErrCorruptedRegexp);
    if (m_program.MustContain() && !std::strstr(text, m_program.MustContain()))
        return false;
    if (!m_program.MustContainFolded().empty() && !ContainsFolded(text, m_program.MustContainFolded()))
        return false;

    m_bol = text;
    // The step count covers all start positions of one call together, not a single attempt.
    m_steps = 0;
    m_aborted = false;
    // An anchored pattern can only match at the start of the text, so one attempt decides.
    if (m_program.Anchored())
        return (!m_program.HasFirstSet() || m_program.InFirstSet(*text)) && Try(text);
    // With a known first character, strchr jumps from one candidate to the next.
    if (const char first = m_program.FirstChar()) {
        for (const char* p = std::strchr(text, first); p; p = std::strchr(p + 1, first)) {
            if (Try(p))
                return true;
            if (m_aborted)
                return false;
        }
        return false;
    }
    if (m_program.HasFirstSet()) {
        // The end of the text is no candidate here, since a match has to begin with a character
        // from the set.
        for (const char* p = text; *p; ++p) {
            if (!m_program.InFirstSet(*p))
                continue;
            if (Try(p))
                return true;
            if (m_aborted)
                return false;
        }
        return false;
    }
    // The position of the NUL is tried as well, because patterns such as "a*" or "$" can match the
    // empty text there.
    for (const char* p = text;; ++p) {
        if (Try(p))
            return true;
        if (m_aborted || *p == '\0')
            return false;
    }
}

namespace {

// Whether the run stands at `p` (never reads past the NUL).
bool RunAt(const PlainForm& run, const char* p)
{
    const size_t n = run.Length();
    for (size_t i = 0; i < n; ++i)
        if (!run.Allows(i, p[i]))
            return false;
    return true;
}

}  // namespace

// Windows of the run's length from left to right; the character at the
// window's last offset tells how far the next window can be.
const char* FindRun(const PlainForm& run, const char* text)
{
    const size_t n = run.Length();
    // text[n] is read only after RunAt has matched n characters, so it is at most the NUL.
    if (run.atStart)
        return RunAt(run, text) && (!run.atEnd || text[n] == '\0') ? text : nullptr;
    const size_t len = std::strlen(text);
    if (len < n)
        return nullptr;
    // The last window that still fits: 10 characters and a run of 3 give offset 7.
    const char* last = text + (len - n);
    if (run.atEnd)
        return RunAt(run, last) ? last : nullptr;
    if (n == 0)
        return text;
    for (const char* p = text; p <= last;) {
        const char c = p[n - 1];
        if (run.Allows(n - 1, c) && RunAt(run, p))
            return p;
        // The step must be at least 1, or the loop would stand still, and never so large that it
        // jumps over a possible match.
        p += run.skip[static_cast<unsigned char>(c)];
    }
    return nullptr;
}

// Whether `text` holds `lower` (a literal in lower case), ignoring case.
bool CRegMatcher::ContainsFolded(const char* text, const std::string& lower)
{
    const size_t n = lower.size();
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] != '\0' && FoldChar(p[i]) == lower[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// One attempt at `at`.
bool CRegMatcher::Try(const char* at)
{
    // Marks of an earlier start position must not survive into this attempt.
    for (int i = 0; i <= m_program.Groups(); ++i) {
        m_starts[i] = nullptr;
        m_ends[i] = nullptr;
    }
    m_stack.clear();
    m_input = at;
    // The first byte is the check byte; the nodes begin behind it.
    if (!Run(m_program.Bytes() + 1))
        return false;
    m_starts[0] = at;
    m_ends[0] = m_input;
    return true;
}

// Follows the program from scan until the end node or until no choice point is left. On success
// m_input stands behind the match, where Try reads the end of entry 0.
bool CRegMatcher::Run(const uint8_t* scan)
{
    for (;;) {
        if (!CountStep())
            return false;
        if (!scan)
            return Abort(kErrCorruptedPointers);
        const uint8_t kind = Kind(scan);
        const uint8_t* next = Next(scan);
        bool ok = true;
        switch (kind) {
        case kEnd:
            RecordMarks();
            return true;
        case kBol:
            ok = m_input == m_bol;
            break;
        case kEol:
            ok = *m_input == '\0';
            break;
        case kWordStart:
            // The start of the text is tested first, so m_input[-1] is never read before it.
            ok = IsWordChar(*m_input) && (m_input == m_bol || !IsWordChar(m_input[-1]));
            break;
        case kWordEnd:
            ok = !IsWordChar(*m_input);
            break;
        case kAny:
            ok = *m_input != '\0';
            if (ok)
                ++m_input;
            break;
        case kExactly: {
            const char* lit = reinterpret_cast<const char*>(Operand(scan));
            const size_t len = std::strlen(lit);
            // Comparing the first character spares the call for most mismatches, and strncmp stops
            // at the end of a shorter text.
            ok = *lit == *m_input && std::strncmp(lit, m_input, len) == 0;
            if (ok)
                m_input += len;
            break;
        }
        case kAnyOf:
        case kAnyBut: {
            const char* set = reinterpret_cast<const char*>(Operand(scan));
            // strchr would find the set's own NUL at the end of the text, so that case is excluded
            // first.
            ok = *m_input != '\0' && (std::strchr(set, *m_input) != nullptr) == (kind == kAnyOf);
            if (ok)
                ++m_input;
            break;
        }
        case kNothing:
        case kBack:
            break;
        case kBranch:
            // A choice point is needed only if another alternative follows. For "a|b" on "b" the
            // frame holds the second branch and the input position; 'a' fails, and Backtrack
            // resumes with 'b'.
            if (next && Kind(next) == kBranch && !Push({kAlt, 0, 0, 0, next, m_input}))
                return false;
            next = Operand(scan);
            break;
        case kStar:
        case kPlus:
            // A false result is either a mismatch, which goes on to Backtrack, or an abort, which
            // must end the run.
            ok = StartRepeat(scan);
            if (m_aborted)
                return false;
            break;
        default:
            if (IsOpen(kind)) {
                // The position goes on the stack, not into m_starts, so backtracking past this
                // node drops it without any undo step.
                if (!Push({kMarkOpen, static_cast<uint8_t>(kind - kOpen), 0, 0, scan, m_input}))
                    return false;
            } else if (IsClose(kind)) {
                if (!Push({kMarkClose, static_cast<uint8_t>(kind - kClose), 0, 0, scan, m_input}))
                    return false;
            } else {
                return Abort(kErrCorruption);
            }
            break;
        }
        if (ok) {
            scan = next;
        } else if (!Backtrack(scan)) {
            return false;
        }
    }
}

// Resumes at the latest choice point; false when none is left.
bool CRegMatcher::Backtrack(const uint8_t*& scan)
{
    while (!m_stack.empty()) {
        if (!CountStep())
            return false;
        Frame& f = m_stack.back();
        switch (f.type) {
        case kMarkOpen:
        case kMarkClose:
            m_stack.pop_back();
            break;
        case kAlt: {
            const uint8_t* branch = f.node;
            m_input = f.pos;
            const uint8_t* after = Next(branch);
            // The frame is moved on to the next alternative in place, so one frame serves a whole
            // chain of branches.
            if (after && Kind(after) == kBranch)
                f.node = after;
            else
                m_stack.pop_back();  // the last alternative needs no choice point
            scan = Operand(branch);
            return true;
        }
        case kRepeat: {
            const char nextCh = NextLiteralChar(f.node);
            // Gives back one character, or more where the literal that follows could not match.
            // For "a*.b" on "aaab" the star first takes 3; '.' then eats the 'b' and the match
            // fails, so it resumes with 2.
            int k = f.count - 1;
            while (k >= f.min && nextCh != '\0' && f.pos[k] != nextCh)
                --k;
            if (k < f.min) {
                m_stack.pop_back();
                break;
            }
            // The frame stays on the stack with the smaller count, ready for still shorter runs.
            f.count = k;
            m_input = f.pos + k;
            scan = Next(f.node);
            return true;
        }
        }
    }
    return false;
}

// Star or plus: takes the longest run the operand allows (greedy) and leaves
// a choice point for the shorter ones.
bool CRegMatcher::StartRepeat(const uint8_t* node)
{
    const int min = Kind(node) == kStar ? 0 : 1;
    const char* base = m_input;
    int k = Repeat(Operand(node));
    if (k < 0)
        return false;
    const char nextCh = NextLiteralChar(node);
    // Drops lengths after which the next literal cannot follow. For "a*ab" on "aaab" the run is 3,
    // but 'b' stands there, so it starts at 2, where "ab" fits.
    while (k >= min && nextCh != '\0' && base[k] != nextCh)
        --k;
    if (k < min)
        return false;
    if (!Push({kRepeat, 0, min, k, node, base}))
        return false;
    m_input = base + k;
    return true;
}

// How many characters from the input position the one-character node
// matches in a row; -1 (and the match ends) for any other node.
int CRegMatcher::Repeat(const uint8_t* node)
{
    const char* p = m_input;
    const char* op = reinterpret_cast<const char*>(Operand(node));
    switch (Kind(node)) {
    case kAny:
        // '.' accepts line breaks too, so its run is the rest of the text.
        p += std::strlen(p);
        break;
    case kExactly:
        while (*p != '\0' && *p == *op)
            ++p;
        break;
    case kAnyOf:
        while (*p != '\0' && std::strchr(op, *p))
            ++p;
        break;
    case kAnyBut:
        while (*p != '\0' && !std::strchr(op, *p))
            ++p;
        break;
    default:
        Abort(kErrBadRepeat);
        return -1;
    }
    const long n = p - m_input;
    m_steps += n;  // counting costs time too
    if (n > 0x7fffffffL) {
        Abort(kErrMatchLimit);
        return -1;
    }
    return static_cast<int>(n);
}

// NUL means that no literal follows directly, in which case the callers try every length.
char CRegMatcher::NextLiteralChar(const uint8_t* node) const
{
    const uint8_t* next = Next(node);
    return (next && Kind(next) == kExactly) ? static_cast<char>(*Operand(next)) : '\0';
}

bool CRegMatcher::Push(const Frame& f)
{
    if (m_stack.size() >= kMaxMatchDepth)
        return Abort(kErrMatchLimit);
    // The swap leaves the thread without a spare, so a second matcher alive at the same time
    // allocates its own stack.
    if (m_stack.capacity() == 0)
        m_stack.swap(t_spareStack);  // the first choice point of this match
    m_stack.push_back(f);
    return true;
}

bool CRegMatcher::CountStep()
{
    if (++m_steps > kMaxMatchSteps)
        return Abort(kErrMatchLimit);
    return true;
}

// On success the choice points left on the stack are the successful path;
// the latest pass through an open or close node gives the entry.
void CRegMatcher::RecordMarks()
{
    // Going from the top down, the first frame found for a group wins. For "(a|b)*" on "ab" group
    // 1 was entered at 0 and at 1; the entry kept is 1 to 2, the "b".
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if (it->type == kMarkOpen && !m_starts[it->n])
            m_starts[it->n] = it->pos;
        else if (it->type == kMarkClose && !m_ends[it->n])
            m_ends[it->n] = it->pos;
    }
}

}  // namespace regex
