// Port scripts: the value evaluator, parsing and loading, running over the
// in-memory test port, and the port's use of a script (open, cancel, close,
// closed-by-peer watch).
#include "Comm/CommResults.h"
#include "Comm/PortStateMachine.h"
#include "Util/Log.h"
#include "Util/MMFile.h"
#include "common/TestPort.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace comm;
using namespace commtest;
using namespace std::chrono_literals;
using testsupport::Eventually;
namespace fs = std::filesystem;

namespace {

// A test port that opens through StartOpenJobEx (so it takes scripts) and
// runs the base's idle work (the closed-by-peer watch).
class ScriptPort : public TestPort {
public:
    // Every port class stops the thread before its parts go.
    ~ScriptPort() override { Destroy(); }
    // StartOpenJobEx makes the refusals and takes the script call off the address. State, job
    // status and event follow only after a 0, so a refused open changes nothing here. The event
    // comes last, so that the port thread wakes up to a state that is already set.
    uint32_t StartOpenJob(CommResTp& record, const char* address) override
    {
        // The port's own part of the address is dropped, because the in-memory line has nothing to
        // connect to.
        std::string own;
        uint32_t rc = StartOpenJobEx(record, address, own);
        if (rc != 0)
            return rc;
        SetState(Opening);
        SetJobStatus(kJobStatusOpening);
        TriggerPortEv(kEvOpenStarted);
        return 0;
    }

    // Closes whenever the state is Open, also before its script ran with 0.
    uint32_t StartCloseJob(CommResTp& record) override
    {
        // The state is read before the base call, so the decision below rests on what the caller
        // found and not on what the base may have changed.
        bool wasOpen = GetState() == PortState::Open;
        uint32_t rc = CPort::StartCloseJob(record);
        // A port that is not Open gets the base's result and no closing step. A port left in
        // Opening by a failed script is closed this way.
        if (rc != 0 || !wasOpen)
            return rc;
        SetState(Closing);
        SetJobStatus(kJobStatusClosing);
        TriggerPortEv(kEvCloseStarted);
        return 0;
    }

protected:
    void Do_Open_IdleProcessing() override
    {
        TestPort::Do_Open_IdleProcessing();
        CPort::Do_Open_IdleProcessing();
    }
};

// A fake clock that runs fast (20 ms a real millisecond) and wakes the port,
// so read time-outs and delays pass quickly.
class FastClock {
public:
    // The thread uses the clock and the port from its first moment. It may start in the
    // initialiser list only because thread_ is the last member declared, so all the others are
    // already built.
    explicit FastClock(CPort& port) : port_(port), thread_([this] { Run(); }) {}
    // The thread is joined before any member goes, so it never touches a clock that is no longer
    // installed. The port must outlive this object, because the thread triggers it until the join.
    ~FastClock()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        while (!stop_) {
            // A read time-out of 5000 ms takes 250 rounds, so about a quarter of a second or more
            // of real time.
            clock_.Advance(20);
            // The value 0 carries no event bit. The call is there only to make a waiting port look
            // at the advanced clock again.
            port_.TriggerPortEv(0);
            std::this_thread::sleep_for(1ms);
        }
    }
    // The order of these members matters: the clock must exist before scoped_ installs it, and it
    // must still exist when scoped_ is destroyed.
    sys::FakeClock clock_{1000};
    sys::ScopedClock scoped_{clock_};
    CPort& port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns the evaluated value. The text behind the terminator goes to `rest`, which may be null
// when the caller has no use for it.
std::string Eval(const std::string& in, char term, PrgValueForm form, std::string* rest = nullptr,
                 const CMacroMap* macros = nullptr, bool escape = false)
{
    std::string out;
    EvalPrgValue(in, rest, out, term, form, macros, escape);
    return out;
}

// The script is parsed straight from the string's memory, without a file on disk. The string must
// stay alive for the length of the call, which a caller's argument does.
uint32_t ParseText(CPortStateMachine& m, const std::string& text)
{
    CMMFile file(CMMFile::MemoryBlock{text.data(), static_cast<unsigned long>(text.size())});
    return m.ParsePrg(&file);
}

// Each test has a directory of its own, named after the process and the test, which serves both as
// script directory and as root of the machine settings. Scripts and settings written by one test
// are therefore not found by another, nor by a second run at the same time.
class ScriptTest : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("psm-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "settings");
        CPortStateMachine::SetScriptDir(dir_.string());
        ::setenv(sys::kMachineSettingsEnv, (dir_ / "settings").c_str(), 1);
        port = std::make_unique<ScriptPort>();
        ASSERT_EQ(port->Init(nullptr), 0u);
    }
    // The port goes first, so that its thread has stopped before the script directory is unset and
    // deleted. Logging is switched off here as well, because a test that stops at an ASSERT may
    // have left a log open in that directory.
    void TearDown() override
    {
        port.reset();
        DisableLogOutput();
        CPortStateMachine::SetScriptDir("");
        fs::remove_all(dir_);
    }
    // Binary mode keeps the line ends as the test wrote them, since no translation takes place.
    void WriteScript(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Loads `call` into `m` and runs it on the test thread.
    uint32_t Run(CPortStateMachine& m, const std::string& call, uint32_t mask = 9)
    {
        std::string params;
        // The start macros are reset before loading, and Exec then receives the parameter text
        // that Load cut out of the call: "X25ViaPAD(Addr = '4711')" leaves "Addr = '4711'".
        m.ResetStartMacros();
        uint32_t rc = m.Load(port.get(), call, params);
        if (rc != 0)
            return rc;
        return m.Exec(params, mask);
    }
    ScriptedLine& Line() { return port->Line(); }

    fs::path dir_;
    std::unique_ptr<ScriptPort> port;
};

// The X25ViaPAD script sends this line to set up the PAD. The text must agree character by
// character, because the tests use it, with "\r\n" added, as the expected write.
const std::string kCmdInit = "SET 1:1, 2:0, 3:18, 4:2, 5:1, 6:5, 7:0, 8:0, 9:0, 10:0, 12:1, 13:0, 14:0, 15:0";

} // namespace

// ---- evaluator ---------------------------------------------------------------

TEST(PrgValue, EvaluatorTable)
{
    struct Case {
        const char* in;
        char term;
        PrgValueForm form;
        const char* result;
        const char* rest;
    };
    const auto F = PrgValueForm::Final;
    const auto S = PrgValueForm::Stored;
    // A terminator inside quotes does not end the value: "Addr = 'a,b'" with ',' is taken whole
    // and leaves no rest. Behind the closing quote it does, and the rest " Start = X" keeps its
    // leading blank. The Stored form can put quotes around a character given by its code, so "$22"
    // becomes a quoted '"' there and a bare one in the Final form. "^P" becomes the byte 0x10,
    // while "^::" stays in the text for Write, which pauses there.
    const Case cases[] = {
        {"Addr = '12', Start = X", ',', F, "Addr = 12", " Start = X"},
        {"Addr = 'a,b'", ',', F, "Addr = a,b", ""},
        {"Addr = 'ab'", ',', F, "Addr = 'ab'", ""},
        {"$22", 0, S, "'\"'", ""},
        {"'$22'", 0, F, "$22", ""},
        {"$41", 0, S, "\"A\"", ""},
        {"$22", 0, F, "\"", ""},
        {"^::^P", 0, F, "^::\x10", ""},
        {"^::^P", 0, S, "^::\x10", ""},
        {"^^", 0, S, "^", ""},
        {"^M^J", 0, F, "\r\n", ""},
        {"^:::AT", 0, F, "^:::AT", ""},
        {"#Name#", 0, S, "#Name#", ""},
        {"X25ViaPAD(Addr = '4711')", '(', F, "X25ViaPAD", "Addr = '4711')"},
        {"Addr = '4711')", ')', S, "Addr = '4711'", ""},
        // Special characters that begin no element are plain text.
        {"$x", 0, F, "$x", ""},
        {"$", 0, F, "$", ""},
        {"$4", 0, F, "$4", ""},
        {"$00", 0, F, "$00", ""},
        {"^1^", 0, F, "^1^", ""},
        {"a^ b", 0, F, "a^ b", ""},
        {"'open", 0, F, "'open", ""},
        {"\"open", ',', F, "\"open", ""},
        {"#open", 0, F, "#open", ""},
        {"$x,rest", ',', F, "$x", "rest"},
        {"'a'$zz'b'", 0, F, "a$zzb", ""},
    };
    for (const Case& c : cases) {
        // The start value shows that the evaluator sets the rest even when nothing is left over.
        std::string rest = "unset";
        EXPECT_EQ(Eval(c.in, c.term, c.form, &rest), c.result) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

TEST(PrgValue, MacrosAreExpandedUnquotedAndEscapedForPatterns)
{
    CMacroMap m;
    // Names are stored without surrounding blanks and compared without regard to case, so "
    // msgoption " is found as "MsgOption".
    m.SetAt(" msgoption ", "(Option #):");
    m.SetAt("Q", "'quoted'");
    EXPECT_EQ(m.Lookup("MsgOption"), "(Option #):");
    // With escaping on, the brackets in the value match as plain characters instead of forming a
    // group. The lone '#' inside the value is not taken for the start of another macro.
    EXPECT_EQ(Eval("#MsgOption#", 0, PrgValueForm::Final, nullptr, &m, true), "\\(Option #\\):");
    EXPECT_EQ(Eval("#Q#", 0, PrgValueForm::Final, nullptr, &m), "quoted");
    // An undefined macro expands to nothing, so only the "x" behind it is left.
    EXPECT_EQ(Eval("#Undefined#x", 0, PrgValueForm::Final, nullptr, &m), "x");
    // GetInt skips leading blanks, understands the 0x prefix and stops at the first character that
    // does not fit: " 0x1F trailing" gives 31. A text that does not start with a number gives the
    // default, here 7.
    m.SetAt("N", " 0x1F trailing");
    EXPECT_EQ(m.GetInt("N", 7), 31);
    EXPECT_EQ(m.GetInt("Q", 7), 7);
    // Exit code names ignore case too. An unknown name has a code of its own, so a misspelt name
    // in a script does not pass for success.
    EXPECT_EQ(PSMExitCodeOf("padtimeout"), kErrPADTimeout);
    EXPECT_EQ(PSMExitCodeOf("Whatever"), kErrScriptExitUndefined);
}

TEST(PrgValue, NoInputMakesTheEvaluatorLoop)
{
    // Every mix of the special characters ends, in both forms, with and
    // without terminators (the test finishing is the check).
    const std::string alphabet = "^#'\"$:,()0aZ ";
    std::string input;
    for (int n = 0; n < 20000; ++n) {
        input.clear();
        for (unsigned k = static_cast<unsigned>(n), len = 0; len < 6; ++len, k = k * 7 + 3)
            input.push_back(alphabet[static_cast<size_t>(k) % alphabet.size()]);
        // The terminator '\0' means none, in which case the evaluator reads to the end of the
        // input.
        for (char term : {'\0', ',', '(', ')'})
            for (auto form : {PrgValueForm::Final, PrgValueForm::Stored}) {
                std::string rest;
                std::string out = Eval(input, term, form, &rest);
                // The rest is what remains of the input, so it can never be longer than the input
                // itself.
                EXPECT_LE(rest.size(), input.size());
            }
    }
}

// ---- parsing -----------------------------------------------------------------

TEST(PortScriptParse, SyntaxErrorsGive0x10029)
{
    // Among the refused forms are a second command after Read in the same state, a Match without a
    // next state or with an empty one, an unknown command or key, a command before any section and
    // a macro default without a name.
    const char* bad[] = {
        "[S]\nCmd = Write(')')\n",
        "[S]\nCmd = Read()\nCmd = Delay(5)\n",
        "[S]\nMatch = 'x'\n",
        "[S]\nMatch = 'x', , Exit\n",
        "[S]\nCmd = Bogus(1)\n",
        "[S]\nCmd = (1)\n",
        "[S]\nCmd = Set(X)\n",
        "[S]\nCmd = If(#A#, X = 1)\n",
        "[S]\nUnknown = 1\n",
        "[S]\njust text\n",
        "Cmd = Exit()\n",
        "[MacroDefaults]\n= 5\n",
    };
    for (const char* text : bad) {
        // A new machine for each text keeps states from an earlier one out of the result.
        CPortStateMachine m;
        EXPECT_EQ(ParseText(m, text), kErrScriptSyntax) << text;
    }
}

TEST(PortScriptParse, LinesAndSectionsAreParsedAsWritten)
{
    CPortStateMachine m;
    // The text mixes "\r\n" with "\n" and puts a tab and blanks around a section name, and "[
    // Start ]" is still found as "start".
    ASSERT_EQ(ParseText(m, "; comment\r\n[MacroDefaults]\r\nCmdDisconnect = ^::^P^::^::'CLR'\r\n"
                           "\t[ Start ]  \r\nMatch = '^ERR', Exit, ExitCode = PADInvalidCmd\r\n"
                           "Cmd = Read(), Timeout = 2000\r\nNextState = A\r\nNextState = B, X = 1\r\n"
                           "[S2]\nCmd = Set(X = '[ab]')\nCmd = Set(Y = 'a-[a-b]')\n"),
              0u);
    // The default is evaluated when it is parsed: the quotes around CLR are gone and ^P is the
    // byte 0x10, while the pauses remain as "^::".
    EXPECT_EQ(m.Macros().Lookup("CmdDisconnect"), "^::\x10^::^::CLR");
    CPSMState* start = m.FindState("start");
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->Matches().size(), 1u);
    // The pattern keeps its quotes, as in the Stored form, whereas the next state and the assigned
    // value are plain text.
    EXPECT_EQ(start->Matches()[0]->Pattern(), "'^ERR'");
    EXPECT_EQ(start->Matches()[0]->NextState(), "Exit");
    ASSERT_EQ(start->Matches()[0]->Assignments()->size(), 1u);
    EXPECT_EQ((*start->Matches()[0]->Assignments())[0].value, "PADInvalidCmd");
    EXPECT_TRUE(start->HasRead());
    EXPECT_EQ(start->DefaultNextState(), "B") << "the later NextState counts";
    // A bracketed word opens a section; a bracketed text with a hyphen does not.
    CPSMState* ab = m.FindState("AB");
    // The text '[ab]' inside the Set of X is read as the heading of a section AB. That Set is lost
    // to S2, which therefore has no commands, and the Set of Y that follows belongs to AB.
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->Cmds().size(), 1u) << "only the Set of Y belongs to it";
    ASSERT_NE(m.FindState("S2"), nullptr);
    EXPECT_TRUE(m.FindState("S2")->Cmds().empty());
    // Without [Exit] the parser adds it.
    CPSMState* exitState = m.FindState("Exit");
    ASSERT_NE(exitState, nullptr);
    ASSERT_EQ(exitState->Cmds().size(), 1u);
    EXPECT_EQ(exitState->Cmds()[0]->Number(), PSM_Exit);
    // This is the default time-out. The "Timeout = 2000" in the script belongs to its Read command
    // and does not change the macro at parsing.
    EXPECT_EQ(m.Macros().Lookup("Timeout"), "5000");
}

TEST(PortScriptParse, BuiltinScriptsParse)
{
    for (const char* name : {"X25ViaPAD", "gatrix"}) {
        CPortStateMachine m;
        std::string text = CPortStateMachine::BuiltinScript(name);
        EXPECT_EQ(ParseText(m, text), 0u) << name;
        EXPECT_NE(m.FindState("Start"), nullptr);
    }
}

// ---- loading -------------------------------------------------------------------

TEST_F(ScriptTest, NamesArePlainAndLookedUpBesideTheLibraryThenBuiltIn)
{
    std::string params;
    CPortStateMachine a;
    // The script directory is still empty, so the built-in script is taken, whatever the case of
    // the name. The parameters are the text between the outer brackets, not yet evaluated.
    EXPECT_EQ(a.Load(port.get(), "x25viapad(Addr = '4711', Start = StartPZX31)", params), 0u);
    EXPECT_EQ(params, "Addr = '4711', Start = StartPZX31");
    EXPECT_NE(a.FindState("CheckDialResult"), nullptr);

    // The call names no extension, yet the file with ".Prg" is found. The state Mine exists only
    // in this file, so finding it tells the file from the built-in script.
    WriteScript("X25ViaPAD.Prg", "[Start]\nNextState = Mine\n[Mine]\nCmd = Exit()\n");
    CPortStateMachine b;
    EXPECT_EQ(b.Load(port.get(), "X25ViaPAD()", params), 0u);
    EXPECT_NE(b.FindState("Mine"), nullptr) << "a file beside the library wins";

    // A file without the extension is found as well.
    WriteScript("Plain", "[Start]\nCmd = Exit()\n");
    CPortStateMachine c;
    EXPECT_EQ(c.Load(port.get(), "Plain", params), 0u);

    // A name with a path in it is refused even where its last part names a script that exists. The
    // brackets are added so that each entry has the form of a call and only the name can be at
    // fault.
    for (const char* refused : {"../X25ViaPAD", "/tmp/X25ViaPAD", "a\\X25ViaPAD", "..", "sub/Plain", ""}) {
        CPortStateMachine m;
        EXPECT_NE(m.Load(port.get(), std::string(refused) + "()", params), 0u) << refused;
    }
    CPortStateMachine d;
    // The file exists at this path, but the answer is the same as for a script that does not
    // exist.
    EXPECT_EQ(d.Load(port.get(), (dir_ / "Plain").string() + "()", params), kErrScriptNotFound);
    CPortStateMachine e;
    EXPECT_EQ(e.Load(port.get(), "NoSuchScript()", params), kErrScriptNotFound);
    CPortStateMachine f;
    // "Plain" can be found, so the error comes from the missing port alone.
    EXPECT_EQ(f.Load(nullptr, "Plain", params), kErrParam);
}

// ---- running: X25ViaPAD and Gatrix over the in-memory line -------------------

TEST_F(ScriptTest, X25ViaPADDialsAndConnects)
{
    // Each Expect pairs a text the script must write with the answer the line then gives: a
    // carriage return to wake the PAD, the set-up line, and the call itself. The quotes around the
    // address are gone by the time it is dialled.
    Line().Expect("\r", ">\r\n");
    Line().Expect(kCmdInit + "\r\n", ">\r\n");
    Line().Expect("c 4711\r\n", "COM\r\n");
    CPortStateMachine m;
    EXPECT_EQ(Run(m, "X25ViaPAD(Addr = '4711')"), 0u);
    // Texts for which no Expect was set would be listed here, so an empty list shows that the
    // script sent nothing else.
    EXPECT_TRUE(Line().Unexpected().empty());
    EXPECT_TRUE(port->GetPropertyFlags() & CPort::kPropAsciiConversion);
}

TEST_F(ScriptTest, X25ViaPADAnswersGiveTheirExitCodes)
{
    // Two of the cases end only when a read times out, which would be slow on the real clock. The
    // faster clock also applies to the ports made in the loop.
    FastClock fast(*port);
    struct Case {
        const char* answer;
        // The answers are matched without regard to case, and "clr np" shows that a blank may
        // stand between the words. "1COM" does not count as a connection, so it runs into the same
        // time-out as no answer at all.
        uint32_t code;
    } cases[] = {
        {"CLROCC\r\n", kErrPADDestOccupied},
        {"Command not allowed\r\n", kErrPADInvalidCmd},
        {"clr np\r\n", kErrPADPartnerNotPresent},
        {"CLRDER\r\n", kErrPADDestPADOffline},
        {"1COM\r\n", kErrPADConnectTimeout},
        {"", kErrPADConnectTimeout},
    };
    for (const Case& c : cases) {
        // A new port for each case starts with an empty line, so no answer or written text is
        // carried over from the case before.
        ScriptPort p;
        ASSERT_EQ(p.Init(nullptr), 0u);
        p.Line().Expect("\r", ">\r\n");
        p.Line().Expect(kCmdInit + "\r\n", ">\r\n");
        p.Line().Expect("c 4711\r\n", c.answer);
        CPortStateMachine m;
        std::string params;
        m.ResetStartMacros();
        ASSERT_EQ(m.Load(&p, "X25ViaPAD(Addr = 4711)", params), 0u);
        EXPECT_EQ(m.Exec(params, 9), c.code) << c.answer;
    }
}

TEST_F(ScriptTest, X25ViaPADThatNeverPromptsEndsWithPADTimeout)
{
    // No answers are set up, so each read of the script has to run into its time-out.
    FastClock fast(*port);
    CPortStateMachine m;
    EXPECT_EQ(Run(m, "X25ViaPAD(Addr = '4711')"), kErrPADTimeout);
    // It woke the PAD, tried to disconnect and sent the initialisation.
    std::string written = Line().Written();
    // Searching backwards from position 0 can match only at the very start, so this checks what
    // the text begins with.
    EXPECT_EQ(written.rfind("\r\x10", 0), 0u) << written;
    EXPECT_NE(written.find("CLR\r\n"), std::string::npos);
    EXPECT_NE(written.find(kCmdInit + "\r\n"), std::string::npos);
    // The script must not dial as long as the PAD has given no prompt.
    EXPECT_EQ(written.find("c 4711"), std::string::npos);
}

TEST_F(ScriptTest, X25ViaPADStartPZX31TypesSlowly)
{
    FastClock fast(*port);
    // Only a lone carriage return is answered, with the prompt of this kind of PAD.
    Line().SetResponder([](const std::string& w) { return w == "\r" ? "*\r\n" : w.empty() ? "" : std::string(); });
    CPortStateMachine m;
    // The result of the run is not checked, because the test is about the first writes and the
    // delay the script has set.
    Run(m, "X25ViaPAD(Start = StartPZX31, Addr = '4711')");
    auto writes = Line().Writes();
    ASSERT_GE(writes.size(), 3u);
    // The dots arrive as separate writes, because with DelayBetweenChars set the characters are
    // written one at a time.
    EXPECT_EQ(writes[0], ".");
    EXPECT_EQ(writes[1], ".");
    EXPECT_EQ(writes[2], "\r");
    EXPECT_EQ(m.Macros().Lookup("DelayBetweenChars"), "20");
}

TEST_F(ScriptTest, GatrixLogsInWithTheAddressPasswordElseTheSetting)
{
    // The far side speaks first here, so its prompt is pushed and does not wait for a write. Each
    // later prompt is the answer to the line before it.
    Line().Push("login: ");
    Line().Expect("me\r\n", "password: ");
    Line().Expect("pw\r\n", "(Option #): ");
    Line().Expect("17\r\n", "Connected\r\n");
    CPortStateMachine a;
    // Login and password given in the call are used ahead of anything else. The two runs below
    // leave them out and so show the built-in defaults and then the values from the settings.
    EXPECT_EQ(Run(a, "Gatrix(Addr = '17', Login = 'me', Password = 'pw')"), 0u);
    EXPECT_TRUE(Line().Unexpected().empty());

    // The built-in defaults, then the settings' values.
    ScriptPort p;
    ASSERT_EQ(p.Init(nullptr), 0u);
    p.Line().Push("login:\r\n");
    p.Line().Expect("InvalidLogin\r\n", "password:\r\n");
    // The refusal ends the script early with a code of its own. By then the line has seen both the
    // login and the password, which is all this run has to show.
    p.Line().Expect("NoneGivenSecret\r\n", "Access Denied\r\n");
    CPortStateMachine b;
    std::string params;
    b.ResetStartMacros();
    ASSERT_EQ(b.Load(&p, "Gatrix(Addr = 17)", params), 0u);
    EXPECT_EQ(b.Exec(params, 9), kErrGqAccessDenied);

    // The fixture has pointed the machine settings to the test's directory, so these values go
    // there and disappear with it.
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, "SOFTWARE\\Valdrin\\Zel\\Comm\\Gatrix");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("Login", "site"));
    ASSERT_TRUE(key->SetString("Password", "FromSettings"));
    ScriptPort q;
    ASSERT_EQ(q.Init(nullptr), 0u);
    q.Line().Push("login:\r\n");
    q.Line().Expect("site\r\n", "password:\r\n");
    q.Line().Expect("FromSettings\r\n", "Access Denied\r\n");
    CPortStateMachine c;
    c.ResetStartMacros();
    ASSERT_EQ(c.Load(&q, "Gatrix(Addr = 17)", params), 0u);
    EXPECT_EQ(c.Exec(params, 9), kErrGqAccessDenied);
    EXPECT_TRUE(q.Line().Unexpected().empty());
}

TEST_F(ScriptTest, GatrixWithoutAddressDoesNotWaitForCalls)
{
    // The line has no text ready and the clock is the real one: without an address the script must
    // end with its code and not sit waiting for a caller.
    CPortStateMachine m;
    EXPECT_EQ(Run(m, "Gatrix()"), kErrGqWaitForCallsNotSupported);
}

TEST_F(ScriptTest, PasswordAndLoginNeverReachTheLog)
{
    fs::path log = dir_ / "log.txt";
    EnableLogOutput(0xFFFFFFFFu, log.c_str());
    // The opening bracket is never closed, so the pattern cannot be compiled. The two macros put
    // the login and password into that very pattern, where a message quoting it would reveal them.
    WriteScript("Leak.Prg", "[Start]\nCmd = Read(), Timeout = 500\nMatch = '('#Password##Login#, Exit\n");
    CPortStateMachine m;
    // The last parameter has no "=" and is ignored with a message. It repeats both values as plain
    // text, which gives the log a second chance to show them.
    EXPECT_EQ(Run(m, "Leak(Password = 'TopSecret9', Login = 'UserName7', TopSecret9 UserName7)"),
              kErrScriptPattern);
    DisableLogOutput();
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    // These two checks show that both messages were really written. With an empty log the checks
    // for the hidden values would pass without proving anything.
    EXPECT_NE(text.str().find("ignored"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Compilation"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("TopSecret9"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("UserName7"), std::string::npos) << text.str();
}

// ---- running: commands ---------------------------------------------------------

TEST_F(ScriptTest, WritePausesAndGaps)
{
    // The "^::" splits the write in two, with a pause in between. The test runs on the real clock,
    // because it compares the times of the writes.
    WriteScript("Pause", "[Start]\nCmd = Write(A^::B)\n");
    CPortStateMachine a;
    // The exit code comes in as a parameter, since the script sets none and would otherwise end
    // with kErrScriptExitUndefined.
    ASSERT_EQ(Run(a, "Pause(ExitCode = 0)"), 0u);
    auto writes = Line().Writes();
    auto times = Line().WriteTimes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "A");
    EXPECT_EQ(writes[1], "B");
    EXPECT_GE(times[1] - times[0], 95ms);

    ScriptPort p;
    ASSERT_EQ(p.Init(nullptr), 0u);
    // The dots must go out one by one with a gap between them. The two delays of zero or less must
    // neither fail nor hold up the script, which still ends with the code it was given.
    WriteScript("Gap", "[Start]\nCmd = Write('...'), DelayBetweenChars = 20\nCmd = Delay(-5)\nCmd = Delay(0)\n");
    CPortStateMachine b;
    std::string params;
    b.ResetStartMacros();
    // An exit code may also be given as a number, here in hexadecimal, instead of by name.
    ASSERT_EQ(b.Load(&p, "Gap(ExitCode = 0x1002D)", params), 0u);
    EXPECT_EQ(b.Exec(params, 9), kErrPADTimeout);
    writes = p.Line().Writes();
    times = p.Line().WriteTimes();
    ASSERT_EQ(writes.size(), 3u);
    // Three writes have two gaps. The lower limit lies a little under the 20 ms asked for, and the
    // upper one leaves room for a loaded machine.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 18ms);
        EXPECT_LT(times[i] - times[i - 1], 500ms);
    }
}

TEST_F(ScriptTest, ReadMatchesPiecesOnceAndDropsZeros)
{
    // The pieces "a", a zero byte, "b" and "c" make "abc", which matches and sets N to "x". The
    // next piece completes the line to "abcc", which contains the pattern again. A second match
    // would make N "xx".
    WriteScript("Rd", "[Start]\nCmd = Read(), Timeout = 1000\nMatch = 'abc', Start, N = #N#x\n"
                      "Match = 'end', Exit, ExitCode = 0\nNextState = Exit\n");
    // The length is given explicitly, because a plain literal would end at the zero byte.
    Line().Push(std::string("a\0b", 3));
    Line().Push("c");
    // The rest arrives once the script has taken what was there and asks again.
    std::thread later([this] {
        // An empty read shows that the script has used up the first pieces, so the rest is certain
        // to arrive separately and not in the same read.
        EXPECT_TRUE(Eventually([this] { return Line().EmptyReads() > 0; }));
        Line().Push("c\r\nend\r\n");
    });
    CPortStateMachine m;
    EXPECT_EQ(Run(m, "Rd()"), 0u);
    later.join();
    EXPECT_EQ(m.Macros().Lookup("N"), "x") << "the completed line is not matched again";
}

TEST_F(ScriptTest, UnknownStateGives3AndIfChooses)
{
    // If takes its first assignment when the value is not empty and its second when it is. With an
    // address the next state is Good and the script ends with 0; without one it is Bad, which no
    // section defines, and the run ends with kErrState.
    WriteScript("If", "[Start]\nCmd = If(#Addr#, Next = Good, Next = Bad)\nNextState = #Next#\n"
                      "[Good]\nNextState = Exit, ExitCode = NoError\n");
    CPortStateMachine a;
    EXPECT_EQ(Run(a, "If(Addr = '4711')"), 0u);
    CPortStateMachine b;
    EXPECT_EQ(Run(b, "If()"), kErrState);
    WriteScript("NoCode", "[Start]\nCmd = Exit()\n");
    CPortStateMachine c;
    EXPECT_EQ(Run(c, "NoCode()"), kErrScriptExitUndefined);
}

TEST_F(ScriptTest, StateCycleWithoutWaitsIsStillInterruptible)
{
    // One write on the way in shows that the cycle has been reached.
    WriteScript("Cycle", "[Start]\nCmd = Write('in')\nNextState = Other\n[Other]\nNextState = Third\n"
                         "[Third]\nNextState = Other\n");
    CPortStateMachine m;
    std::string params;
    m.ResetStartMacros();
    ASSERT_EQ(m.Load(port.get(), "Cycle()", params), 0u);
    // The cycle between Other and Third contains no read or delay, so Exec has to look for the
    // cancel event between states as well. The thread waits for the write so that the event does
    // not come before the script runs.
    std::thread cancel([this] {
        EXPECT_TRUE(Eventually([this] { return Line().Written() == "in"; }));
        port->TriggerPortEv(CPort::kEvCancelOpen);
    });
    // This is an EXPECT and not an ASSERT, because leaving the test before the join would destroy
    // a running thread and end the process.
    EXPECT_EQ(m.Exec(params, 9), kErrCancelled);
    cancel.join();
}

// ---- the port's use of scripts ---------------------------------------------------

TEST_F(ScriptTest, OpenRunsTheScriptBeforeTheOpenCompletesAndCloseDisconnects)
{
    FastClock fast(*port);
    Line().Expect("\r", ">\r\n");
    Line().Expect(kCmdInit + "\r\n", ">\r\n");
    Line().Expect("c 4711\r\n", "COM\r\n");
    // The script runs as part of the open, so when Open returns the call has been dialled and
    // answered.
    EXPECT_EQ(port->Open("COM2 << X25ViaPAD(Addr = '4711')"), 0u);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_TRUE(port->GetScriptFlags() & CPort::kScriptRanOK);
    EXPECT_EQ(port->Close(), 0u);
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow, and
    // the C of CLR is one of them.
    EXPECT_NE(Line().Written().find("\x10" "CLR\r\n"), std::string::npos) << "SendDisconnectCmd ran";
    // The close clears the script flags, so the next open does not start with the result of this
    // run.
    EXPECT_EQ(port->GetScriptFlags(), 0u);
}

TEST_F(ScriptTest, FailedScriptFailsTheOpenAndMissingScriptIsNotFound)
{
    FastClock fast(*port);
    EXPECT_EQ(port->Open("COM2 << X25ViaPAD(Addr = '4711')"), kErrPADTimeout);
    EXPECT_FALSE(port->IsOpen());
    PortState state;
    port->Status(state);
    // A failed script leaves the port in Opening and not in Closed. A Close is needed before the
    // port can be opened again.
    EXPECT_EQ(state, Opening);
    EXPECT_EQ(port->Close(), 0u);
    EXPECT_EQ(port->Open("COM2 << NoSuchScript(Password = x)"), kErrScriptNotFound);
}

TEST_F(ScriptTest, CancelDuringReadEndsTheOpenWith0x10018Quickly)
{
    // This test uses the real clock. The read would wait 60000 ms, so an end within 300 ms can
    // only come from the cancel.
    WriteScript("Wait", "[Start]\nCmd = Read(), Timeout = 60000\nMatch = 'x', Exit\n");
    sys::Event event(false, false);
    std::atomic<uint32_t> status{0};
    CommResTp record(&event, &status);
    ASSERT_EQ(port->StartOpenJob(record, "COM2 << Wait()"), 0u);
    // Cancelling before this flag is set could end the open before the script has started, and the
    // read would not be tested.
    ASSERT_TRUE(Eventually([&] { return (port->GetScriptFlags() & CPort::kScriptRuns) != 0; }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port->CancelJob(JobHndlTp()), 0u);
    ASSERT_TRUE(Eventually([&] { return record.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(record.GetEndResult(), kErrCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    // The record can end before the port has reached Closed, so the state is waited for and not
    // read once.
    EXPECT_TRUE(Eventually([&] { return port->GetState() == Closed; }));
}

TEST_F(ScriptTest, DisconnectRunHonoursTerminateAndIsBounded)
{
    // A disconnect state that would read for ever.
    WriteScript("Stuck", "[Start]\nNextState = Exit, ExitCode = 0\n"
                         "[SendDisconnectCmd]\nCmd = Read(), Timeout = 60000\nMatch = 'x', Exit\n"
                         "NextState = SendDisconnectCmd\n");
    {
        // The fast clock is confined to this block. The second half runs on the real clock, where
        // the 60000 ms read cannot time out and only the destruction of the port can end it.
        FastClock fast(*port);
        ASSERT_EQ(port->Open("COM2 << Stuck()"), 0u);
        // Bounded: the close comes back after the limit (fast clock).
        EXPECT_EQ(port->Close(), 0u);
    }
    ASSERT_EQ(port->Open("COM2 << Stuck()"), 0u);
    CommResTp record;
    sys::Event event(false, false);
    std::atomic<uint32_t> status{0};
    CommResTp closeRecord(&event, &status);
    // The count is taken before the close starts, so that a higher one shows the disconnect state
    // reading and not the earlier script.
    int reads = Line().EmptyReads();
    ASSERT_EQ(port->StartCloseJob(closeRecord), 0u);
    // The disconnect run reads.
    ASSERT_TRUE(Eventually([&] { return Line().EmptyReads() > reads; }));
    auto start = std::chrono::steady_clock::now();
    port.reset(); // terminate
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ScriptTest, ClosedByPeerTextBreaksTheLineOfTheIdlePort)
{
    FastClock fast(*port);
    Line().Expect("\r", ">\r\n");
    Line().Expect(kCmdInit + "\r\n", ">\r\n");
    Line().Expect("c 4711\r\n", "COM\r\n");
    ASSERT_EQ(port->Open("COM2 << X25ViaPAD(Addr = '4711')"), 0u);
    auto* conn = new TestConnection;
    ASSERT_EQ(conn->Init(port.get(), 80ul, 1, 0), 0u);
    port->AddConn(conn);
    // The text that marks the end of the call comes in lower case and in the middle of other data,
    // while no job is running.
    Line().Push("data\r\nclr\r\n");
    uint32_t code = 0;
    // The watch's idle time passes on the fast clock: some 4 s of real time,
    // more on a loaded machine.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return port->LineBroken(code); }, 30s));
    EXPECT_EQ(code, kErrLineBroken);
    CommResTp record;
    // Once the line counts as broken a job ends with that code, although the port was never
    // closed.
    EXPECT_EQ(conn->DoJob("ping", 4, nullptr, record, 2000, nullptr), kErrLineBroken);
}

// The buffer keeps the newest 10 bytes, so of the 25 letters a to y it holds p to y. Five more
// bytes push out p to t and leave "uvwxyclr\r\n". A search must follow the order of arrival, or
// the oldest byte would seem to follow the newest.
TEST(RoundRobinBuffer, HoldsTheLastBytesAndFindsTextsWithoutCase)
{
    CRoundRobinBuffer b;
    ASSERT_EQ(b.Init(10), 0u);
    b.Add("abcdefghijklmnopqrstuvwxy", 25);
    EXPECT_EQ(b.Held(), "pqrstuvwxy");
    EXPECT_TRUE(b.Contains("PQR"));
    EXPECT_FALSE(b.Contains("YP")) << "no match across the newest and the oldest byte";
    b.Add("clr\r\n", 5);
    EXPECT_TRUE(b.Contains("CLR"));
}

TEST_F(ScriptTest, ClosedByPeerSettingsAreClamped)
{
    WriteScript("Cbp", "[Start]\nNextState = Exit, ExitCode = 0\n[CheckIfClosedByPeer]\n"
                       "Cmd = Set(ClosedByPeerIdleTime = 5000)\nCmd = Set(ClosedByPeerBufSize = 1000)\n"
                       "Cmd = ClosedIfFound('clr')\nCmd = ClosedIfFound(#Undefined#)\n");
    CPortStateMachine m;
    ASSERT_EQ(Run(m, "Cbp()"), 0u);
    uint32_t idle = 0;
    uint32_t size = 0;
    std::vector<std::string> texts;
    // Values outside the limits are moved to the nearest one: an idle time of 5000 is raised to
    // 10000 and a buffer of 1000 is cut to 500. The undefined macro gives an empty text, which is
    // left out of the list, and the text that stays is kept in capitals.
    m.GetClosedByPeerSettings(idle, size, texts);
    EXPECT_EQ(idle, 10000u);
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(texts, std::vector<std::string>{"CLR"});
}
