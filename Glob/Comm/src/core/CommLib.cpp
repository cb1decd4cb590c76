#include "Comm/CommLib.h"

#include "Comm/ClockSync.h"
#include "Comm/Connection.h"
#include "Comm/DialUp.h"
#include "Comm/PexilSerialPort.h"
#include "Comm/Port.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/ProfiBusDPV1Port.h"
#include "Comm/SrvSocket.h"
#include "Util/Log.h"
#include "platform/sys/Module.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_released{false};

struct EventThreadSlot {
    std::mutex mutex;
    EventThreadStopFct stop;
};

EventThreadSlot& EventThread()
{
    static EventThreadSlot* slot = new EventThreadSlot;
    return *slot;
}

// Stops the modem lines' event thread when one was registered.
void StopEventThread()
{
    EventThreadStopFct stop;
    {
        EventThreadSlot& slot = EventThread();
        std::lock_guard lock(slot.mutex);
        stop.swap(slot.stop);
    }
    if (stop && !stop(kEventThreadStopWaitMs))
        LogMsgLn("CTAPIApp::~CTAPIApp(): TAPIEvent-Thread nicht beendet");
}
} // namespace

void RegisterEventThreadStop(EventThreadStopFct stop)
{
    EventThreadSlot& slot = EventThread();
    std::lock_guard lock(slot.mutex);
    slot.stop = std::move(stop);
}

const std::string& GetCommModulePath()
{
    static const std::string path = sys::ModulePathOf(reinterpret_cast<const void*>(&ReleaseCommAPI));
    return path;
}

void ReleaseCommAPI()
{
    if (g_released.exchange(true))
        return;
    // Clock synchronisation, dial-up, redirector, TCP, sockets, PROFIBUS,
    // modem lines and PEXILi cards release here in this order once they are
    // part of the library.
    DestroySyncBoxPort();
    DestroySyncThread();
    CRASAPI::ReleaseAPI();
    CSrvSocketMap::Release();
    CProfiBusDPV1Port::ReleaseAPI();
    CProfiBusDPPort::ReleaseAPI();
    StopEventThread();
    CPort::ReleaseAPI();
    CPexilSerialPort::ReleaseAPI();
    CConnection::DestroyLSMap();
}
