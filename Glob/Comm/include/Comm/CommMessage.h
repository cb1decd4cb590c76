#pragma once
// Message boxes of the communication library. The library knows no GUI: a UI
// host sets a hook that shows the box; without one the message is logged.
#include <functional>
#include <string>

namespace comm {

// Shows `text` with `caption` and an OK button. Called on the thread of the
// operation that shows it; it must not call back into the library.
using MessageHook = std::function<void(const std::string& text, const std::string& caption)>;

// Sets the hook (empty: none) and gives the previous one.
MessageHook SetMessageHook(MessageHook hook);
// Shows the box through the hook, or logs it.
void ShowMessage(const std::string& text, const std::string& caption);

} // namespace comm
