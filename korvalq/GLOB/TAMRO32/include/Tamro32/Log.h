#pragma once
// The framework's own small log: a file named by EnableLogOutput, appended
// to line by line (opened and closed for every call). No trace output, no
// categories, no header line. These functions live in namespace tamro so
// that they never take the place of the utility library's functions of the
// same names.
#define TAMRO_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace tamro {

// Trace output is off for good: these write nothing.
void TrcMsg(const char* fmt, ...) TAMRO_PRINTF(1, 2);
void TrcMsgLn(const char* fmt, ...) TAMRO_PRINTF(1, 2);

// With a name: the file is opened (created when missing, for its owner
// only; its contents kept) and, when that works, the name is stored and
// output turned on; otherwise nothing changes. A symbolic link in the file's
// place is never followed: it is refused and reported in the utility
// library's log. Null: output on when a name is stored.
void EnableLogOutput(const char* file);
// Output off; the name stays stored.
void DisableLogOutput();
bool IsLogOutputEnabled();

// Appends the formatted text (at most 512 characters; LogMsgLn at most 515,
// then CR LF) while output is on. A file that has gone, or a write that
// fails, drops the text.
void LogMsg(const char* fmt, ...) TAMRO_PRINTF(1, 2);
void LogMsgLn(const char* fmt, ...) TAMRO_PRINTF(1, 2);

// "<text> - SysErr-Description: \"<description>\".\r\n" through LogMsg;
// nothing for the code 0. `error` is an errno value.
void LogSysErrMsg(const char* text, long error);
// The description of the thread's errno ("ERROR_SUCCESS" for 0) and CR LF
// to the debugger output (stderr).
void TrcLastSysErrTxt();

} // namespace tamro
