// Placeholder so the library links; replaced by the real logging.
#include "Util/Log.h"
void TrcMsg(const char*, ...) {}
void TrcMsgLn(const char*, ...) {}
void LogMsg(const char*, ...) {}
void LogMsgLn(const char*, ...) {}
void LogMsg(uint32_t, const char*, ...) {}
void LogMsgLn(uint32_t, const char*, ...) {}
void LogSysErrMsg(const char*, long) {}
void TrcLastSysErrTxt() {}
void EnableTraceOutput() {}
void DisableTraceOutput() {}
void EnableLogOutput(uint32_t, const char*) {}
void EnableLogOutput(const char*) {}
void DisableLogOutput() {}
