// Opening the archive's dialogs through the ones the user-interface library
// installed.
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisDialogs.h"

#include "Util/Log.h"

#include <atomic>

namespace {

std::atomic<VarnisMessagesDialogFn> g_messages{nullptr};
std::atomic<VarnisStatisticDialogFn> g_statistic{nullptr};

EVarnisErrors NoDialog(const char* what)
{
    LogMsgLn("CVarnisArchive::%s - No user interface is installed.", what);
    return VARNIS_FAILED;
}

} // namespace

VarnisMessagesDialogFn SetVarnisMessagesDialog(VarnisMessagesDialogFn show)
{
    return g_messages.exchange(show);
}

VarnisStatisticDialogFn SetVarnisStatisticDialog(VarnisStatisticDialogFn show)
{
    return g_statistic.exchange(show);
}

EVarnisErrors CVarnisArchive::ShowMessages(void* parent)
{
    VarnisMessagesDialogFn show = g_messages.load();
    if (!show)
        return NoDialog("ShowMessages");
    show(*this, std::string(), parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::ShowMessages(const GUID& guid, void* parent)
{
    VarnisMessagesDialogFn show = g_messages.load();
    if (!show)
        return NoDialog("ShowMessages");
    std::string name;
    if (CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid))
        name = connector->GetName();
    show(*this, name, parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::ShowStatistic(void* parent)
{
    VarnisStatisticDialogFn show = g_statistic.load();
    if (!show)
        return NoDialog("ShowStatistic");
    show(*this, parent);
    return VARNIS_OK;
}
