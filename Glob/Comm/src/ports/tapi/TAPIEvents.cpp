// The event thread of the telephony application: it reads the modems'
// result lines (V.250, verbose) and turns them into line states and end
// results. Once a call is connected the data belongs to the port, and only a
// hang-up of the line is watched.
#include "Comm/TAPIApp.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <string_view>
#include <strings.h>

namespace {

// What a modem that lost the carrier puts into the data (verbose results).
constexpr std::string_view kNoCarrier = "\r\nNO CARRIER\r";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// A command as the log shows it: the number of a dial command masked as
// secrets are ("ATD***").
std::string Loggable(const std::string& command)
{
    if (command.size() > 3 && ::strncasecmp(command.c_str(), "ATD", 3) == 0)
        return command.substr(0, 3) + "***";
    return command;
}

std::string Trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

namespace comm {

bool TakeModemResult(std::string& pending, char c, std::string& result)
{
    if (c != '\r' && c != '\n') {
        pending += c;
        // Longer lines are noise: the oldest bytes go.
        if (pending.size() > kMaxResultLine)
            pending.erase(0, pending.size() - kMaxResultLine);
        return false;
    }
    result = Trimmed(pending);
    pending.clear();
    return !result.empty();
}

} // namespace comm

bool CTAPIApp::Core::SendCommand(CTAPILine& line, const std::string& command)
{
    LogMsgLn(256, "CTAPIApp: -> modem: %s", Loggable(command).c_str());
    std::string text = command + "\r";
    size_t done = 0;
    while (done < text.size()) {
        size_t written = 0;
        int error = line.m_Serial->Write(text.data() + done, text.size() - done, written);
        if (error != 0 || written == 0)
            return false; // a command line fits any output queue: a full one is a stuck modem
        done += written;
    }
    return true;
}

HCALL CTAPIApp::Core::NewCallHandle()
{
    if (m_NextCall == 0)
        ++m_NextCall;
    return m_NextCall++;
}

bool CTAPIApp::Core::StartCall(const LinePtr& line)
{
    if (line->m_DialCommand.empty()) {
        line->m_Phase = CTAPILine::Phase::Waiting;
        return true;
    }
    if (!SendCommand(*line, line->m_DialCommand))
        return false;
    // The reply to dialling: the call exists.
    LogMsgLn(256, "LINE_REPLY erhalten: TLS_Opening");
    m_Requests.erase(line->m_PendingRequest);
    line->m_PendingRequest = 0;
    line->m_Phase = CTAPILine::Phase::Dialling;
    line->m_CallOwned = true;
    line->m_hCall = NewCallHandle();
    m_Calls[line->m_hCall] = line;
    return true;
}

void CTAPIApp::Core::Connected(const LinePtr& line)
{
    LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_CONNECTED");
    m_Requests.erase(line->m_PendingRequest);
    line->m_PendingRequest = 0;
    line->m_Phase = CTAPILine::Phase::Connected;
    line->m_LineState = TLS_Connected;
    line->m_CommHandle = line->m_Serial->Fd();
    line->m_RcvBuf.clear();
    line->Signal();
}

void CTAPIApp::Core::Fail(const LinePtr& line, uint32_t code)
{
    m_Requests.erase(line->m_PendingRequest);
    line->m_PendingRequest = 0;
    line->m_Phase = CTAPILine::Phase::Failed;
    line->SetEndResult(code);
    line->Signal();
}

void CTAPIApp::Core::OnResult(const LinePtr& line, const std::string& result)
{
    if (StartsWith(result, "AT") || StartsWith(result, "at"))
        return; // the modem's echo
    LogMsgLn(256, "CTAPIApp: <- modem: %s", result.c_str());
    using Phase = CTAPILine::Phase;
    const Phase phase = line->m_Phase;
    if (result == "ERROR" && phase != Phase::Connected && phase != Phase::Failed) {
        Fail(line, comm::MapLineErr(comm::kLineErrOperationFailed));
        return;
    }
    switch (phase) {
    case Phase::Init:
        if (result == "OK" && !StartCall(line))
            Fail(line, comm::MapLineErr(comm::kLineErrOperationFailed));
        return;
    case Phase::Waiting:
        if (result != "RING")
            return;
        LogMsgLn(256, "LINE_APPNEWCALL erhalten und LINECALLPRIVILEGE_OWNER");
        line->m_hCall = NewCallHandle();
        line->m_CallOwned = true;
        m_Calls[line->m_hCall] = line;
        if (!SendCommand(*line, "ATA")) {
            Fail(line, comm::MapLineErr(comm::kLineErrOperationFailed));
            return;
        }
        line->m_PendingRequest = m_NextRequest++;
        m_Requests[line->m_PendingRequest] = line;
        line->m_Phase = Phase::Answering;
        line->m_DialStart = sys::TickCount();
        return;
    case Phase::Dialling:
    case Phase::Answering:
        if (StartsWith(result, "CONNECT")) {
            Connected(line);
        } else if (result == "BUSY") {
            LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_BUSY");
            Fail(line, comm::kErrTapiBusy);
        } else if (result == "NO DIALTONE" || result == "NO DIAL TONE") {
            LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_DISCONNECTED");
            Fail(line, comm::MapDisconnectMode(comm::kDisconnectNoDialtone));
        } else if (result == "NO ANSWER") {
            LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_DISCONNECTED");
            Fail(line, comm::MapDisconnectMode(comm::kDisconnectNoAnswer));
        } else if (result == "NO CARRIER") {
            LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_DISCONNECTED");
            Fail(line, comm::MapDisconnectMode(comm::kDisconnectUnavail));
        }
        return;
    case Phase::Connected:
    case Phase::Failed: return;
    }
}

// Under the application lock.
bool CTAPIApp::Core::ServeLine(const LinePtr& line)
{
    std::lock_guard lineLock(line->m_Lock);
    if (!line->m_Serial->IsOpen())
        return true;
    if (line->m_Phase == CTAPILine::Phase::Connected)
        return !line->m_Serial->HungUp();
    char buf[256];
    for (;;) {
        size_t got = 0;
        int error = line->m_Serial->Read(buf, sizeof buf, got);
        if (error != 0) {
            if (!sys::SerialHungUp(error))
                LogMsgLn("CTAPIApp::AnalyseTAPIEvent(): the modem line failed: %i", error);
            return false;
        }
        if (got == 0)
            return true;
        std::string result;
        for (size_t i = 0; i < got; ++i) {
            if (!comm::TakeModemResult(line->m_RcvBuf, buf[i], result))
                continue;
            OnResult(line, result);
            if (line->m_Phase == CTAPILine::Phase::Connected)
                return true; // what follows is the port's
        }
    }
}

uint32_t CTAPIApp::CheckReceivedData(HLINE line, const void* data, size_t size)
{
    LinePtr found = FindByHandle(line);
    if (!found)
        return comm::kErrTapiGeneral;
    std::lock_guard lineLock(found->m_Lock);
    if (found->m_Phase != CTAPILine::Phase::Connected || size == 0)
        return 0;
    // The tail of the last data is kept, for a text that comes in pieces.
    std::string& seen = found->m_RcvBuf;
    seen.append(static_cast<const char*>(data), size);
    if (seen.find(kNoCarrier) != std::string::npos) {
        LogMsgLn(256, "LINE_CALLSTATE erhalten: LINECALLSTATE_DISCONNECTED");
        found->SetEndResult(comm::MapDisconnectMode(comm::kDisconnectNormal));
        found->Signal();
        seen.clear();
        return 0;
    }
    if (seen.size() >= kNoCarrier.size())
        seen.erase(0, seen.size() - (kNoCarrier.size() - 1));
    return 0;
}

void CTAPIApp::Core::AnalyseTAPIEvent(const std::vector<LinePtr>& lines)
{
    for (const LinePtr& line : lines) {
        // The lock is let go between two lines, so callers get in.
        std::unique_ptr<sys::SerialLine> closing; // closed once the lock is let go
        std::lock_guard lock(m_Lock);
        if (m_Lines.find(line->Handle()) == m_Lines.end())
            continue;
        if (!ServeLine(line)) {
            LogMsgLn(256, "LINE_CLOSE erhalten");
            closing = RemoveLocked(line);
        }
    }
}

void CTAPIApp::Core::TAPIEvents(sys::Event& stop)
{
    for (;;) {
        std::vector<LinePtr> lines;
        std::vector<sys::WaitFd> fds;
        {
            std::lock_guard lock(m_Lock);
            for (const auto& [handle, line] : m_Lines) {
                std::lock_guard lineLock(line->m_Lock);
                if (!line->m_Serial->IsOpen())
                    continue;
                // A connected line is only watched for a hang-up or an error.
                short events = line->m_Phase == CTAPILine::Phase::Connected ? 0 : sys::kFdReadable;
                fds.push_back({line->m_Serial->Fd(), events});
                lines.push_back(line);
            }
        }
        sys::Event* events[] = {&stop, m_Wake.get()};
        uint32_t rc = sys::WaitAny(events, fds, sys::kInfinite);
        if (rc == sys::kWaitObject0 || stop.IsSet())
            return;
        if (rc == sys::kWaitFailed) {
            // A line closed while it was waited on: wait on the new set.
            LogMsgLn(256, "CTAPIApp::TAPIEvents : Defaultwert erhalten");
            if (stop.Wait(10))
                return;
            continue;
        }
        AnalyseTAPIEvent(lines);
    }
}
