// Finding, loading and parsing port scripts.
#include "Comm/PortStateMachine.h"

#include "Comm/CommLib.h"
#include "Comm/CommResults.h"
#include "ScriptText.h"
#include "Util/Log.h"
#include "Util/MMFile.h"
#include "Util/Regexp.h"
#include "platform/sys/Settings.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

using namespace comm;
using psm::Trim;
using psm::Upper;

namespace {

// Where the built-in Gatrix script finds its login and password defaults.
constexpr const char* kGatrixSettingsKey = "SOFTWARE\\Valdrin\\Zel\\Comm\\Gatrix";
constexpr const char* kGatrixDefaultLogin = "InvalidLogin";
constexpr const char* kGatrixDefaultPassword = "NoneGivenSecret";

// Guards the two variables below. SetScriptDir writes them as a pair, so a reader must hold the
// lock to see a matching flag and path.
std::mutex g_DirMutex;
std::string g_ScriptDir;
bool g_ScriptDirSet = false;

bool IsRegularFile(const std::string& path)
{
    // The overload with an error code does not throw on file system errors; a missing or
    // unreadable path simply counts as "no file".
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string GatrixSetting(const char* name, const char* dflt)
{
    // A missing key and a missing value both end in the default, so callers get a usable text in
    // either case.
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kGatrixSettingsKey);
    if (!key)
        return dflt;
    return key->GetString(name).value_or(dflt);
}

} // namespace

// ---- states ----------------------------------------------------------------

CPSMState* CStateMap::Lookup(const std::string& name) const
{
    // Names are trimmed and upper-cased here and in SetAt, so " exit " finds "EXIT". The map keeps
    // ownership of the state it returns.
    auto it = m_Map.find(Upper(Trim(name)));
    return it == m_Map.end() ? nullptr : it->second.get();
}

// A second state of the same name replaces the first and destroys it, which leaves raw pointers to
// the old one dangling.
void CStateMap::SetAt(const std::string& name, std::unique_ptr<CPSMState> state)
{
    m_Map[Upper(Trim(name))] = std::move(state);
}

CPSMState::CPSMState(std::string name) : m_Name(Upper(Trim(name))) {}

// Options are parsed before the command is built, so a syntax error in them leaves the state
// unchanged.
uint32_t CPSMState::AddCmd(const std::string& name, const std::string& args, const std::string& options)
{
    auto assign = std::make_unique<CMacroArray>();
    uint32_t rc = assign->Parse(options);
    if (rc != 0)
        return rc;
    auto cmd = std::make_unique<CPSMCmd>();
    rc = cmd->Init(name, args, std::move(assign));
    if (rc != 0)
        return rc;
    if (cmd->Number() == PSM_Read)
        m_Read = true;
    m_Cmds.push_back(std::move(cmd));
    // Checked after the push and with a sticky flag, so both orders are caught: READ after another
    // command, and another command after READ. The offending command is already in the list by
    // then; the error code makes ParsePrg give up the load.
    if (m_Read && m_Cmds.size() > 1) {
        LogMsgLn(1, "CPSMState::AddCmd - ReadCmd has to be the only Cmd!");
        return kErrScriptSyntax;
    }
    return 0;
}

uint32_t CPSMState::AddMatch(const std::string& pattern, const std::string& nextState, const std::string& assignments)
{
    auto assign = std::make_unique<CMacroArray>();
    uint32_t rc = assign->Parse(assignments);
    if (rc != 0)
        return rc;
    auto match = std::make_unique<CPSMMatch>();
    rc = match->Init(pattern, nextState, std::move(assign));
    if (rc != 0)
        return rc;
    m_Matches.push_back(std::move(match));
    return 0;
}

uint32_t CPSMState::SetNextState(const std::string& nextState, const std::string& assignments)
{
    auto assign = std::make_unique<CMacroArray>();
    uint32_t rc = assign->Parse(assignments);
    if (rc != 0)
        return rc;
    // Reached only after the assignments have parsed, so a bad list leaves the earlier next state
    // and its assignments in place.
    m_NextState = Trim(nextState);
    m_NextAssign = std::move(assign);
    return 0;
}

uint32_t CPSMCmd::Init(const std::string& name, const std::string& args, std::unique_ptr<CMacroArray> options)
{
    static const struct {
        const char* name;
        int number;
    } kCmds[] = {
        {"READ", PSM_Read}, {"WRITE", PSM_Write}, {"SET", PSM_Set}, {"IF", PSM_If},
        {"CLOSEDIFFOUND", PSM_ClosedIfFound}, {"DELAY", PSM_Delay}, {"EXIT", PSM_Exit},
    };
    m_Assign = options ? std::move(options) : std::make_unique<CMacroArray>();
    std::string upper = Upper(Trim(name));
    m_Arg = args;
    // WRITELN has no number of its own: it becomes WRITE with CR and LF appended in script
    // notation, which EvalPrgValue turns into bytes when the argument is evaluated.
    if (upper == "WRITELN") {
        upper = "WRITE";
        m_Arg += "$0D$0A";
    }
    // 0 means "no such command", so the PSM_ numbers in the table must all differ from 0.
    m_Cmd = 0;
    for (const auto& entry : kCmds)
        if (upper == entry.name)
            m_Cmd = entry.number;
    if (m_Cmd == 0)
        return kErrScriptSyntax;
    // The argument of SET is itself an assignment. It goes behind the options, and since
    // CMacroArray::Apply works in list order, its value can refer to macros the options have just
    // set.
    if (m_Cmd == PSM_Set) {
        SubstTp item;
        if (!psm::SplitAssignment(args, item.name, item.value) || item.name.empty())
            return kErrScriptSyntax;
        m_Assign->push_back(item);
    } else if (m_Cmd == PSM_If) {
        std::string rest;
        std::string rest2;
        std::string first;
        std::string second;
        // Splits "cond,A=1,B=2" into m_Arg "cond", first "A=1" and second "B=2". The Stored form
        // keeps quotes, and a comma inside quotes does not split. Both branches are required: each
        // must be an assignment with a name.
        EvalPrgValue(args, &rest, m_Arg, ',', PrgValueForm::Stored, nullptr, false);
        EvalPrgValue(rest, &rest2, first, ',', PrgValueForm::Stored, nullptr, false);
        EvalPrgValue(rest2, nullptr, second, '\0', PrgValueForm::Stored, nullptr, false);
        if (!psm::SplitAssignment(first, m_Then.name, m_Then.value) || m_Then.name.empty() ||
            !psm::SplitAssignment(second, m_Else.name, m_Else.value) || m_Else.name.empty())
            return kErrScriptSyntax;
    }
    return 0;
}

uint32_t CPSMMatch::Init(const std::string& pattern, const std::string& nextState, std::unique_ptr<CMacroArray> assign)
{
    m_Pattern = pattern;
    m_NextState = Trim(nextState);
    m_Assign = assign ? std::move(assign) : std::make_unique<CMacroArray>();
    // A pattern of blanks alone is refused, but an accepted pattern keeps its outer blanks; only
    // the next state is stored trimmed.
    if (Trim(m_Pattern).empty() || m_NextState.empty())
        return kErrScriptSyntax;
    return 0;
}

// ---- the machine: loading ----------------------------------------------------

void CPortStateMachine::SetScriptDir(const std::string& dir)
{
    std::lock_guard lock(g_DirMutex);
    g_ScriptDir = dir;
    // An empty directory clears the setting, and GetScriptDir goes back to the directory of the
    // module.
    g_ScriptDirSet = !dir.empty();
}

std::string CPortStateMachine::GetScriptDir()
{
    {
        // The result is a copy made under the lock, so a later SetScriptDir cannot change the text
        // a caller is using.
        std::lock_guard lock(g_DirMutex);
        if (g_ScriptDirSet)
            return g_ScriptDir;
    }
    const std::string& path = GetCommModulePath();
    // "/opt/x/libcomm.so" gives "/opt/x"; a path without a slash gives the current directory.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Admits ASCII letters, digits, "_", "-" and "." only. With no slash or backslash possible and "."
// and ".." refused, a name cannot carry a directory part when Load appends it to the script
// directory.
bool CPortStateMachine::IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // isalnum depends on the locale and may accept bytes from 0x80 up, hence the extra range
        // test.
        if (!(std::isalnum(u) && u < 0x80) && c != '_' && c != '-' && c != '.')
            return false;
    }
    return true;
}

void CPortStateMachine::ResetStartMacros()
{
    m_Macros.SetAt("Start", "");
    m_Macros.SetAt("Addr", "");
}

uint32_t CPortStateMachine::Load(CPort* port, const std::string& call, std::string& params)
{
    params.clear();
    if (!port || call.empty())
        return kErrParam;
    std::string name;
    std::string rest;
    // "Gatrix(abc)" gives name "Gatrix" and params "abc". Macro references are expanded in both,
    // but params is in Stored form and keeps its quotes for a later evaluation.
    EvalPrgValue(call, &rest, name, '(', PrgValueForm::Final, &m_Macros, false);
    if (!rest.empty())
        EvalPrgValue(rest, nullptr, params, ')', PrgValueForm::Stored, &m_Macros, false);
    name = Trim(name);
    if (!IsPlainName(name)) {
        LogMsgLn(1, "CPortStateMachine::Load - script name refused (plain names only).");
        return kErrScriptNotFound;
    }
    m_Port = port;

    std::string dir = GetScriptDir();
    std::string path = dir + "/" + name;
    // The name is tried as given first, and only then with ".Prg" added.
    if (!IsRegularFile(path))
        path += ".Prg";
    // A file on disk takes precedence over a built-in script of the same name. If the file cannot
    // be opened, the search goes on with the built-in scripts.
    if (IsRegularFile(path)) {
        CMMFile file;
        CFileException error;
        if (file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone, &error))
            return ParsePrg(&file);
    }
    std::string upper = Upper(name);
    const char* text = BuiltinScript(upper);
    if (!text) {
        LogMsgLn(1, "CPortStateMachine::Load - script %s not found.", name.c_str());
        return kErrScriptNotFound;
    }
    // Must come before ParsePrg, so that a MACRODEFAULTS section can refer to these values or
    // override them.
    SetBuiltinDefaults(upper);
    CMMFile file(CMMFile::MemoryBlock{text, static_cast<unsigned long>(std::char_traits<char>::length(text))});
    return ParsePrg(&file);
}

void CPortStateMachine::SetBuiltinDefaults(const std::string& upperName)
{
    // The comparison is exact, so the caller has to pass the name in upper case.
    if (upperName != "GATRIX")
        return;
    m_Macros.SetAt("Login", GatrixSetting("Login", kGatrixDefaultLogin));
    m_Macros.SetAt("Password", GatrixSetting("Password", kGatrixDefaultPassword));
}

// ---- the machine: parsing ----------------------------------------------------

uint32_t CPortStateMachine::ParsePrg(CMMFile* file)
{
    if (!file)
        return kErrParam;
    // These are set before the first line is read, so the script's MACRODEFAULTS section can
    // replace them. Values left from an earlier load are overwritten.
    m_Macros.SetAt("Timeout", "5000");
    m_Macros.SetAt("DelayBetweenChars", "0");
    m_Macros.SetAt("IgnoreCase", "1");
    m_Macros.SetAt("IgnoreSpaces", "1");
    m_Macros.SetAt("ExitCode", "ExitCodeUndefined");

    // Points into m_States, which owns the states; ParseLine moves it on at each state header.
    CPSMState* current = nullptr;
    bool macroDefaults = false;
    uint32_t rc = 0;
    try {
        bool end = false;
        while (!end && rc == 0) {
            std::string line;
            file->ReadLn(line, end);
            // The line delivered together with the end flag is still parsed, so a last line
            // without a line break counts.
            rc = ParseLine(line, current, macroDefaults);
        }
    } catch (...) {
        LogMsgLn(1, "CPortStateMachine::ParsePrg - failed to read the script.");
        return kErrScriptSyntax;
    }
    if (rc != 0)
        return rc;
    // A script need not define EXIT: if it has none, a state with the single command EXIT is
    // added. One defined in the script is kept.
    if (!m_States.Lookup("EXIT")) {
        auto exitState = std::make_unique<CPSMState>("EXIT");
        rc = exitState->AddCmd("EXIT", "", "");
        if (rc != 0)
            return rc;
        m_States.SetAt("EXIT", std::move(exitState));
    }
    return 0;
}

// Handles one line. The section it belongs to is carried between calls in current and
// macroDefaults; while macroDefaults is set it takes precedence over current.
uint32_t CPortStateMachine::ParseLine(const std::string& raw, CPSMState*& current, bool& macroDefaults)
{
    std::string line = raw;
    for (char& c : line)
        if (c == '\t')
            c = ' ';
    line = Trim(line);
    if (line.empty() || line[0] == ';')
        return 0;

    static const CRegExp kSection("^.*\\[ *([a-zA-Z0-9]*) *\\]", 1);
    // The compiled pattern is shared and constant; each call matches on its own copy, because the
    // captured groups are read back from the object.
    CRegExp section(kSection);
    if (section.Match(line.c_str())) {
        macroDefaults = false;
        std::string name = section[1];
        // An empty "[ ]" ends a MACRODEFAULTS section but leaves current as it was, so the
        // following lines go to the previous state.
        if (name.empty())
            return 0;
        if (Upper(name) == "MACRODEFAULTS") {
            macroDefaults = true;
            return 0;
        }
        auto state = std::make_unique<CPSMState>(name);
        // The pointer has to be taken before the move on the next line, which leaves state empty.
        current = state.get();
        m_States.SetAt(name, std::move(state));
        return 0;
    }

    // Logs the line with the known login and password values masked, then hands back the code so
    // that callers can return it directly.
    auto fail = [&](uint32_t code) {
        std::string sectionName = macroDefaults ? "MACRODEFAULTS" : (current ? current->Name() : "");
        LogMsgLn(1, "%s",
                 m_Macros
                     .MaskSecrets("CPortStateMachine::ParsePrg - failed to parse Line >>" + line +
                                  "<< in Section " + sectionName + ".")
                     .c_str());
        return code;
    };

    std::string key;
    std::string value;
    if (!psm::SplitAssignment(line, key, value))
        return fail(kErrScriptSyntax);
    if (macroDefaults) {
        if (key.empty())
            return fail(kErrScriptSyntax);
        std::string text;
        // Evaluated at once with the macros known so far, so a default can refer only to macros
        // set above it; an unknown one gives empty text.
        EvalPrgValue(value, nullptr, text, '\0', PrgValueForm::Final, &m_Macros, false);
        m_Macros.SetAt(key, text);
        return 0;
    }
    // Lines before the first state have no state to belong to.
    if (!current)
        return fail(kErrScriptSyntax);

    uint32_t rc = 0;
    std::string upperKey = Upper(key);
    if (upperKey == "CMD") {
        // "Write(hello), Timeout=100" gives the name "Write", the argument "hello" and the options
        // "Timeout=100". The argument ends at the first closing parenthesis.
        static const CRegExp kCmd("^([A-Za-z]*) *\\(([^\\)]*)\\) *,? *(.*)$");
        CRegExp cmd(kCmd);
        if (!cmd.Match(value.c_str()))
            return fail(kErrScriptSyntax);
        rc = current->AddCmd(cmd[1], cmd[2], cmd[3]);
    } else if (upperKey == "MATCH") {
        std::string pattern;
        std::string rest;
        // "abc, Next, A=1, B=2" gives the pattern "abc", the next state "Next" and " A=1, B=2" as
        // assignments. A comma inside a quoted part of the pattern does not end it.
        EvalPrgValue(value, &rest, pattern, ',', PrgValueForm::Stored, nullptr, false);
        rest = psm::TrimLeft(rest);
        if (!rest.empty() && rest[0] == ',')
            return fail(kErrScriptSyntax);
        size_t comma = rest.find(',');
        std::string next = comma == std::string::npos ? rest : rest.substr(0, comma);
        std::string assign = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        rc = current->AddMatch(pattern, Trim(next), assign);
    } else if (upperKey == "NEXTSTATE") {
        std::string next;
        std::string rest;
        EvalPrgValue(value, &rest, next, ',', PrgValueForm::Stored, nullptr, false);
        rc = current->SetNextState(next, rest);
    } else {
        rc = kErrScriptSyntax;
    }
    return rc != 0 ? fail(rc) : 0;
}
