// The built-in port scripts "X25ViaPAD" and "Gatrix". A script file of the
// same name in the library's directory takes precedence.
#include "Comm/PortStateMachine.h"
#include "ScriptText.h"

namespace {

// Supplies the texts of two built-in scripts, each a set of states in square brackets, and a
// lookup that returns one by name. [MacroDefaults] gives macros their starting values, commands
// and transitions can change them, and #Name# inserts the present value. In a state the Cmd lines
// run in order; a Match line picks the next state by what was received, and NextState applies when
// none does. ExitCode, set on the way out, is the result of the run. Both scripts branch on an
// empty Addr: the first then waits for a call, the second gives up.
const char kX25ViaPAD[] = R"PRG(; X.25 call through a PAD on a serial line; waits for a call without Addr.
[MacroDefaults]
CmdInit = 'SET 1:1, 2:0, 3:18, 4:2, 5:1, 6:5, 7:0, 8:0, 9:0, 10:0, 12:1, 13:0, 14:0, 15:0'
CmdConnect = 'c '
CmdDisconnect = ^::^P^::^::'CLR'
MsgConnect = 'COM'
MsgDisconnect = 'CLR'
MsgPrompt = '>'
MsgInvalidCmd = 'InvalidCommand'
MsgDestPADOffline = 'CLRDER'
MsgPartnerNotPresent = 'CLRNP'
MsgOccupied = 'CLROCC'
MsgTimeout = 'Timeout'
Addr = ''
Timeout = 5000
DelayBetweenChars = 0
IgnoreCase = 1
IgnoreSpaces = 1
ExitCode = ExitCodeUndefined
ASCIIConversionNeeded = 1

[Start]
NextState = ActivatePAD

; A PAD model that needs its own initialisation and slow typing.
[StartPZX31]
Cmd = Set(CmdInit = 'SET 1:1, 2:0, 3:18, 4:0, 5:0, 6:13, 7:0, 9:0, 10:0, 12:0, 13:0, 14:0, 15:1')
Cmd = Set(MsgPrompt = '*')
Cmd = Write('..'), DelayBetweenChars = 20
Cmd = Delay(50)
NextState = ActivatePAD

[ActivatePAD]
Cmd = Write($0D)
Cmd = Delay(100)
NextState = CheckPADReady

[CheckPADReady]
Cmd = Read(), Timeout = 2000
Match = '^>$', SendInitCmd
Match = '^<$', SendInitCmd
Match = '^<>$', SendInitCmd
Match = '^'#MsgPrompt#'$', SendInitCmd
Match = '^'#MsgPrompt2#'$', SendInitCmd
NextState = TryDisconnect

[TryDisconnect]
Cmd = WriteLn(#CmdDisconnect#)
Cmd = Delay(500)
NextState = SendInitCmd

[SendInitCmd]
Cmd = WriteLn(#CmdInit#)
Cmd = If(#Addr#, FollowingState = SendDialCmd, FollowingState = WaitForConnectMsg)
NextState = CheckInitCmdExecuted

[CheckInitCmdExecuted]
Cmd = Read(), Timeout = 2000
Match = '^>$', #FollowingState#
Match = '^<$', #FollowingState#
Match = '^<>$', #FollowingState#
Match = '^'#MsgPrompt#'$', #FollowingState#
Match = '^'#MsgPrompt2#'$', #FollowingState#
Match = '^ERR', Exit, ExitCode = PADInvalidCmd
Match = 'INVALIDCOMMAND', Exit, ExitCode = PADInvalidCmd
Match = 'COMMANDNOTALLOWED', Exit, ExitCode = PADInvalidCmd
Match = #MsgInvalidCmd#, Exit, ExitCode = PADInvalidCmd
Match = #MsgInvalidCmd2#, Exit, ExitCode = PADInvalidCmd
NextState = Exit, ExitCode = PADTimeout

[SendDialCmd]
Cmd = WriteLn(#CmdConnect##Addr#)
NextState = CheckDialResult

[CheckDialResult]
Cmd = Read(), Timeout = 10000
Match = '^ERR', Exit, ExitCode = PADInvalidCmd
Match = 'INVALIDCOMMAND', Exit, ExitCode = PADInvalidCmd
Match = 'COMMANDNOTALLOWED', Exit, ExitCode = PADInvalidCmd
Match = #MsgInvalidCmd#, Exit, ExitCode = PADInvalidCmd
Match = #MsgInvalidCmd2#, Exit, ExitCode = PADInvalidCmd
Match = 'CLROCC', Exit, ExitCode = PADDestOccupied
Match = 'CLRNUMBERBUSY', Exit, ExitCode = PADDestOccupied
Match = #MsgOccupied#, Exit, ExitCode = PADDestOccupied
Match = #MsgOccupied2#, Exit, ExitCode = PADDestOccupied
Match = 'CLRNP', Exit, ExitCode = PADPartnerNotPresent
Match = #MsgPartnerNotPresent#, Exit, ExitCode = PADPartnerNotPresent
Match = #MsgPartnerNotPresent2#, Exit, ExitCode = PADPartnerNotPresent
Match = 'CLRDER', Exit, ExitCode = PADDestPADOffline
Match = #MsgDestPADOffline#, Exit, ExitCode = PADDestPADOffline
Match = #MsgDestPADOffline2#, Exit, ExitCode = PADDestPADOffline
Match = 'TIMEOUT', Exit, ExitCode = PADConnectTimeout
Match = #MsgTimeout#, Exit, ExitCode = PADConnectTimeout
Match = #MsgTimeout2#, Exit, ExitCode = PADConnectTimeout
Match = [a-z0-9]COM, CheckDialResult
Match = COM[a-z0-9], CheckDialResult
Match = 'COM', Exit, ExitCode = NoError
Match = #MsgConnect#, Exit, ExitCode = NoError
Match = #MsgConnect2#, Exit, ExitCode = NoError
NextState = Exit, ExitCode = PADConnectTimeout

[WaitForConnectMsg]
Cmd = Read(), Timeout = 0, IgnoreSpaces = 1, IgnoreCase = 1
Match = 'COM', Exit, ExitCode = NoError
Match = #MsgConnect#, Exit, ExitCode = NoError
Match = #MsgConnect2#, Exit, ExitCode = NoError
NextState = WaitForConnectMsg

[SendDisconnectCmd]
Cmd = WriteLn(#CmdDisconnect#)
Cmd = Delay(500)
NextState = Exit, ExitCode = NoError

[CheckIfClosedByPeer]
Cmd = Set(ClosedByPeerIdleTime = 60000)
Cmd = Set(ClosedByPeerBufSize = 100)
Cmd = ClosedIfFound(#MsgDisconnect#)
Cmd = ClosedIfFound(#MsgDisconnect2#)
)PRG";

// Login and Password come from the settings (see CPortStateMachine::Load).
const char kGatrix[] = R"PRG(; Log-on to a Gatrix dial-in gateway, which then connects to Addr.
[MacroDefaults]
MsgLogin = 'login:'
MsgPassword = 'password:'
MsgOption = '(Option #):'
MsgConnected = 'Connected'
MsgAccessDenied = 'Access Denied'
Timeout = 5000
DelayBetweenChars = 0
IgnoreCase = 1
IgnoreSpaces = 1
ExitCode = ExitCodeUndefined
Addr = ''

[Start]
Cmd = If(#Addr#, FollowingState = WaitReqLogin, FollowingState = AddrUndef)
NextState = #FollowingState#

[AddrUndef]
NextState = Exit, ExitCode = GqWaitForCallsNotSupported

[WaitReqLogin]
Cmd = Read(), Timeout = 5000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgLogin#, SendLogin
Match = #MsgPassword#, ActivateGq2
NextState = ActivateGq

[SendLogin]
Cmd = WriteLn(#Login#)
NextState = WaitReqPassword

[WaitReqPassword]
Cmd = Read(), Timeout = 5000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgPassword#, SendPassword
Match = #MsgLogin#, Exit, ExitCode = GqBehavesCrazy
Match = #MsgAccessDenied#, Exit, ExitCode = GqAccessDenied
NextState = Exit, ExitCode = GqTimeout

[SendPassword]
Cmd = WriteLn(#Password#)
NextState = WaitReqOption

[WaitReqOption]
Cmd = Read(), Timeout = 10000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgOption#, SendOption
Match = #MsgLogin#, Exit, ExitCode = GqIllegalPasswordOrLogin
Match = #MsgAccessDenied#, Exit, ExitCode = GqAccessDenied
NextState = Exit, ExitCode = GqTimeout

[SendOption]
Cmd = WriteLn(#Addr#)
NextState = WaitGqACK

[WaitGqACK]
Cmd = Read(), Timeout = 5000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgConnected#, Exit, ExitCode = NoError
NextState = Exit, ExitCode = GqTimeout

[ActivateGq]
Cmd = WriteLn('')
NextState = ActivateCheck

[ActivateCheck]
Cmd = Read(), Timeout = 5000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgLogin#, SendLogin
Match = #MsgPassword#, ActivateGq2
NextState = Exit, ExitCode = GqTimeout

[ActivateGq2]
Cmd = WriteLn('')
NextState = ActivateCheck2

[ActivateCheck2]
Cmd = Read(), Timeout = 5000, IgnoreCase = 1, IgnoreSpaces = 1
Match = #MsgLogin#, SendLogin
Match = #MsgPassword#, Exit, ExitCode = GqBehavesCrazy
NextState = Exit, ExitCode = GqTimeout

[Exit]
Cmd = Exit()
)PRG";

} // namespace

// Returns a pointer to one of the constant texts above. They live as long as the program, so the
// caller must neither free nor change them. A new script needs its own constant and its own
// comparison here.
const char* CPortStateMachine::BuiltinScript(const std::string& name)
{
    // Folds the case once, so "x25viapad" finds its script too; the names compared below must
    // therefore be written in capitals.
    std::string upper = psm::Upper(name);
    // No transition in this script leads to StartPZX31 or SendDisconnectCmd; they are entered by
    // giving the macro Start their name. In CheckDialResult the order of the Match lines matters,
    // since the first that fits wins: "1COM" fits [a-z0-9]COM and keeps the state reading, while a
    // bare "COM" ends with NoError. With 'COM' listed first, both would count as connected.
    if (upper == "X25VIAPAD")
        return kX25ViaPAD;
    // Here the meaning of a prompt depends on the state. A login prompt right after Login was sent
    // gives GqBehavesCrazy, but after Password it gives GqIllegalPasswordOrLogin. A password
    // prompt that comes first is answered with an empty line to get back to the login prompt;
    // another one in ActivateCheck2 ends the run, so the two sides cannot go round in circles.
    if (upper == "GATRIX")
        return kGatrix;
    // Null means that no built-in script has this name, so the result must be tested before it is
    // used as text.
    return nullptr;
}
