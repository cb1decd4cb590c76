#include "Comm/CommLib.h"

#include "Comm/Connection.h"
#include "Comm/DialUp.h"
#include "Comm/Port.h"
#include "Comm/SrvSocket.h"
#include "platform/sys/Module.h"

#include <atomic>

namespace {
std::atomic<bool> g_released{false};
} // namespace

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
    CRASAPI::ReleaseAPI();
    CSrvSocketMap::Release();
    CPort::ReleaseAPI();
    CConnection::DestroyLSMap();
}
