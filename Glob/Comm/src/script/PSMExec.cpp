// Running a port script on the port's worker thread.
#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/PortStateMachine.h"
#include "ScriptText.h"
#include "Util/Log.h"
#include "Util/Regexp.h"
#include "Util/TimeEx.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <utility>

using namespace comm;
using psm::Trim;
using psm::Upper;

namespace {

// Runs a port script: it sends text, reads the answers and moves from state to state until no next
// state is named. CPortStateMachine::Exec stores the caller's macros, then calls CPSMState::Exec,
// which runs the commands or the read loop and hands back the next state's name. The macro map is
// the shared memory: options, branch targets and the exit code pass through it. A CPSMRun collects
// stop requests and the deadline; it must be checked after a step, as an interrupted one may still
// return 0. CRoundRobinBuffer separately keeps the latest bytes for text searches.
constexpr uint32_t kDrainSize = 4096;

// Expands the whole text with the macro values of this moment, so a value set by an earlier
// command or match is seen here.
std::string Final(const std::string& text, const CMacroMap& macros, bool escape = false)
{
    std::string out;
    EvalPrgValue(text, nullptr, out, '\0', PrgValueForm::Final, &macros, escape);
    return out;
}

// Length of the pause markers "^:..." at the front of `text`, and their sum
// in ms (10 to the power of the colons, saturating).
size_t TakePauses(const std::string& text, uint64_t& ms)
{
    size_t i = 0;
    // A '^' without a colon behind it is ordinary text and ends the scan. "^::^:x" gives 100 + 10
    // = 110 ms and a length of 5.
    while (i + 1 < text.size() && text[i] == '^' && text[i + 1] == ':') {
        size_t j = i + 1;
        while (j < text.size() && text[j] == ':')
            ++j;
        uint64_t pause = 1;
        for (size_t k = i + 1; k < j && pause < 0xFFFFFFFFull; ++k)
            pause *= 10;
        // The cap keeps the sum within 32 bits, so the caller's cast to uint32_t cannot wrap to a
        // short pause.
        ms = std::min<uint64_t>(ms + pause, 0xFFFFFFFEull);
        i = j;
    }
    return i;
}

} // namespace

// ---- run context -------------------------------------------------------------

CPSMRun::CPSMRun(CPort* port, uint32_t mask, uint32_t limitMs)
    : m_Port(port), m_Mask(mask), m_Limited(limitMs != 0), m_Start(sys::TickCount()), m_LimitMs(limitMs)
{
}

// Sleeps for at most ms and returns true when the run has to stop. The flags stay set in m_Flags,
// so a later check still sees the reason.
bool CPSMRun::Wait(uint32_t ms)
{
    if (m_Limited) {
        // The unsigned difference stays right when the tick counter wraps. With a limit of 1000
        // and 900 passed, a wait of 500 is cut to 100.
        uint32_t passed = sys::TickCount() - m_Start;
        if (passed >= m_LimitMs) {
            m_Flags |= kFlagTimeUp;
            return true;
        }
        ms = std::min(ms, m_LimitMs - passed);
    }
    uint32_t flags = 0;
    if (m_Port)
        m_Port->SleepUntilTrg(ms, m_Mask, flags);
    if (flags & m_Mask)
        m_Flags |= flags;
    // The sleep itself may have used up the limit; checking again reports this now and not at the
    // next wait.
    if (m_Limited && sys::TickCount() - m_Start >= m_LimitMs)
        m_Flags |= kFlagTimeUp;
    return Interrupted();
}

// ---- commands ----------------------------------------------------------------

void CPSMCmd::ApplyOptions(CMacroMap& macros) const
{
    // The options go into the shared macros and are not taken back after the command:
    // DelayBetweenChars = 20 on one Write also slows the Writes of later states.
    if (m_Assign)
        m_Assign->Apply(macros);
}

// Carries out a command other than Read, which the state handles itself. ApplyOptions must have
// run before, since Set has no work left here. No command fills nextState; If merely sets a macro
// that a later NextState can name.
uint32_t CPSMCmd::Exec(CMacroMap& macros, std::string& nextState, CPSMRun& run) const
{
    nextState.clear();
    switch (m_Cmd) {
    case PSM_Write: return ExecWriteCmd(macros, run);
    case PSM_Set:
    case PSM_Exit:
    case PSM_ClosedIfFound: return 0;
    case PSM_If: {
        // The condition is true for any text that is not empty, even "0". The chosen value is
        // expanded now, so later macro changes do not alter it.
        const SubstTp& chosen = Final(m_Arg, macros).empty() ? m_Else : m_Then;
        macros.SetAt(chosen.name, Final(chosen.value, macros));
        return 0;
    }
    case PSM_Delay: {
        long ms = 0;
        // Text that is no number, zero and negative values mean no delay. An interruption is not
        // returned but kept in run, where CPSMState::Exec finds it.
        if (psm::ScanInt(Final(m_Arg, macros), ms) && ms > 0)
            run.Wait(static_cast<uint32_t>(std::min<long>(ms, 0xFFFFFFFEL)));
        return 0;
    }
    default: return kErrState;
    }
}

// Sends the text in pieces, with the pause markers between them turned into waits. "^::AB^:C"
// waits 100 ms, sends "AB", waits 10 ms and sends "C".
uint32_t CPSMCmd::ExecWriteCmd(CMacroMap& macros, CPSMRun& run) const
{
    CPort* port = run.Port();
    if (!port)
        return kErrParam;
    std::string text = Final(m_Arg, macros);
    long gap = macros.GetInt("DelayBetweenChars", 0);
    if (gap < 0)
        gap = 0;
    while (!text.empty()) {
        uint64_t pause = 0;
        text.erase(0, TakePauses(text, pause));
        // Called even for a pause of 0, so that the deadline is checked before each piece.
        if (run.Wait(static_cast<uint32_t>(pause)))
            return 0;
        // The leading markers are gone, so a marker found here lies behind at least one character
        // and the piece is not empty. It is empty just when the text ended with a pause.
        size_t next = text.find("^:");
        std::string piece = text.substr(0, next);
        text = next == std::string::npos ? std::string() : text.substr(next);
        if (piece.empty())
            continue;
        char drain[kDrainSize];
        uint32_t got = 0;
        // Throws away up to kDrainSize bytes of older input, which the next Read could otherwise
        // take for the answer to this piece.
        port->RcvRaw(drain, sizeof drain, got, -1);
        if (gap == 0) {
            uint32_t rc = port->SendRawWithGaps(piece.data(), static_cast<uint32_t>(piece.size()), -1, 0,
                                                run.PortMask());
            if (rc != 0)
                return rc;
            continue;
        }
        // Byte by byte, so that the run's deadline also ends the gaps.
        for (size_t i = 0; i < piece.size(); ++i) {
            // The gap lies between bytes, not before the first: three bytes with a gap of 20 take
            // 40 ms of waiting.
            if (i > 0 && run.Wait(static_cast<uint32_t>(std::min<long>(gap, 0xFFFFFFFEL))))
                return kErrCancelled;
            uint32_t rc = port->SendRawWithGaps(&piece[i], 1, -1, 0, run.PortMask());
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

// ---- states ----------------------------------------------------------------

void CPSMState::LeaveByDefault(CMacroMap& macros, std::string& nextState) const
{
    // The name may still hold a macro such as #FollowingState#. The machine expands it after the
    // assignments below have been applied, so these can affect the target.
    nextState = m_NextState;
    if (m_NextAssign)
        m_NextAssign->Apply(macros);
}

// Runs the commands in order, each after its own options are in the macros. A state without
// commands goes straight to its default exit. A return of 0 with an empty nextState means either
// the end of the script or an interruption, which the caller tells apart through run.
uint32_t CPSMState::Exec(CMacroMap& macros, std::string& nextState, CPSMRun& run) const
{
    nextState.clear();
    for (const auto& cmd : m_Cmds) {
        cmd->ApplyOptions(macros);
        uint32_t rc = m_Read ? ExecReadCmd(macros, nextState, run) : cmd->Exec(macros, nextState, run);
        if (rc != 0)
            return rc;
        // A Read leaves the state itself (by a match or by its time-out).
        if (run.Interrupted() || m_Read || !nextState.empty())
            return 0;
    }
    LeaveByDefault(macros, nextState);
    return 0;
}

// Appends the expanded search texts without clearing the list. Call it after the state's Exec, so
// that macros set there count; empty texts are dropped.
void CPSMState::GetClosedIfFoundTexts(const CMacroMap& macros, std::vector<std::string>& texts) const
{
    for (const auto& cmd : m_Cmds) {
        if (cmd->Number() != PSM_ClosedIfFound)
            continue;
        std::string text = Final(cmd->Argument(), macros);
        if (!text.empty())
            texts.push_back(text);
    }
}

// Polls the port and tests each line against the state's patterns until one leads elsewhere or the
// time is up. The last, unfinished line is tested as well, because a prompt such as "login:" may
// come without a line end. Returns 0 for a match, a time-out and an interruption alike.
uint32_t CPSMState::ExecReadCmd(CMacroMap& macros, std::string& nextState, CPSMRun& run) const
{
    CPort* port = run.Port();
    if (!port)
        return kErrParam;
    // Read once per call, so an assignment made by a match does not change the running time-out.
    // The script's Timeout = 0 becomes 500.
    const uint32_t timeout = static_cast<uint32_t>(std::clamp<long>(macros.GetInt("Timeout", 5000), 500, 60000));
    const bool ignoreSpaces = macros.GetInt("IgnoreSpaces", 1) != 0;
    const bool ignoreCase = macros.GetInt("IgnoreCase", 1) != 0;

    // Keeps the script's order, as the first matching pattern wins. The match pointers are
    // borrowed from m_Matches.
    std::vector<std::pair<CRegExp, const CPSMMatch*>> patterns;
    for (const auto& match : m_Matches) {
        std::string pattern = Final(match->Pattern(), macros, true);
        if (ignoreSpaces)
            RemoveSpacesAndTabs(pattern);
        // An empty macro can leave such a pattern: '^'#MsgPrompt#'$' becomes "^$". Empty text or
        // "^" would match any line, and "^$" none, since empty lines are not tested.
        if (pattern.empty() || pattern == "^" || pattern == "^$")
            continue;
        CRegExp re(pattern.c_str(), ignoreCase ? 1 : 0);
        if (!re.CompiledOK()) {
            // The pattern is logged with its macros filled in, hence the masking of secrets.
            LogMsgLn(1, "%s",
                     macros
                         .MaskSecrets("CPSMState::ExecReadCmd - Compilation of regular expression >>" + pattern +
                                      "<< failed.")
                         .c_str());
            return kErrScriptPattern;
        }
        patterns.emplace_back(std::move(re), match.get());
    }

    // A state whose default exit is itself, such as WaitForConnectMsg, restarts its time window
    // below instead of leaving, and keeps the partial line. The name is compared unexpanded, and
    // m_Name has to be in capitals.
    const bool readsForever = Upper(m_NextState) == m_Name;
    std::string buffer;
    // Set when an unfinished line matched but the state goes on reading. If "1COM" matched and "
    // 5" plus a line end follows, the grown line is not tested again.
    bool dropRest = false;
    uint32_t start = sys::TickCount();
    for (;;) {
        uint32_t passed = sys::TickCount() - start;
        if (passed > timeout) {
            if (!readsForever) {
                LeaveByDefault(macros, nextState);
                return 0;
            }
            start = sys::TickCount();
            passed = 0;
        }
        char chunk[kRcvBufSize];
        uint32_t got = 0;
        // The buffer is always shorter than kRcvBufSize here, because a full one without a line
        // end is cleared below; so the size asked for is never 0 and cannot wrap.
        uint32_t rc = port->RcvRaw(chunk, kRcvBufSize - static_cast<uint32_t>(buffer.size()), got, -1);
        if (rc != 0)
            return rc;
        // Zero bytes are left out because the match uses c_str(), which would end the line at the
        // first one.
        for (uint32_t i = 0; i < got; ++i)
            if (chunk[i] != '\0')
                buffer.push_back(chunk[i]);
        // Without new bytes there is nothing to do; the same partial line would just be tested
        // again.
        while (got > 0 && !buffer.empty()) {
            size_t end = buffer.find_first_of("\r\n");
            bool complete = end != std::string::npos;
            size_t length = complete ? end : buffer.size();
            // Takes the whole run of line ends, so "\r\n" closes one line. If '\n' arrives later
            // by itself, it forms an empty line, which is skipped.
            while (length < buffer.size() && (buffer[length] == '\r' || buffer[length] == '\n'))
                ++length;
            std::string line = Trim(buffer.substr(0, complete ? end : buffer.size()));
            bool leave = false;
            if (!line.empty() && !dropRest) {
                if (ignoreSpaces)
                    RemoveSpacesAndTabs(line);
                for (auto& [re, match] : patterns) {
                    if (!re.Match(line.c_str()))
                        continue;
                    nextState = match->NextState();
                    if (match->Assignments())
                        match->Assignments()->Apply(macros);
                    if (!complete)
                        dropRest = true;
                    // A match that names this same state means "ignore this line". It does not
                    // restart the time window.
                    leave = Upper(match->NextState()) != m_Name;
                    break;
                }
            }
            if (complete) {
                // The end of a line that matched while incomplete goes
                // unmatched with it.
                if (!leave && !line.empty())
                    dropRest = false;
                buffer.erase(0, length);
            }
            // Lines behind the matching one are lost with the local buffer, so the next state sees
            // just what arrives from now on.
            if (leave)
                return 0;
            if (!complete) {
                if (buffer.size() >= kRcvBufSize)
                    buffer.clear();
                break;
            }
        }
        passed = sys::TickCount() - start;
        // The extra 1 carries the wait past the limit, as the test above is "greater than": with
        // 5000 and 4990 passed, rest is 11 and the next look is at 5001.
        uint32_t rest = passed <= timeout ? timeout - passed + 1 : 1;
        if (run.Wait(std::min(rest, kReadPollMs)))
            return 0;
    }
}

// ---- the machine: running ----------------------------------------------------

uint32_t CPortStateMachine::Exec(const std::string& macroList, uint32_t mask, uint32_t limitMs)
{
    CPSMRun run(m_Port, mask, limitMs);
    std::vector<std::string> ignored;
    std::string list = psm::TrimLeft(macroList);
    while (!list.empty()) {
        std::string item;
        std::string rest;
        // Each item is expanded with the macros stored so far, so it can use the ones before it in
        // the list.
        EvalPrgValue(list, &rest, item, ',', PrgValueForm::Final, &m_Macros, false);
        list = psm::TrimLeft(rest);
        if (Trim(item).empty())
            continue;
        std::string name;
        std::string value;
        if (psm::SplitAssignment(item, name, value) && !name.empty())
            m_Macros.SetAt(name, value);
        else
            ignored.push_back(item);
    }
    // Logged once every value is known, so that none of the secrets shows.
    for (const std::string& item : ignored)
        LogMsgLn(1, "%s", m_Macros.MaskSecrets("CPortStateMachine::Exec - MacroDef. >>" + item + "<< ignored.").c_str());

    // The macro Start chooses the entry state, which lets one script offer several entry points,
    // such as SendDisconnectCmd.
    std::string state = m_Macros.Lookup("Start");
    if (Trim(state).empty())
        state = "Start";
    while (!Trim(state).empty()) {
        // Checked before every state, so that states which never wait can be stopped too.
        if (run.Check())
            break;
        std::string name = Final(state, m_Macros);
        CPSMState* current = m_States.Lookup(name);
        if (!current) {
            LogMsgLn(1, "CPortStateMachine::Exec - State <%s> cannot be found", m_Macros.MaskSecrets(name).c_str());
            return kErrState;
        }
        std::string next;
        uint32_t rc = current->Exec(m_Macros, next, run);
        if (rc != 0)
            return rc;
        if (run.Interrupted())
            break;
        state = next;
    }
    // An interruption outranks the script's ExitCode, and a terminate request outranks a cancel or
    // the deadline.
    uint32_t flags = run.Flags();
    if (flags & CPort::kEvTerminate)
        return kErrPortDestroyed;
    if (flags & (CPort::kEvCancelOpen | CPSMRun::kFlagTimeUp))
        return kErrCancelled;

    std::string text = Trim(m_Macros.Lookup("ExitCode"));
    long number = 0;
    // ExitCode may be a number or a name such as NoError. If no state has set it, the default from
    // the script is still there.
    uint32_t code = psm::ScanInt(text, number) ? static_cast<uint32_t>(number) : PSMExitCodeOf(text);
    if (m_Macros.GetInt("ASCIIConversionNeeded", 0) != 0 && m_Port)
        m_Port->SetASCIIConversionNeededFlag();
    return code;
}

// Runs the one state CheckIfClosedByPeer for the macros it sets and then reads them; its next
// state is not followed. Without such a state the numbers stay 0 and the list empty.
void CPortStateMachine::GetClosedByPeerSettings(uint32_t& idleTime, uint32_t& bufSize, std::vector<std::string>& texts)
{
    idleTime = 0;
    bufSize = 0;
    texts.clear();
    CPSMState* state = FindState("CheckIfClosedByPeer");
    if (!state)
        return;
    // Only the terminate request interrupts it, and only for so long.
    CPSMRun run(m_Port, CPort::kEvTerminate, kDisconnectRunLimitMs);
    std::string next;
    uint32_t rc = state->Exec(m_Macros, next, run);
    auto clampUnsigned = [](long value, uint32_t lo, uint32_t hi) {
        // A negative value turns into a huge one and ends at the upper bound: -1 gives 600000 for
        // the idle time.
        uint32_t v = static_cast<uint32_t>(value);
        return std::clamp(v, lo, hi);
    };
    idleTime = clampUnsigned(m_Macros.GetInt("ClosedByPeerIdleTime", 60000), 10000, 600000);
    bufSize = clampUnsigned(m_Macros.GetInt("ClosedByPeerBufSize", 100), 50, 500);
    state->GetClosedIfFoundTexts(m_Macros, texts);
    if (rc == 0)
        for (std::string& text : texts)
            text = Upper(text);
}

// ---- ring buffer -------------------------------------------------------------

uint32_t CRoundRobinBuffer::Init(uint32_t capacity)
{
    try {
        m_Data.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    // Reached once the memory is there. A capacity of 0 is allowed; Add then ignores its input.
    m_Capacity = capacity;
    m_Count = 0;
    m_Start = 0;
    m_Dirty = false;
    return 0;
}

void CRoundRobinBuffer::Add(const void* data, uint32_t count)
{
    if (count == 0 || m_Capacity == 0 || !data)
        return;
    m_Dirty = true;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Only the last m_Capacity bytes can survive, so the others are skipped: with room for 4,
    // "abcdef" starts at 'c'.
    if (count > m_Capacity) {
        bytes += count - m_Capacity;
        count = m_Capacity;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (m_Count < m_Capacity) {
            m_Data[(m_Start + m_Count) % m_Capacity] = bytes[i];
            ++m_Count;
        } else {
            // When full, the new byte replaces the oldest and the start moves on. "abcd" plus 'e'
            // is stored as "ebcd" with m_Start 1, which reads "bcde".
            m_Data[m_Start] = bytes[i];
            m_Start = (m_Start + 1) % m_Capacity;
        }
    }
}

// Changes the stored bytes themselves, ASCII letters only, so Held returns capitals after a
// search. m_Dirty saves the pass when nothing was added since.
void CRoundRobinBuffer::MakeUpper()
{
    if (!m_Dirty)
        return;
    for (unsigned char& c : m_Data)
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
    m_Dirty = false;
}

// The text must be given in capitals. An empty text is never found.
bool CRoundRobinBuffer::Contains(const std::string& text)
{
    MakeUpper();
    if (text.empty() || text.size() > m_Count)
        return false;
    for (uint32_t pos = 0; pos + text.size() <= m_Count; ++pos) {
        bool same = true;
        // The modulo lets a match run over the end of the storage: in "EBCD" with m_Start 1, "DE"
        // is found at pos 2, in cells 3 and 0.
        for (size_t k = 0; k < text.size() && same; ++k)
            same = m_Data[(m_Start + pos + k) % m_Capacity] == static_cast<unsigned char>(text[k]);
        if (same)
            return true;
    }
    return false;
}

std::string CRoundRobinBuffer::Held() const
{
    std::string out;
    // Copies from the oldest byte to the newest, whatever the position of m_Start.
    for (uint32_t i = 0; i < m_Count; ++i)
        out.push_back(static_cast<char>(m_Data[(m_Start + i) % m_Capacity]));
    return out;
}
