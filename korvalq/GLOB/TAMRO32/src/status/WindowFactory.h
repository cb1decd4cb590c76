#pragma once
// The installed maker of a kind of window, with a headless fallback.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tamro {

template <class Window, class Fallback>
class WindowFactorySlot {
public:
    using Factory = std::function<std::unique_ptr<Window>()>;

    void Set(Factory factory)
    {
        std::lock_guard guard(lock_);
        factory_ = std::move(factory);
    }
    std::unique_ptr<Window> Make()
    {
        Factory factory;
        {
            std::lock_guard guard(lock_);
            factory = factory_;
        }
        return factory ? factory() : std::make_unique<Fallback>();
    }

private:
    std::mutex lock_;
    Factory factory_;
};

} // namespace tamro
