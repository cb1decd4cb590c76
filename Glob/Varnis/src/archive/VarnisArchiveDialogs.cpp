// Opening the archive's dialogs through the ones the user-interface library
// installed.
#include "Varnis/archive/VarnisArchiveDialogs.h"

#include "Varnis/archive/VarnisArchive.h"

#include "Util/Log.h"

#include <atomic>

namespace {

// Atomic because the dialogs may be exchanged while another thread fetches them. Nothing here
// deletes the object, so whoever installs it must keep it alive while it is in use.
std::atomic<IVarnisArchiveDialogs*> g_dialogs{nullptr};

// Fetches the pointer once, so that the caller tests and uses the same one. When it is null, the
// log names the operation that was asked for.
IVarnisArchiveDialogs* Dialogs(const char* operation)
{
    IVarnisArchiveDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        LogMsgLn("CVarnisArchive::%s - No user interface is installed.", operation);
    return dialogs;
}

} // namespace

// Hands back the previous dialogs so that the caller can restore them; null uninstalls.
IVarnisArchiveDialogs* SetVarnisArchiveDialogs(IVarnisArchiveDialogs* dialogs)
{
    return g_dialogs.exchange(dialogs);
}

IVarnisArchiveDialogs* GetVarnisArchiveDialogs()
{
    return g_dialogs.load();
}

EVarnisErrors CVarnisArchive::ShowMessages(void* parent)
{
    IVarnisArchiveDialogs* dialogs = Dialogs("ShowMessages");
    if (!dialogs)
        return VARNIS_FAILED;
    dialogs->ShowMessages(*this, std::string(), parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::ShowMessages(const GUID& guid, void* parent)
{
    IVarnisArchiveDialogs* dialogs = Dialogs("ShowMessages");
    if (!dialogs)
        return VARNIS_FAILED;
    // Stays empty when no connector has this GUID, and the dialog then gets the same call as from
    // the overload above.
    std::string name;
    if (CVarnisMeasuringPointConnector* connector = GetMeasuringPointConnector(guid))
        name = connector->GetName();
    dialogs->ShowMessages(*this, name, parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::Configure(void* parent, const char* name)
{
    // Set before the dialogs are looked up, so the new name stays even when VARNIS_FAILED is
    // returned.
    if (name)
        SetName(name);
    IVarnisArchiveDialogs* dialogs = Dialogs("Configure");
    if (!dialogs)
        return VARNIS_FAILED;
    dialogs->Configure(*this, parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::ShowStatistic(void* parent)
{
    IVarnisArchiveDialogs* dialogs = Dialogs("ShowStatistic");
    if (!dialogs)
        return VARNIS_FAILED;
    // The dialog works on this archive object itself, and VARNIS_OK says only that it was called.
    dialogs->ShowStatistic(*this, parent);
    return VARNIS_OK;
}

EVarnisErrors CVarnisArchive::ManageArchiveData(void* parent)
{
    IVarnisArchiveDialogs* dialogs = Dialogs("ManageArchiveData");
    if (!dialogs)
        return VARNIS_FAILED;
    dialogs->ManageArchiveData(*this, parent);
    return VARNIS_OK;
}
