#include "Varnis/archive/VarnisArchiveDialogs.h"

#include "Varnis/archive/VarnisArchive.h"

#include "Util/Log.h"

#include <atomic>

namespace {

std::atomic<IVarnisArchiveDialogs*> g_dialogs{nullptr};

IVarnisArchiveDialogs* Dialogs(const char* operation)
{
    IVarnisArchiveDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        LogMsgLn("Varnis: %s: no dialogs installed", operation);
    return dialogs;
}

} // namespace

IVarnisArchiveDialogs* SetVarnisArchiveDialogs(IVarnisArchiveDialogs* dialogs)
{
    return g_dialogs.exchange(dialogs);
}

IVarnisArchiveDialogs* GetVarnisArchiveDialogs()
{
    return g_dialogs.load();
}

void CVarnisArchive::Configure(void* parent, const char* name)
{
    if (name)
        SetName(name);
    if (IVarnisArchiveDialogs* dialogs = Dialogs("Configure"))
        dialogs->Configure(*this, parent);
}

void CVarnisArchive::ShowStatistic(void* parent)
{
    if (IVarnisArchiveDialogs* dialogs = Dialogs("ShowStatistic"))
        dialogs->ShowStatistic(*this, parent);
}

void CVarnisArchive::ManageArchiveData(void* parent)
{
    if (IVarnisArchiveDialogs* dialogs = Dialogs("ManageArchiveData"))
        dialogs->ManageArchiveData(*this, parent);
}
