/*
 * Maps ids to object pointers, and pointers back to ids, for one process-wide registry guarded by
 * a single mutex. Resolve turns an id into a Pin that counts against the entry, and releasing the
 * Pin counts it down again. Unregister hides the entry first and then blocks until that count is
 * zero, so an object reached through a Pin stays registered while the Pin lives. A thread that
 * holds a Pin on an id must therefore not unregister that id.
 */
#include "Comm/ObjRegistry.h"

namespace comm {

CCommObjRegistry& CCommObjRegistry::Instance()
{
    // Never destroyed: objects may leave it during static destruction.
    static CCommObjRegistry* registry = new CCommObjRegistry;
    return *registry;
}

uint32_t CCommObjRegistry::Register(void* object, uint32_t kinds)
{
    std::lock_guard lock(mutex_);
    // Ids in use (or entries still leaving) are passed over after a wrap.
    do {
        // 0 is passed over too, because Pin uses id 0 for "holds nothing".
        ++next_;
    } while (next_ == 0 || byId_.count(next_) != 0);
    byId_[next_] = Entry{object, kinds, false, 0};
    byObject_[object] = next_;
    return next_;
}

void CCommObjRegistry::AddKinds(uint32_t id, uint32_t kinds)
{
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    if (it != byId_.end())
        it->second.kinds |= kinds;
}

void CCommObjRegistry::Unregister(uint32_t id)
{
    std::unique_lock lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    // From here Resolve hands out no new pins, so the count can only fall. The entry itself stays
    // until the wait ends, which also keeps Register from reusing the id.
    it->second.leaving = true;
    byObject_.erase(it->second.object);
    // The wait gives up the mutex while it sleeps; Unpin needs it to count down.
    unpinned_.wait(lock, [&] { return byId_.at(id).pins == 0; });
    byId_.erase(id);
}

bool CCommObjRegistry::Contains(const void* object, uint32_t kinds) const
{
    if (!object)
        return false;
    std::lock_guard lock(mutex_);
    auto it = byObject_.find(object);
    return it != byObject_.end() && (byId_.at(it->second).kinds & kinds) != 0;
}

std::vector<void*> CCommObjRegistry::ObjectsOf(uint32_t kinds) const
{
    std::vector<void*> objects;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : byId_)
        if (!entry.leaving && (entry.kinds & kinds) != 0)
            objects.push_back(entry.object);
    return objects;
}

std::vector<uint32_t> CCommObjRegistry::IdsOf(uint32_t kinds) const
{
    std::vector<uint32_t> ids;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : byId_)
        if (!entry.leaving && (entry.kinds & kinds) != 0)
            ids.push_back(id);
    return ids;
}

CCommObjRegistry::Pin CCommObjRegistry::Resolve(uint32_t id, uint32_t kinds)
{
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    // One shared kind bit is enough to match.
    if (it == byId_.end() || it->second.leaving || (it->second.kinds & kinds) == 0)
        return Pin();
    ++it->second.pins;
    return Pin(id, it->second.object);
}

void CCommObjRegistry::Unpin(uint32_t id)
{
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    // Waiters for different ids share this condition variable, so waking just one could wake the
    // wrong one.
    if (it != byId_.end() && --it->second.pins == 0)
        unpinned_.notify_all();
}

CCommObjRegistry::Pin& CCommObjRegistry::Pin::operator=(Pin&& other) noexcept
{
    if (this != &other) {
        // The pin held so far is given back first, or its count would never fall and Unregister
        // would wait forever.
        Release();
        id_ = other.id_;
        object_ = other.object_;
        // The source is emptied so that the same pin is not counted down twice.
        other.id_ = 0;
        other.object_ = nullptr;
    }
    return *this;
}

void CCommObjRegistry::Pin::Release()
{
    if (id_ != 0)
        CCommObjRegistry::Instance().Unpin(id_);
    id_ = 0;
    object_ = nullptr;
}

} // namespace comm
