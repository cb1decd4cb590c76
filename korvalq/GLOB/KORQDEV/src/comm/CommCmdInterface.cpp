/*
 * Hands out a command interface for a connection kind, from a factory registered with SetFactory
 * or else from MakeLinkCommCmdInterface; one mutex guards the table.
 */
#include "KorQDev/comm/CommCmdInterface.h"

#include <map>
#include <mutex>

namespace {
std::mutex g_lock;
std::map<kordev::ConnectionKind, CCommCmdInterface::Factory>& Factories()
{
    static std::map<kordev::ConnectionKind, CCommCmdInterface::Factory> factories;
    return factories;
}
} // namespace

std::unique_ptr<CCommCmdInterface> CCommCmdInterface::Create(kordev::ConnectionKind kind, KorDevice* device)
{
    Factory factory;
    {
        std::lock_guard lock(g_lock);
        auto it = Factories().find(kind);
        if (kind == kordev::ConnectionKind::None)
            return nullptr;
        if (it == Factories().end())
            factory = [kind](KorDevice* device) { return kordev::MakeLinkCommCmdInterface(kind, device); };
        else
            factory = it->second;
    }
    // Runs on a copy after the lock is released, because std::mutex is not recursive and a factory
    // calling SetFactory or Create would block itself.
    return factory(device);
}

void CCommCmdInterface::SetFactory(kordev::ConnectionKind kind, Factory factory)
{
    std::lock_guard lock(g_lock);
    if (factory)
        Factories()[kind] = std::move(factory);
    else
        Factories().erase(kind);
}
