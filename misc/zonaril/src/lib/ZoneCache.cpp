// Library start and stop, the search path, the zone cache and the local zone.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "lib/LibState.h"
#include "zonaril/DList.h"
#include "zonaril/WinZones.h"
#include "zone/ZoneData.h"

namespace {

constexpr const char* kSystemZoneDir = "/usr/share/zoneinfo";
constexpr const char* kLocalTime = "localtime";

struct PathEntry {
    dlist_node node;
    char* dir;
};

struct CacheEntry {
    dlist_node node;
    dlist_head* cache;
    tzd_cleanup* hook;
    tzd_zonedata* zone;
    char* name;
};

struct State {
    bool up = false;
    dlist_head path{};
    dlist_head cache{};
    std::string localName;
    tzd_zonedata* local = nullptr;
    bool localForgotten = false; // read the local zone again on its next use
};

std::recursive_mutex g_lock;
State g;

using Lock = std::unique_lock<std::recursive_mutex>;

std::atomic_ref<int32_t> Refs(tzd_zonedata* z)
{
    return std::atomic_ref<int32_t>(z->refs);
}

// Takes a reference unless the zone is already on its way out.
bool TryRef(tzd_zonedata* z)
{
    int32_t n = Refs(z).load();
    while (n > 0)
        if (Refs(z).compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

// A record of type T followed by a copy of text, text pointer set.
template <typename T>
T* NewWithText(std::string_view text, char* T::*member)
{
    auto* rec = static_cast<T*>(std::calloc(1, sizeof(T) + text.size() + 1));
    if (!rec)
        return nullptr;
    rec->*member = reinterpret_cast<char*>(rec + 1);
    std::memcpy(rec->*member, text.data(), text.size());
    return rec;
}

void RemoveHookLocked(tzd_zonedata* z, tzd_cleanup* hook)
{
    for (tzd_cleanup** p = &z->hooks; *p; p = &(*p)->next)
        if (*p == hook) {
            *p = hook->next;
            std::free(hook);
            return;
        }
}

// Clean-up hook of a cache entry: the zone is gone, so is its entry.
void DropEntry(tzd_zonedata*, void* arg)
{
    Lock lock(g_lock);
    auto* e = static_cast<CacheEntry*>(arg);
    dlist_removeat(e->cache, &e->node, 0);
    std::free(e);
}

// Takes the zone's hook list; the cache's own hooks run at once, under the
// lock, so that no other thread meets an entry whose zone is going away.
tzd_cleanup* TakeHooksLocked(tzd_zonedata* z)
{
    tzd_cleanup* hooks = z->hooks;
    z->hooks = nullptr;
    tzd_cleanup** p = &hooks;
    while (*p) {
        tzd_cleanup* h = *p;
        if (h->fn == DropEntry) {
            *p = h->next;
            DropEntry(z, h->arg);
            std::free(h);
        } else {
            p = &h->next;
        }
    }
    return hooks;
}

CacheEntry* FindEntry(const char* name, const tzd_zonedata* zone)
{
    for (dlist_node* n = dlist_getat(&g.cache, nullptr, 1); n; n = dlist_getat(&g.cache, n, 1)) {
        auto* e = reinterpret_cast<CacheEntry*>(n);
        if (std::strcmp(e->name, name) == 0 && (!zone || e->zone == zone))
            return e;
    }
    return nullptr;
}

bool AddEntryLocked(tzd_zonedata* z, const char* name)
{
    if (FindEntry(name, z))
        return true;
    CacheEntry* e = NewWithText<CacheEntry>(name, &CacheEntry::name);
    if (!e)
        return false;
    e->cache = &g.cache;
    e->zone = z;
    e->hook = tzd_addcleanup(z, DropEntry, e);
    if (!e->hook) {
        std::free(e);
        return false;
    }
    dlist_insertat(&g.cache, nullptr, -1, &e->node);
    return true;
}

void FreeEntryLocked(CacheEntry* e)
{
    RemoveHookLocked(e->zone, e->hook);
    dlist_removeat(&g.cache, &e->node, 0);
    std::free(e);
}

// "localtime" entries of zones that are no longer the local zone.
void DropStaleLocalEntries(const tzd_zonedata* current)
{
    dlist_node* n = dlist_getat(&g.cache, nullptr, 1);
    while (n) {
        dlist_node* next = dlist_getat(&g.cache, n, 1);
        auto* e = reinterpret_cast<CacheEntry*>(n);
        if (e->zone != current && std::strcmp(e->name, kLocalTime) == 0)
            FreeEntryLocked(e);
        n = next;
    }
}

void AddEnvironmentDirs()
{
    if (const char* dir = std::getenv("TZDIR"))
        tzd_addtopath(dir);
    const char* list = std::getenv("TZPATH");
    if (!list)
        return;
    std::string rest = list;
    for (;;) {
        size_t colon = rest.find(':');
        std::string dir = rest.substr(0, colon);
        if (dir.empty())
            return;
        tzd_addtopath(dir.c_str());
        if (colon == std::string::npos)
            return;
        rest.erase(0, colon + 1);
    }
}

// zoneinfo and zoneinfo/posix in the parent of the program's directory, then
// in the program's directory.
void AddProgramDirs()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return;
    std::string exe(buf, static_cast<size_t>(n));
    for (int cuts = 2; cuts >= 1; --cuts) {
        std::string dir = exe;
        for (int i = 0; i < cuts; ++i) {
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos)
                break;
            dir.erase(slash);
        }
        dir += "/zoneinfo";
        tzd_addtopath(dir.c_str());
        dir += "/posix";
        tzd_addtopath(dir.c_str());
    }
}

tzd_zonedata* LoadFromPath(const std::string& name)
{
    for (dlist_node* n = dlist_getat(&g.path, nullptr, 1); n; n = dlist_getat(&g.path, n, 1)) {
        std::string file = reinterpret_cast<PathEntry*>(n)->dir + name;
        if (file.size() >= PATH_MAX)
            continue;
        if (tzd_zonedata* z = _tzd_loadfile(file.c_str(), name.c_str(), nullptr))
            return z;
    }
    return nullptr;
}

// The zone of that name from the cache or the search path, one reference taken.
tzd_zonedata* GetZoneLocked(const std::string& key)
{
    if (!zonaril::IsSafeZoneName(key))
        return nullptr;
    for (dlist_node* n = dlist_getat(&g.cache, nullptr, 1); n; n = dlist_getat(&g.cache, n, 1)) {
        auto* e = reinterpret_cast<CacheEntry*>(n);
        if (key == e->name && TryRef(e->zone))
            return e->zone;
    }
    tzd_zonedata* z = LoadFromPath(key);
    if (!z)
        return nullptr;
    if (!AddEntryLocked(z, key.c_str())) {
        zonaril::FreeZone(z);
        return nullptr;
    }
    Refs(z).fetch_add(1);
    return z;
}

// Makes the named zone the local zone; the zone it replaces goes to
// `replaced`, for the caller to release outside the lock.
int SetLocalLocked(const std::string& name, tzd_zonedata*& replaced)
{
    g.localForgotten = false;
    g.localName = name;
    tzd_zonedata* z = GetZoneLocked(name);
    replaced = std::exchange(g.local, z);
    DropStaleLocalEntries(z);
    return z && AddEntryLocked(z, name.c_str()) && AddEntryLocked(z, kLocalTime) ? 0 : -1;
}

// Makes a zone loaded outside the search path (reference count 0) the local
// zone, known as "localtime"; `replaced` as with SetLocalLocked.
int SetMadeLocalLocked(tzd_zonedata* z, tzd_zonedata*& replaced)
{
    g.localForgotten = false;
    g.localName = kLocalTime;
    Refs(z).fetch_add(1);
    replaced = std::exchange(g.local, z);
    DropStaleLocalEntries(z);
    return AddEntryLocked(z, kLocalTime) ? 0 : -1;
}

// The local zone from TZ or the system, UTC when that zone does not load;
// the zone it replaces goes to `replaced`, as with SetLocalLocked.
int ReadLocalLocked(tzd_zonedata*& replaced)
{
    const zonaril::LocalZoneSource src = zonaril::ReadLocalZoneSource();
    tzd_zonedata* made = nullptr;
    if (!src.file.empty())
        made = _tzd_loadfile(src.file.c_str(), src.name.c_str(), nullptr);
    else if (SetLocalLocked(src.name, replaced) == 0)
        return 0;
    if (!made && !src.rule.empty())
        made = zonaril::MakeRuleZone(src.rule, src.rule.c_str());
    tzd_zonedata* more = nullptr;
    const int rc = made ? SetMadeLocalLocked(made, more) : SetLocalLocked("UTC", more);
    if (!replaced)
        replaced = more; // else the failed load above has taken the old zone, and `more` is none
    return rc;
}

bool NamesLocalZone(const char* name)
{
    return !name || std::string_view(name) == kLocalTime;
}

void StartLocked()
{
    g.up = true;
    dlist_init(&g.path);
    dlist_init(&g.cache);
    g.localName = kLocalTime;
    g.local = nullptr;
    AddEnvironmentDirs();
    tzwin_MakeIndex();
    AddProgramDirs();
    tzd_addtopath(kSystemZoneDir);
    tzd_zonedata* none = nullptr; // there was no local zone before
    ReadLocalLocked(none);
}

// Empties the state; returns the library's local zone reference to release.
tzd_zonedata* StopLocked()
{
    dlist_kill(&g.path, nullptr);
    while (dlist_node* n = dlist_getat(&g.cache, nullptr, 1))
        FreeEntryLocked(reinterpret_cast<CacheEntry*>(n));
    tzd_zonedata* local = g.local;
    g.local = nullptr;
    g.localName.clear();
    g.localForgotten = false;
    g.up = false;
    return local;
}

} // namespace

namespace zonaril {

std::recursive_mutex& LibLock()
{
    return g_lock;
}

void EnsureStarted()
{
    Lock lock(g_lock);
    if (!g.up)
        StartLocked();
}

std::vector<std::string> SearchPath()
{
    Lock lock(g_lock);
    std::vector<std::string> dirs;
    for (dlist_node* n = dlist_getat(&g.path, nullptr, 1); n; n = dlist_getat(&g.path, n, 1))
        dirs.emplace_back(reinterpret_cast<PathEntry*>(n)->dir);
    return dirs;
}

} // namespace zonaril

extern "C" {

void tzd_init(void)
{
    Lock lock(g_lock);
    tzd_zonedata* old = g.up ? StopLocked() : nullptr;
    StartLocked();
    lock.unlock();
    tzd_disposezone(old);
}

void tzd_finalize(void)
{
    Lock lock(g_lock);
    if (!g.up)
        return;
    tzd_zonedata* local = StopLocked();
    lock.unlock();
    tzd_disposezone(local);
}

int tzd_addtopath(const char* dir)
{
    if (!dir)
        return -1;
    std::string text = dir;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    struct stat st;
    if (text.empty() || ::stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    if (text != "/")
        text += '/';
    PathEntry* e = NewWithText<PathEntry>(text, &PathEntry::dir);
    if (!e)
        return -1;
    zonaril::EnsureStarted();
    Lock lock(g_lock);
    dlist_insertat(&g.path, nullptr, -1, &e->node);
    return 0;
}

tzd_zonedata* tzd_getzone(const char* name)
{
    zonaril::EnsureStarted();
    Lock lock(g_lock);
    tzd_zonedata* replaced = nullptr;
    if (g.localForgotten && NamesLocalZone(name))
        ReadLocalLocked(replaced);
    tzd_zonedata* z = GetZoneLocked(name ? name : g.localName);
    lock.unlock();
    tzd_disposezone(replaced);
    return z;
}

tzd_zonedata* tzd_dupzone(tzd_zonedata* zone)
{
    if (zone)
        Refs(zone).fetch_add(1);
    return zone;
}

tzd_zonedata* _tzd_attach(tzd_zonedata* zone)
{
    return tzd_dupzone(zone);
}

void tzd_disposezone(tzd_zonedata* zone)
{
    if (!zone || Refs(zone).fetch_sub(1) != 1)
        return;
    Lock lock(g_lock);
    tzd_cleanup* hooks = TakeHooksLocked(zone);
    lock.unlock();
    while (hooks) {
        tzd_cleanup* next = hooks->next;
        hooks->fn(zone, hooks->arg);
        std::free(hooks);
        hooks = next;
    }
    zonaril::FreeZone(zone);
}

void _tzd_detach(tzd_zonedata* zone)
{
    tzd_disposezone(zone);
}

int tzd_setlocalzone(const char* name)
{
    zonaril::EnsureStarted();
    Lock lock(g_lock);
    tzd_zonedata* old = nullptr;
    const int rc = !name && g.localForgotten ? ReadLocalLocked(old)
                                             : SetLocalLocked(name ? std::string(name) : g.localName, old);
    lock.unlock();
    tzd_disposezone(old);
    return rc;
}

void tzd_forgetlocalzone(void)
{
    Lock lock(g_lock);
    g.localForgotten = true;
}

tzd_cleanup* tzd_addcleanup(tzd_zonedata* zone, tzd_cleanupfn fn, void* arg)
{
    if (!zone || !fn)
        return nullptr;
    auto* hook = static_cast<tzd_cleanup*>(std::malloc(sizeof(tzd_cleanup)));
    if (!hook)
        return nullptr;
    hook->fn = fn;
    hook->arg = arg;
    Lock lock(g_lock);
    hook->next = zone->hooks;
    zone->hooks = hook;
    return hook;
}

int tzd_remcleanup(tzd_zonedata* zone, tzd_cleanup* hook)
{
    if (!zone || !hook)
        return -1;
    Lock lock(g_lock);
    for (tzd_cleanup* h = zone->hooks; h; h = h->next)
        if (h == hook) {
            RemoveHookLocked(zone, hook);
            return 0;
        }
    return -1;
}

const char* tzd_getname(const tzd_zonedata* zone)
{
    return zone ? zone->name : nullptr;
}

} // extern "C"
