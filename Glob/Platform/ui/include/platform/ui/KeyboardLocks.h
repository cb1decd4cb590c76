#pragma once
// The lock keys' states as the display tells them: on X11 the keyboard
// extension's indicators "Caps Lock", "Num Lock" and "Scroll Lock"; other
// displays (offscreen, Wayland) tell nothing.
#include <functional>
#include <optional>

namespace ui {

struct KeyboardLocks {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    friend bool operator==(const KeyboardLocks&, const KeyboardLocks&) = default;
};

using KeyboardLockReader = std::function<std::optional<KeyboardLocks>()>;

// The states now; nullopt where the display cannot be asked.
std::optional<KeyboardLocks> ReadKeyboardLocks();
// Replaces the reader (empty: the display's again); gives the previous one.
KeyboardLockReader SetKeyboardLockReader(KeyboardLockReader reader);

} // namespace ui
