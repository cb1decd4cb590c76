#pragma once
// Logging and tracing: trace lines go to the debugger output (stderr), log
// lines also to the log file. Every process that loads the library shares a
// table of logging states through which another process can steer it.
#include <cstdint>
#include <string>
#include <vector>

#define ZEL_PRINTF(f, a) __attribute__((format(printf, f, a)))

void TrcMsg(const char* fmt, ...) ZEL_PRINTF(1, 2);
void TrcMsgLn(const char* fmt, ...) ZEL_PRINTF(1, 2);
void LogMsg(const char* fmt, ...) ZEL_PRINTF(1, 2);
void LogMsgLn(const char* fmt, ...) ZEL_PRINTF(1, 2);
void LogMsg(uint32_t mask, const char* fmt, ...) ZEL_PRINTF(2, 3);
void LogMsgLn(uint32_t mask, const char* fmt, ...) ZEL_PRINTF(2, 3);
// `error` is an errno value.
void LogSysErrMsg(const char* what, long error);
void TrcLastSysErrTxt();

// The log file is created for its owner only and never opened through a
// symbolic link: a link in its place loses the lines and is reported once on
// the debugger output.
void EnableTraceOutput();
void DisableTraceOutput();
void EnableLogOutput(uint32_t mask, const char* file);
void EnableLogOutput(const char* file);
void DisableLogOutput();

// One process record of the shared table.
struct LSProcIDTp {
    uint32_t processId = 0;
    std::string appName;
};

class CLogStuff {
public:
    static CLogStuff* GetInstance();

    // Library start with the path of the library file (settings are read from
    // it with the extension "Ini"); nullptr completes the process's record.
    void Init(const char* modulePath);
    void SetTrcState(uint32_t processId, int state);
    void SetLogState(uint32_t processId, int mask, const char* file);
    void UpdateLocalState();
    static void GetZelApps(std::vector<LSProcIDTp>& apps);

    ~CLogStuff();
    CLogStuff(const CLogStuff&) = delete;
    CLogStuff& operator=(const CLogStuff&) = delete;

private:
    CLogStuff() = default;
};
