/*
 * Routes a message to the first taker: the calling thread's report function, the log array pushed
 * last, the installed user interface, or the log file. The first two and the last answer OK at
 * once, so callers go on without a user.
 */
#include "Varnis/PQMessageBox.h"

#include "Varnis/VarnisException.h"

#include "Util/Log.h"

#include <atomic>
#include <utility>

namespace {

constexpr int kIdOk = 1;

std::atomic<IVarnisMessageUi*> g_ui{nullptr};

// Where the calling thread's messages go instead of a box; none: the usual way.
thread_local std::function<void(const std::string&)>* t_pReport = nullptr;

// Used from the thread that owns the user interface only.
std::vector<std::vector<std::string>*>& LogArrays()
{
    // A stack of pointers to the callers' vectors; each must stay alive until it is popped.
    static std::vector<std::vector<std::string>*> arrays;
    return arrays;
}

} // namespace

IVarnisMessageUi* SetVarnisMessageUi(IVarnisMessageUi* ui)
{
    // The caller gets the former interface back and can restore it later.
    return g_ui.exchange(ui);
}

IVarnisMessageUi* GetVarnisMessageUi()
{
    return g_ui.load();
}

CPQMessageBox::ThreadReport::ThreadReport(std::function<void(const std::string&)> report)
    : m_Report(std::move(report)), m_pPrevious(t_pReport)
{
    // Points into this object, so it must be destroyed on the same thread, nested ones in reverse
    // order.
    t_pReport = &m_Report;
}

CPQMessageBox::ThreadReport::~ThreadReport()
{
    t_pReport = m_pPrevious;
}

int CPQMessageBox::Show(const std::string& text)
{
    // Tested first, so a thread with its own report never touches the unguarded log arrays.
    if (t_pReport) {
        (*t_pReport)(text);
        return kIdOk;
    }
    if (!LogArrays().empty()) {
        LogArrays().back()->push_back(text);
        return kIdOk;
    }
    if (IVarnisMessageUi* ui = g_ui.load())
        return ui->ShowMessage(text);
    LogMsgLn("Varnis message: %s", text.c_str());
    return kIdOk;
}

void CPQMessageBox::Show(const std::exception& e)
{
    // For a CVarnisException this text is empty.
    Show(ExceptionMessage(e, 255));
}

bool CPQMessageBox::IsRerouteMessageBoxToLogArray()
{
    return !LogArrays().empty();
}

void CPQMessageBox::RerouteMessageBoxToLogArray(std::vector<std::string>* log)
{
    // A pointer starts a nested reroute; null ends the latest one and does nothing when none is
    // active.
    if (log)
        LogArrays().push_back(log);
    else if (!LogArrays().empty())
        LogArrays().pop_back();
}
