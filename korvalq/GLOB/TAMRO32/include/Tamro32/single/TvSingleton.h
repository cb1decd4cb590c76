#pragma once
// Process-wide single objects, made on first request from their class and
// kept in one registry keyed by the class name until Delete or the end of
// the process.
#include <memory>
#include <string>

class TvSingleton;

// The run-time class of a singleton: its name and its factory (null: the
// class cannot be created).
struct TvRuntimeClass {
    const char* className;
    std::unique_ptr<TvSingleton> (*create)();
};

class TvSingleton {
public:
    virtual ~TvSingleton() = default;
    TvSingleton(const TvSingleton&) = delete;
    TvSingleton& operator=(const TvSingleton&) = delete;

    // The object registered under the class's name; made by the class's
    // factory on the first request. A class that cannot be created gives
    // null, and keeps giving null (its empty entry stays).
    static TvSingleton* Instance(const TvRuntimeClass& cls);
    // Removes the class's entry and deletes its object: 1; 0 when the class
    // has no entry.
    static int Delete(const TvRuntimeClass& cls);
    // Deletes every object, newest class first (the library's end).
    static void DeleteAll();

protected:
    TvSingleton() = default;
};

// The run-time class of T, made by T's default constructor.
template <class T>
std::unique_ptr<TvSingleton> TvCreateSingleton()
{
    return std::unique_ptr<TvSingleton>(new T);
}

// Declares a singleton class's run-time class and its typed Instance(); the
// class befriends the factory so its constructor may stay protected.
#define TV_DECLARE_SINGLETON(Class)                                                                \
public:                                                                                            \
    static const TvRuntimeClass& RuntimeClass();                                                   \
    static Class* Instance() { return static_cast<Class*>(TvSingleton::Instance(RuntimeClass())); } \
    friend std::unique_ptr<TvSingleton> TvCreateSingleton<Class>();

#define TV_IMPLEMENT_SINGLETON(Class)                                                              \
    const TvRuntimeClass& Class::RuntimeClass()                                                    \
    {                                                                                              \
        static const TvRuntimeClass cls{#Class, &TvCreateSingleton<Class>};                        \
        return cls;                                                                                \
    }
