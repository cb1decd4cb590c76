#pragma once
// Port scripts: a small state machine that talks to a partner between the
// port and the device (an X.25 PAD, a dial-in gateway) before the device's
// telegrams flow. A script is a text of sections (states) with commands
// (Read, Write, Set, If, ClosedIfFound, Delay, Exit), Match lines and a
// default next state; values use literals, $hh bytes, ^X control
// characters, ^: pauses and #Name# macro references.
//
// A script is found by its plain name in the library's directory (as
// "<name>" or "<name>.Prg") or among the built-in scripts "X25ViaPAD" and
// "Gatrix". A machine belongs to one port and runs on its worker thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CPort;
class CMMFile;

// Which text an evaluated value gives: the stored form keeps literals with
// their quotes and references as written; the final form is what runs.
enum class PrgValueForm { Final, Stored };

// Macro name (trimmed, case-insensitive) to text.
class CMacroMap {
public:
    // The text, or "" when the name is not defined.
    std::string Lookup(const std::string& name) const;
    bool IsDefined(const std::string& name) const;
    // The text read as a C integer ("%i"); `dflt` when none can be read.
    long GetInt(const std::string& name, long dflt) const;
    void SetAt(const std::string& name, const std::string& text);
    // `text` with every non-empty value of the macros Login and Password
    // replaced by "***": log lines of the script engine pass through it.
    std::string MaskSecrets(std::string text) const;

private:
    static std::string Key(const std::string& name);
    std::map<std::string, std::string> m_Map;
};

// Evaluates a value. `terminator` 0 means none; `rest` (optional) receives
// what follows the terminator; without `macros` a reference #Name# stays as
// written; `escape` puts a backslash before the regular-expression
// characters of macro texts. Every step consumes input: a special character
// that begins no element ("$" without two hex digits or with "00", "^"
// without a letter, caret or colon, a quote or "#" without its partner) is
// plain text.
void EvalPrgValue(const std::string& input, std::string* rest, std::string& result, char terminator,
                  PrgValueForm form, const CMacroMap* macros, bool escape);

// One assignment Name = value (value in stored form).
struct SubstTp {
    std::string name;
    std::string value;
};

class CMacroArray : public std::vector<SubstTp> {
public:
    // Evaluates each value (final form) and sets its macro, in order.
    void Apply(CMacroMap& macros) const;
    // Splits a list "Name = value, ..." at commas outside literals; items
    // with an empty name are skipped. 0x10029 for an item of another form.
    uint32_t Parse(const std::string& list);
};

enum PSMCmdNo : int {
    PSM_Read = 1,
    PSM_Write = 2,
    PSM_Set = 3,
    PSM_If = 4,
    PSM_ClosedIfFound = 5,
    PSM_Delay = 6,
    PSM_Exit = 7,
};

// What a run waits with: the port, the interrupting event flags and an
// optional deadline. A run interrupted by its deadline sees kFlagTimeUp.
class CPSMRun {
public:
    static constexpr uint32_t kFlagTimeUp = 0x80000000u;

    CPSMRun(CPort* port, uint32_t mask, uint32_t limitMs = 0);
    CPort* Port() const { return m_Port; }
    uint32_t Mask() const { return m_Mask | kFlagTimeUp; }
    uint32_t PortMask() const { return m_Mask; }
    uint32_t& Flags() { return m_Flags; }
    bool Interrupted() const { return (m_Flags & Mask()) != 0; }
    // Waits `ms` (0 only checks), woken early by a flag of the mask; notes
    // the flags. True when the run is interrupted.
    bool Wait(uint32_t ms);
    // Checks the port's flags and the deadline without waiting.
    bool Check() { return Wait(0); }

private:
    CPort* m_Port;
    uint32_t m_Mask;
    uint32_t m_Flags = 0;
    bool m_Limited;
    uint32_t m_Start;
    uint32_t m_LimitMs;
};

class CPSMCmd {
public:
    virtual ~CPSMCmd() = default;
    // Takes over `options`. 0x10029 for an unknown command or a Set or If
    // argument that is not an assignment.
    uint32_t Init(const std::string& name, const std::string& args, std::unique_ptr<CMacroArray> options);
    int Number() const { return m_Cmd; }
    const std::string& Argument() const { return m_Arg; }
    const CMacroArray* Assignments() const { return m_Assign.get(); }

    void ApplyOptions(CMacroMap& macros) const;
    uint32_t Exec(CMacroMap& macros, std::string& nextState, CPSMRun& run) const;
    uint32_t ExecWriteCmd(CMacroMap& macros, CPSMRun& run) const;

private:
    std::unique_ptr<CMacroArray> m_Assign;
    int m_Cmd = 0;
    std::string m_Arg;
    SubstTp m_Then;
    SubstTp m_Else;
};

class CPSMMatch {
public:
    virtual ~CPSMMatch() = default;
    // 0x10029 when the pattern or the next state is empty.
    uint32_t Init(const std::string& pattern, const std::string& nextState, std::unique_ptr<CMacroArray> assign);
    const std::string& Pattern() const { return m_Pattern; }
    const std::string& NextState() const { return m_NextState; }
    const CMacroArray* Assignments() const { return m_Assign.get(); }

private:
    std::string m_Pattern;
    std::string m_NextState;
    std::unique_ptr<CMacroArray> m_Assign;
};

class CPSMState {
public:
    // Receive buffer of a Read and its longest wait between polls.
    static constexpr uint32_t kRcvBufSize = 2048;
    static constexpr uint32_t kReadPollMs = 50;

    explicit CPSMState(std::string name);
    virtual ~CPSMState() = default;

    uint32_t AddCmd(const std::string& name, const std::string& args, const std::string& options);
    uint32_t AddMatch(const std::string& pattern, const std::string& nextState, const std::string& assignments);
    uint32_t SetNextState(const std::string& nextState, const std::string& assignments);

    const std::string& Name() const { return m_Name; }
    bool HasRead() const { return m_Read; }
    const std::vector<std::unique_ptr<CPSMCmd>>& Cmds() const { return m_Cmds; }
    const std::vector<std::unique_ptr<CPSMMatch>>& Matches() const { return m_Matches; }
    const std::string& DefaultNextState() const { return m_NextState; }

    uint32_t Exec(CMacroMap& macros, std::string& nextState, CPSMRun& run) const;
    uint32_t ExecReadCmd(CMacroMap& macros, std::string& nextState, CPSMRun& run) const;
    void GetClosedIfFoundTexts(const CMacroMap& macros, std::vector<std::string>& texts) const;

private:
    void LeaveByDefault(CMacroMap& macros, std::string& nextState) const;

    std::string m_Name;
    bool m_Read = false;
    std::vector<std::unique_ptr<CPSMCmd>> m_Cmds;
    std::vector<std::unique_ptr<CPSMMatch>> m_Matches;
    std::string m_NextState;
    std::unique_ptr<CMacroArray> m_NextAssign;
};

// State name (trimmed, upper-cased) to state; owns its states.
class CStateMap {
public:
    CPSMState* Lookup(const std::string& name) const;
    void SetAt(const std::string& name, std::unique_ptr<CPSMState> state);

private:
    std::map<std::string, std::unique_ptr<CPSMState>> m_Map;
};

class CPortStateMachine {
public:
    // Longest run of the disconnect state (it cannot be cancelled).
    static constexpr uint32_t kDisconnectRunLimitMs = 10000;

    CPortStateMachine() = default;

    void ResetStartMacros();
    // `call` is "Name(Macro = value, ...)"; `params` receives the macro list.
    // 2 without port or call, 0x10028 for a script that is not found (also
    // for a name that is not a plain name), 0x10029 for a syntax error.
    uint32_t Load(CPort* port, const std::string& call, std::string& params);
    uint32_t ParsePrg(CMMFile* file);
    CPSMState* FindState(const std::string& name) const { return m_States.Lookup(name); }

    // Runs the script from the macro Start; the exit code or a failure.
    // `limitMs` (0: none) bounds the run in time.
    uint32_t Exec(const std::string& macroList, uint32_t mask, uint32_t limitMs = 0);
    void GetClosedByPeerSettings(uint32_t& idleTime, uint32_t& bufSize, std::vector<std::string>& texts);

    CMacroMap& Macros() { return m_Macros; }
    const CMacroMap& Macros() const { return m_Macros; }
    CPort* GetPort() const { return m_Port; }

    // Directory searched for script files; the library's own by default.
    // Tests point it elsewhere.
    static void SetScriptDir(const std::string& dir);
    static std::string GetScriptDir();
    // True for a plain script name: letters, digits, "_", "-", ".", not "."
    // or "..".
    static bool IsPlainName(const std::string& name);
    // Text of a built-in script (name without regard to case), or null.
    static const char* BuiltinScript(const std::string& name);

private:
    uint32_t ParseLine(const std::string& line, CPSMState*& current, bool& macroDefaults);
    void SetBuiltinDefaults(const std::string& upperName);

    CMacroMap m_Macros;
    CStateMap m_States;
    CPort* m_Port = nullptr;
};

// The last bytes received while the port was idle.
class CRoundRobinBuffer {
public:
    // 0, or 0x101 when the storage cannot be had.
    uint32_t Init(uint32_t capacity);
    void Add(const void* data, uint32_t count);
    void MakeUpper();
    bool Contains(const std::string& text);
    uint32_t Count() const { return m_Count; }
    uint32_t Capacity() const { return m_Capacity; }
    // The held bytes, oldest first.
    std::string Held() const;

private:
    std::vector<unsigned char> m_Data;
    uint32_t m_Capacity = 0;
    uint32_t m_Count = 0;
    uint32_t m_Start = 0;
    bool m_Dirty = false;
};

// Exit code of a name of the exit-code table (any case), or 0x1002A.
uint32_t PSMExitCodeOf(const std::string& name);
