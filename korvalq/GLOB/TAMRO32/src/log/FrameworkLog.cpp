#include "Tamro32/Log.h"

#include "Util/CNumbers.h"
#include "Util/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace tamro {

namespace {

// The two process-wide values of the log; a mutex keeps them whole.
struct LogState {
    std::mutex mutex;
    bool enabled = false;
    std::string file;
};

LogState& State()
{
    static LogState s;
    return s;
}

// Created for its owner only, and never through a symbolic link: a link
// in the file's place is reported in the utility library's log.
int OpenNoIntr(const std::string& path, int flags, const char* who)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP)
        ::LogMsgLn("tamro::%s - Log file refused: \"%s\" is a symbolic link.", who, path.c_str());
    return fd;
}

// Appends in one write; a short or failed write drops the rest of the line.
void Append(const std::string& text)
{
    std::string file;
    {
        LogState& s = State();
        std::lock_guard lock(s.mutex);
        if (!s.enabled)
            return;
        file = s.file;
    }
    int fd = OpenNoIntr(file, O_WRONLY | O_APPEND, "LogMsg");
    if (fd < 0)
        return; // the file has gone (or is a link): the text is dropped
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

// The text cut at `limit` characters, then `end`, while output is on.
void Log(size_t limit, const char* end, const char* fmt, va_list args)
{
    if (!IsLogOutputEnabled())
        return;
    std::string out(limit + 1, '\0');
    cnum::CLocaleScope c;
    int n = std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), limit));
    Append(out + end);
}

std::string Description(long error)
{
    const char* text = std::strerror(static_cast<int>(error));
    std::string d = text ? text : "";
    if (d.empty())
        d = "Unknown error " + std::to_string(error);
    while (!d.empty() && (d.back() == '\r' || d.back() == '\n'))
        d.pop_back();
    return d;
}

} // namespace

void TrcMsg(const char*, ...) {}
void TrcMsgLn(const char*, ...) {}

void EnableLogOutput(const char* file)
{
    LogState& s = State();
    if (!file) {
        std::lock_guard lock(s.mutex);
        if (!s.file.empty())
            s.enabled = true;
        return;
    }
    int fd = OpenNoIntr(file, O_WRONLY | O_CREAT, "EnableLogOutput");
    if (fd < 0)
        return;
    ::close(fd);
    std::lock_guard lock(s.mutex);
    s.file = file;
    s.enabled = true;
}

void DisableLogOutput()
{
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    s.enabled = false;
}

bool IsLogOutputEnabled()
{
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.enabled;
}

void LogMsg(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Log(512, "", fmt, args);
    va_end(args);
}

void LogMsgLn(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Log(515, "\r\n", fmt, args);
    va_end(args);
}

void LogSysErrMsg(const char* text, long error)
{
    if (error == 0)
        return;
    LogMsg("%s - SysErr-Description: \"%s\".\r\n", text ? text : "", Description(error).c_str());
}

void TrcLastSysErrTxt()
{
    const int error = errno;
    const std::string line = (error == 0 ? std::string("ERROR_SUCCESS") : Description(error)) + "\r\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace tamro
