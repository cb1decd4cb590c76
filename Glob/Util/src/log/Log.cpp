/*
 * Writes formatted trace and log lines to standard error and a log file, under switches that other
 * processes can change through a shared table. Each formatted-line function first runs Prologue,
 * which completes this process's record on first use and applies new changes from the table, then
 * tests the switches, formats into a stack buffer and writes. The switches live in g; the table
 * holds a ring of change requests and the registered processes. g_initMutex is taken before the
 * segment lock, and no logging function may be called while it is held, since Prologue can take it
 * again.
 */
#include "Util/Log.h"
#include "Util/CNumbers.h"

#include "Util/UtilLib.h"
#include "log/LogState.h"
#include "log/LogTable.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Profile.h"
#include "platform/sys/SharedSegment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel::log;

namespace {

constexpr size_t kPathMax = 259;
constexpr size_t kShortLimit = 511; // TrcMsg, LogMsg
constexpr size_t kLineLimit = 515;  // the ...Ln forms and the masked LogMsg

// Per-process state. Every member is trivially destructible, so lines
// written while the process ends still find valid data.
struct ProcState {
    std::atomic<int> trace{0};
    std::atomic<uint32_t> mask{0};
    std::atomic<bool> attached{false}; // Init with a library path ran
    std::atomic<bool> complete{false}; // own record completed
    std::atomic<uint32_t> seenSerial{0};
    std::atomic<LSTable*> table{nullptr};
    std::atomic_flag pathLock = ATOMIC_FLAG_INIT;
    char path[kPathMax + 1] = {};
    char refusedLink[kPathMax + 1] = {}; // the last log path reported as a link
    char appName[kAppNameMax + 1] = {};
    int ownSlot = -1; // slot of the own record, -1 when not registered
};

ProcState g;
std::mutex g_initMutex; // serialises Init, completion and reset
std::unique_ptr<sys::SharedSegment> g_segment;

class PathGuard {
public:
    // Not reentrant: code holding a PathGuard must not call SetPath or GetPath, or it spins
    // forever.
    PathGuard() { while (g.pathLock.test_and_set(std::memory_order_acquire)) {} }
    ~PathGuard() { g.pathLock.clear(std::memory_order_release); }
};

void SetPath(const char* p)
{
    PathGuard guard;
    std::snprintf(g.path, sizeof g.path, "%s", p ? p : "");
}

std::string GetPath()
{
    PathGuard guard;
    return g.path;
}

uint32_t OwnPid() { return static_cast<uint32_t>(getpid()); }

uint32_t LoadSerial(LSTable* t)
{
    // The acquire load pairs with the release increment in WriteChange, so Prologue can look for
    // news without taking the segment lock.
    return std::atomic_ref<uint32_t>(t->changeSerial).load(std::memory_order_acquire);
}

void InitTable(void* data)
{
    auto* t = static_cast<LSTable*>(data);
    std::memset(t, 0, sizeof *t);
    std::snprintf(t->mutexName, sizeof t->mutexName, "LSZelUtil_%i", 0);
    t->changeCounter = -1;
    t->changeSerial = 0;
    t->initialised = 1;
}

// Signal 0 sends nothing and only checks the process. EPERM means that it exists but may not be
// signalled by us, so it counts as alive.
bool ProcessAlive(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Registers the own record in the first free slot. Records of processes
// that ended without leaving the table (or an earlier process with our id)
// are freed first, so crashed programs do not keep the table full.
void Register(LSTable* t)
{
    const uint32_t self = OwnPid();
    for (auto& r : t->procs)
        if (r.processId != 0 && (r.processId == self || !ProcessAlive(r.processId)))
            std::memset(&r, 0, sizeof r);
    // When every slot is taken, ownSlot stays -1: the process cannot send changes or appear in the
    // list, yet it still obeys changes addressed to its id.
    g.ownSlot = -1;
    for (int i = 0; i < kProcSlots; ++i)
        if (t->procs[i].processId == 0) {
            t->procs[i].processId = self;
            t->procs[i].appName[0] = '\0';
            g.ownSlot = i;
            return;
        }
}

bool Registered(LSTable* t)
{
    // The id is compared too, because a forked child inherits ownSlot but has another process id
    // and must not act through its parent's record.
    return g.ownSlot >= 0 && t->procs[g.ownSlot].processId == OwnPid();
}

std::string SettingsPathFor(const std::string& modulePath)
{
    size_t slash = modulePath.rfind('/');
    // "/opt/a/lib.so" becomes "/opt/a/lib.Ini". A dot before the last slash belongs to a
    // directory, as in "/opt/a.b/lib", and yields no settings path.
    size_t dot = modulePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return modulePath.substr(0, dot + 1) + "Ini";
}

void ReadSettings(const std::string& modulePath)
{
    const std::string ini = SettingsPathFor(modulePath);
    if (ini.empty())
        return;
    // The current values are passed as defaults, so a missing entry keeps what is already set.
    g.trace = static_cast<int>(sys::GetPrivateProfileInt("Trace", "Enabled", g.trace, ini));
    long long mask = sys::GetPrivateProfileInt("Logging", "Enabled", g.mask, ini);
    std::string file = sys::GetPrivateProfileString("Logging", "LogFile", GetPath(), ini);
    if (file.size() > kPathMax)
        file.resize(kPathMax);
    if (mask == 0 || file.empty()) {
        g.mask = 0;
        SetPath("");
    } else {
        g.mask = static_cast<uint32_t>(mask);
        SetPath(file.c_str());
    }
}

// A log file another process asks for: an absolute path to a regular file
// (not a link), or to a new file in an existing directory.
bool AcceptableLogPath(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    struct stat st{};
    // lstat looks at the last component itself, so a link fails the S_ISREG test even when it
    // points to a regular file.
    if (lstat(path, &st) == 0)
        return S_ISREG(st.st_mode);
    if (errno != ENOENT)
        return false;
    const char* slash = std::strrchr(path, '/');
    std::string dir = slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CompleteRecord();

// What every writing function does first.
inline void Prologue()
{
    // This test is made without a lock. Init repeats it under g_initMutex, so threads that race
    // here complete the record only once.
    if (!g.complete.load(std::memory_order_acquire))
        CompleteRecord();
    LSTable* t = g.table.load(std::memory_order_acquire);
    if (t && LoadSerial(t) != g.seenSerial.load(std::memory_order_relaxed))
        CLogStuff::GetInstance()->UpdateLocalState();
}

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void DebugOutput(const char* text, size_t len) { WriteAll(STDERR_FILENO, text, len); }

// Opens the log file for appending: created for its owner only, and never
// through a symbolic link, which is reported on the debugger output whatever
// the switches (for lines only once for a path).
int OpenLogFile(const char* path, const char* who, bool reportOnce)
{
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    if (reportOnce) {
        PathGuard guard;
        if (std::strcmp(g.refusedLink, path) == 0)
            return -1;
        std::snprintf(g.refusedLink, sizeof g.refusedLink, "%s", path);
    }
    char line[kPathMax + 120];
    int n = std::snprintf(line, sizeof line, "%s - Log file refused: \"%s\" is a symbolic link.\r\n", who, path);
    // snprintf returns the length the full text would need. With the 379-byte buffer a result of
    // 400 is cut to 378, and a negative one becomes 0.
    DebugOutput(line, std::min(static_cast<size_t>(std::max(n, 0)), sizeof line - 1));
    return -1;
}

// One line goes to the log file with one write on an appending descriptor,
// so concurrent writers never overwrite each other.
void AppendToLogFile(const char* text, size_t len)
{
    // Works on a copy, so the spin lock is not held during file access. An empty path drops the
    // line.
    std::string path = GetPath();
    if (path.empty())
        return;
    int fd = OpenLogFile(path.c_str(), "LogMsg", true);
    if (fd < 0)
        return;
    WriteAll(fd, text, len);
    close(fd);
}

// Formats into `buf` (at least limit + 3 bytes), cut at `limit` characters,
// with CR LF behind when `newline`.
size_t Format(char* buf, size_t limit, bool newline, const char* fmt, va_list ap)
{
    cnum::CLocaleScope c;
    // vsnprintf returns the uncut length, hence the min below: 600 characters under limit 515 give
    // 515, CR LF make it 517, and the terminator lands at index 517, the last byte of the callers'
    // 518-byte buffers.
    int n = std::vsnprintf(buf, limit + 1, fmt ? fmt : "", ap);
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), limit);
    if (newline) {
        buf[len++] = '\r';
        buf[len++] = '\n';
        buf[len] = '\0';
    }
    return len;
}

void Emit(const char* text, size_t len)
{
    if (g.trace.load(std::memory_order_relaxed) != 0)
        DebugOutput(text, len);
    if (g.mask.load(std::memory_order_relaxed) != 0)
        AppendToLogFile(text, len);
}

bool LogOn() { return g.trace.load(std::memory_order_relaxed) != 0 || g.mask.load(std::memory_order_relaxed) != 0; }

bool MaskOn(uint32_t mask)
{
    // Tracing lets every mask through. Otherwise one shared bit is enough: mask 6 passes when
    // g.mask is 2 but not when it is 1.
    return g.trace.load(std::memory_order_relaxed) != 0 || (mask & g.mask.load(std::memory_order_relaxed)) != 0;
}

void VLog(size_t limit, bool newline, const char* fmt, va_list ap)
{
    char buf[kLineLimit + 3];
    size_t len = Format(buf, limit, newline, fmt, ap);
    Emit(buf, len);
}

void VTrace(size_t limit, bool newline, const char* fmt, va_list ap)
{
    char buf[kLineLimit + 3];
    size_t len = Format(buf, limit, newline, fmt, ap);
    DebugOutput(buf, len);
}

std::string SysErrText(long error)
{
    char buf[256];
    const char* s = strerror_r(static_cast<int>(error), buf, sizeof buf);
    std::string text = s ? s : "";
    if (text.rfind("Unknown error", 0) == 0)
        return {};
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

void CompleteRecord()
{
    if (!g.attached.load(std::memory_order_acquire))
        ZelUtilStartup();
    CLogStuff::GetInstance()->Init(nullptr);
}

} // namespace

namespace zel::log {

std::string SegmentNameFor(const std::string& modulePath)
{
    char resolved[4096];
    // Resolving links gives processes that load the library through different paths the same
    // segment name; if that fails, the path is hashed as given. The user id in the name keeps
    // users apart.
    std::string key = realpath(modulePath.c_str(), resolved) ? resolved : modulePath;
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[96];
    std::snprintf(name, sizeof name, "ZelUtil_LS.%u.%016llx", static_cast<unsigned>(geteuid()),
                  static_cast<unsigned long long>(h));
    return name;
}

void ResetProcessState()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    // The own record is freed while the segment is still there, under its lock, and the lock's
    // scope ends before g_segment is reset.
    if (g_segment) {
        auto* t = static_cast<LSTable*>(g_segment->Data());
        sys::SharedSegmentLock sl(*g_segment);
        if (Registered(t))
            std::memset(&t->procs[g.ownSlot], 0, sizeof t->procs[0]);
    }
    // The pointer goes before the segment, so that a later Prologue finds no table instead of a
    // dangling pointer.
    g.table = nullptr;
    g_segment.reset();
    g.trace = 0;
    g.mask = 0;
    SetPath("");
    {
        PathGuard guard;
        g.refusedLink[0] = '\0';
    }
    g.appName[0] = '\0';
    g.ownSlot = -1;
    g.seenSerial = 0;
    g.complete = false;
    g.attached = false;
}

} // namespace zel::log

// ---- CLogStuff -------------------------------------------------------------

CLogStuff* CLogStuff::GetInstance()
{
    static CLogStuff instance;
    return &instance;
}

CLogStuff::~CLogStuff()
{
    // The instance is a static, so this runs at normal process exit and frees the slot in the
    // table.
    ResetProcessState();
}

// Does two jobs, each once: a library path attaches to the table and reads the settings, and null
// fills in the application name.
void CLogStuff::Init(const char* modulePath)
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!modulePath) {
        // Completion on the first write: the application name.
        if (g.complete)
            return;
        const char* app = program_invocation_short_name;
        std::snprintf(g.appName, sizeof g.appName, "%s", (app && *app) ? app : "Unknown App");
        if (g_segment) {
            auto* t = static_cast<LSTable*>(g_segment->Data());
            sys::SharedSegmentLock sl(*g_segment);
            for (auto& r : t->procs)
                if (r.processId == OwnPid()) {
                    std::snprintf(r.appName, sizeof r.appName, "%s", g.appName);
                    break;
                }
        }
        g.complete = true;
        return;
    }
    if (g.attached)
        return;
    // Set before opening, so a failed attempt is not repeated by later calls.
    g.attached = true;

    std::string error;
    g_segment = sys::SharedSegment::Open(SegmentNameFor(modulePath), sizeof(LSTable), InitTable, &error);
    if (g_segment) {
        auto* t = static_cast<LSTable*>(g_segment->Data());
        {
            // Serial and registration are handled under one lock, so a change sent to the new
            // record comes after the noted serial and is not missed.
            sys::SharedSegmentLock sl(*g_segment);
            g.seenSerial = t->changeSerial; // older changes are not for us
            Register(t);
        }
        g.table = t;
    }
    ReadSettings(modulePath);
    if (!g_segment) {
        // Logging works on without the table; nobody can steer this process.
        char line[600];
        int n = std::snprintf(line, sizeof line, "CLogStuff::Init - No shared logging table: %s\r\n",
                              error.c_str());
        if (g.trace)
            DebugOutput(line, static_cast<size_t>(std::max(n, 0)));
    }
}

namespace {

void WriteChange(LSTable* t, uint32_t pid, int32_t trace, int32_t mask, const char* path)
{
    // The ring wraps after slot 9: (9 + 1) % 10 is 0, and the oldest change is overwritten. The
    // caller must hold the segment lock.
    int32_t c = t->changeCounter < 0 ? 0 : (t->changeCounter + 1) % kChangeSlots;
    LSChangeTp& r = t->changes[c];
    std::memset(&r, 0, sizeof r);
    r.processId = pid;
    r.trace = trace;
    r.mask = mask;
    if (path)
        std::snprintf(r.path, sizeof r.path, "%s", path);
    t->changeCounter = c;
    // Raised last, once the record is whole; the new number is what makes Prologue in other
    // processes notice the change.
    std::atomic_ref<uint32_t>(t->changeSerial).fetch_add(1, std::memory_order_release);
}

} // namespace

void CLogStuff::SetTrcState(uint32_t processId, int state)
{
    if (state < 0)
        return;
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!g_segment)
        return;
    auto* t = static_cast<LSTable*>(g_segment->Data());
    sys::SharedSegmentLock sl(*g_segment);
    // Only a registered process may send changes. The target applies them when it next runs
    // UpdateLocalState, normally from Prologue, even when it is this process.
    if (Registered(t))
        WriteChange(t, processId, state, -1, nullptr);
}

void CLogStuff::SetLogState(uint32_t processId, int mask, const char* file)
{
    if (mask < 0 || (mask > 0 && !file))
        return;
    // Checked before g_initMutex is taken, because LogMsgLn may need that mutex in Prologue.
    if (mask > 0 && !AcceptableLogPath(file)) {
        LogMsgLn("CLogStuff::SetLogState - Log file refused: \"%s\".", file);
        return;
    }
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!g_segment)
        return;
    auto* t = static_cast<LSTable*>(g_segment->Data());
    sys::SharedSegmentLock sl(*g_segment);
    if (Registered(t))
        WriteChange(t, processId, -1, mask, mask > 0 ? file : nullptr);
}

// Applying a change may log and so enter Prologue while this method is still running. That works
// because both locks are released by then and seenSerial has already advanced, so the same changes
// are not applied twice.
void CLogStuff::UpdateLocalState()
{
    // Collect under the table's mutex, apply outside it.
    LSChangeTp pending[kChangeSlots];
    int count = 0;
    bool lapped = false;
    {
        std::lock_guard<std::mutex> lock(g_initMutex);
        if (!g_segment)
            return;
        auto* t = static_cast<LSTable*>(g_segment->Data());
        sys::SharedSegmentLock sl(*g_segment);
        uint32_t serial = t->changeSerial;
        // Unsigned subtraction survives the wrap: serial 2 and seenSerial 0xFFFFFFFF give 3 unseen
        // changes.
        uint32_t unseen = serial - g.seenSerial;
        if (unseen == 0)
            return;
        lapped = unseen > static_cast<uint32_t>(kChangeSlots);
        int n = lapped ? kChangeSlots : static_cast<int>(unseen);
        // Goes from oldest to newest, so later changes win. With changeCounter 1 and three unseen
        // changes, k = 2, 1, 0 reads slots 9, 0, 1.
        for (int k = n - 1; k >= 0; --k) {
            const LSChangeTp& r = t->changes[(t->changeCounter - k + kChangeSlots) % kChangeSlots];
            if (r.processId == OwnPid())
                pending[count++] = r;
        }
        g.seenSerial = serial;
    }
    if (lapped) {
        // Older changes are lost: only the newest trace and log settings count.
        int lastTrace = -1, lastMask = -1;
        // Trace and mask are searched separately because a record may carry just one of them: of
        // the pending traces 1, -1, 0 only the last 0 is kept.
        for (int i = 0; i < count; ++i) {
            if (pending[i].trace >= 0)
                lastTrace = i;
            if (pending[i].mask >= 0)
                lastMask = i;
        }
        for (int i = 0; i < count; ++i) {
            if (i != lastTrace)
                pending[i].trace = -1;
            if (i != lastMask)
                pending[i].mask = -1;
        }
    }
    for (int i = 0; i < count; ++i) {
        const LSChangeTp& r = pending[i];
        if (r.trace == 0)
            DisableTraceOutput();
        else if (r.trace > 0)
            EnableTraceOutput();
        if (r.mask == 0) {
            DisableLogOutput();
        } else if (r.mask > 0) {
            // The record was written by another process, so the path is terminated here and tested
            // again before it is opened.
            char path[sizeof r.path];
            std::memcpy(path, r.path, sizeof path);
            path[sizeof path - 1] = '\0';
            if (AcceptableLogPath(path))
                EnableLogOutput(static_cast<uint32_t>(r.mask), path);
            else
                LogMsgLn("CLogStuff::UpdateLocalState - Log file refused: \"%s\".", path);
        }
    }
}

void CLogStuff::GetZelApps(std::vector<LSProcIDTp>& apps)
{
    apps.clear();
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (!g_segment)
        return;
    auto* t = static_cast<LSTable*>(g_segment->Data());
    sys::SharedSegmentLock sl(*g_segment);
    // A name is empty until that process writes its first line, since Register blanks it and
    // completion fills it in.
    for (const auto& r : t->procs)
        if (r.processId != 0)
            apps.push_back({r.processId, std::string(r.appName, strnlen(r.appName, sizeof r.appName))});
}

// ---- switches ------------------------------------------------------------

void EnableTraceOutput() { g.trace = 1; }
void DisableTraceOutput() { g.trace = 0; }
void DisableLogOutput() { g.mask = 0; }
void EnableLogOutput(const char* file) { EnableLogOutput(0xFFFFFFFFu, file); }

// A null file changes only the mask and keeps the current path. The mask is also set when the file
// cannot be opened, and lines then go on to the former path, if there is one.
void EnableLogOutput(uint32_t mask, const char* file)
{
    g.mask = mask;
    if (!file)
        return;
    int fd = OpenLogFile(file, "EnableLogOutput", false);
    if (fd < 0)
        return;
    struct stat st{};
    // Only an empty file gets the header, so opening a used log again adds none. asctime_r ends
    // its text with a line break, which is cut off.
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        time_t now = std::chrono::system_clock::to_time_t(sys::GetClock().Now());
        struct tm local{};
        char stamp[32] = "";
        localtime_r(&now, &local);
        asctime_r(&local, stamp);
        stamp[strcspn(stamp, "\n")] = '\0';
        char header[80];
        int n = std::snprintf(header, sizeof header, "Zel-Logfile - created on %s.\r\n\r\n", stamp);
        WriteAll(fd, header, static_cast<size_t>(std::max(n, 0)));
    }
    close(fd);
    SetPath(file);
}

// ---- writing ---------------------------------------------------------------

void TrcMsg(const char* fmt, ...)
{
    // Prologue runs before the test, since a waiting change may be the one that turns tracing on.
    // These lines go to standard error, never to the log file.
    Prologue();
    if (g.trace.load(std::memory_order_relaxed) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    VTrace(kShortLimit, false, fmt, ap);
    va_end(ap);
}

void TrcMsgLn(const char* fmt, ...)
{
    Prologue();
    if (g.trace.load(std::memory_order_relaxed) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    VTrace(kLineLimit, true, fmt, ap);
    va_end(ap);
}

void LogMsg(const char* fmt, ...)
{
    Prologue();
    if (!LogOn())
        return;
    va_list ap;
    va_start(ap, fmt);
    VLog(kShortLimit, false, fmt, ap);
    va_end(ap);
}

void LogMsgLn(const char* fmt, ...)
{
    Prologue();
    if (!LogOn())
        return;
    va_list ap;
    va_start(ap, fmt);
    VLog(kLineLimit, true, fmt, ap);
    va_end(ap);
}

void LogMsg(uint32_t mask, const char* fmt, ...)
{
    Prologue();
    if (!MaskOn(mask))
        return;
    va_list ap;
    va_start(ap, fmt);
    VLog(kLineLimit, false, fmt, ap);
    va_end(ap);
}

void LogMsgLn(uint32_t mask, const char* fmt, ...)
{
    Prologue();
    if (!MaskOn(mask))
        return;
    va_list ap;
    va_start(ap, fmt);
    VLog(kLineLimit, true, fmt, ap);
    va_end(ap);
}

void LogSysErrMsg(const char* what, long error)
{
    if (error == 0)
        return;
    Prologue();
    if (!LogOn())
        return;
    LogMsg("%s - SysErr-Description: \"%s\".\r\n", what ? what : "", SysErrText(error).c_str());
}

void TrcLastSysErrTxt()
{
    // Saved first, because the calls below may change errno. The text is written whatever the
    // switches are.
    int e = errno;
    std::string text = e == 0 ? "ERROR_SUCCESS" : SysErrText(e);
    text += "\r\n";
    DebugOutput(text.data(), text.size());
}
