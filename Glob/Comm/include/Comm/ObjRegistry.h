#pragma once
// Process-wide registry of live communication objects (ports, connections,
// redirector connections) under 32-bit ids. A job handle names its owner by
// such an id; a caller resolves it here and holds the object pinned while it
// calls it, and an object that leaves the registry waits until no call holds
// it. The registry lock is a leaf lock: it is never held across a call into
// an object.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace comm {

// Kinds as bits; an object may be of several kinds (a redirector connection
// is also a connection).
enum CommObjKind : uint32_t {
    kObjPort = 1,
    kObjConnection = 2,
    kObjRedirConnection = 4,
    kObjAutoMode = 8,
};

class CCommObjRegistry {
public:
    static CCommObjRegistry& Instance();

    // Enters `object` with its kinds; gives its id (never 0).
    uint32_t Register(void* object, uint32_t kinds);
    // Adds kinds to a registered object (a derived class's constructor).
    void AddKinds(uint32_t id, uint32_t kinds);
    // Removes the entry, then waits until no pin holds it. Must not be called
    // by a thread that holds a pin on the same object.
    void Unregister(uint32_t id);
    // Whether `object` is registered with one of `kinds`.
    bool Contains(const void* object, uint32_t kinds) const;
    // Every live object with one of `kinds`.
    std::vector<void*> ObjectsOf(uint32_t kinds) const;
    // The ids of every live object with one of `kinds` (to resolve one by one).
    std::vector<uint32_t> IdsOf(uint32_t kinds) const;

    // Holds a resolved object alive: its Unregister waits for the pin.
    class Pin {
    public:
        Pin() = default;
        ~Pin() { Release(); }
        Pin(Pin&& other) noexcept : id_(other.id_), object_(other.object_) { other.id_ = 0; other.object_ = nullptr; }
        Pin& operator=(Pin&& other) noexcept;
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        void* Get() const { return object_; }
        explicit operator bool() const { return object_ != nullptr; }
        void Release();

    private:
        friend class CCommObjRegistry;
        Pin(uint32_t id, void* object) : id_(id), object_(object) {}
        uint32_t id_ = 0;
        void* object_ = nullptr;
    };

    // The live object `id` when it has one of `kinds`, pinned; an empty pin
    // otherwise.
    Pin Resolve(uint32_t id, uint32_t kinds);

private:
    CCommObjRegistry() = default;
    void Unpin(uint32_t id);

    struct Entry {
        void* object = nullptr;
        uint32_t kinds = 0;
        bool leaving = false;
        int pins = 0;
    };
    mutable std::mutex mutex_;
    std::condition_variable unpinned_;
    std::unordered_map<uint32_t, Entry> byId_;
    std::unordered_map<const void*, uint32_t> byObject_;
    uint32_t next_ = 0;
};

// The object of a pin as its class.
template <class T> T* PinnedAs(const CCommObjRegistry::Pin& pin) { return static_cast<T*>(pin.Get()); }

} // namespace comm
