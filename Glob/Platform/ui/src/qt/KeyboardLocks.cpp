/*
 * Reports whether Caps, Num and Scroll Lock are on, from an installed reader or else from the X11
 * display. ReadKeyboardLocks prefers g_reader, which SetKeyboardLockReader swaps. ReadDisplay
 * gives nullopt when there is no application object or no X11 display.
 */
#include "platform/ui/KeyboardLocks.h"

#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

#include <utility>

namespace ui {

namespace {

KeyboardLockReader g_reader;

#if QT_CONFIG(xcb)
// The indicators' numbers in the state mask, -1 for one the keymap lacks;
// found once per display (a keymap keeps them).
struct IndicatorBits {
    Display* display = nullptr;
    int caps = -1, num = -1, scroll = -1;
};

int IndicatorIndex(Display* display, const char* name)
{
    int index = -1;
    Bool lit = False;
    // The last argument asks for an existing atom only, so an unknown name gives None instead of
    // creating one.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None || !XkbGetNamedIndicator(display, atom, &index, &lit, nullptr, nullptr))
        return -1;
    return index >= 0 && index < XkbNumIndicators ? index : -1;
}

bool Lit(unsigned state, int index)
{
    // The index is tested first because a shift by -1 is undefined; a lock the keymap lacks reads
    // as off.
    return index >= 0 && (state >> index) & 1u;
}

std::optional<KeyboardLocks> ReadX11(Display* display)
{
    static IndicatorBits bits;
    if (bits.display != display)
        bits = {display, IndicatorIndex(display, "Caps Lock"), IndicatorIndex(display, "Num Lock"),
                IndicatorIndex(display, "Scroll Lock")};
    unsigned state = 0;
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    return KeyboardLocks{Lit(state, bits.caps), Lit(state, bits.num), Lit(state, bits.scroll)};
}
#endif

std::optional<KeyboardLocks> ReadDisplay()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->display())
        return ReadX11(x11->display());
#endif
    return std::nullopt;
}

} // namespace

std::optional<KeyboardLocks> ReadKeyboardLocks()
{
    return g_reader ? g_reader() : ReadDisplay();
}

KeyboardLockReader SetKeyboardLockReader(KeyboardLockReader reader)
{
    // Handing back the former reader lets the caller restore it later; an empty reader brings back
    // reading from the display.
    return std::exchange(g_reader, std::move(reader));
}

} // namespace ui
