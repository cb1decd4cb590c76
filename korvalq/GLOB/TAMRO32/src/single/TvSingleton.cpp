#include "Tamro32/single/TvSingleton.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Class names in the order of their first request, each with its object
// (null when the class could not be made). A short list: a handful of
// classes use it.
struct Registry {
    std::recursive_mutex lock;
    std::vector<std::pair<std::string, std::unique_ptr<TvSingleton>>> entries;

    auto Find(const std::string& name)
    {
        auto it = entries.begin();
        while (it != entries.end() && it->first != name)
            ++it;
        return it;
    }
};

Registry& TheRegistry()
{
    // Kept until the process ends; DeleteAll runs from the library's end.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

TvSingleton* TvSingleton::Instance(const TvRuntimeClass& cls)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    const std::string name = cls.className ? cls.className : "";
    if (auto it = r.Find(name); it != r.entries.end())
        return it->second.get();
    // The factory may ask for other singletons (the lock is recursive).
    std::unique_ptr<TvSingleton> object = cls.create ? cls.create() : nullptr;
    if (auto it = r.Find(name); it != r.entries.end())
        return it->second.get();
    r.entries.emplace_back(name, std::move(object));
    return r.entries.back().second.get();
}

int TvSingleton::Delete(const TvRuntimeClass& cls)
{
    Registry& r = TheRegistry();
    std::unique_ptr<TvSingleton> object;
    {
        std::lock_guard guard(r.lock);
        auto it = r.Find(cls.className ? cls.className : "");
        if (it == r.entries.end())
            return 0;
        object = std::move(it->second);
        r.entries.erase(it);
    }
    // Deleted outside the lock: a destructor may ask for singletons.
    object.reset();
    return 1;
}

void TvSingleton::DeleteAll()
{
    Registry& r = TheRegistry();
    for (;;) {
        std::unique_ptr<TvSingleton> object;
        {
            std::lock_guard guard(r.lock);
            if (r.entries.empty())
                return;
            object = std::move(r.entries.back().second);
            r.entries.pop_back();
        }
        object.reset();
    }
}
