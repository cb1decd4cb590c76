// The lock keys' states read from a real X server (Xvfb): another client
// locks Caps Lock and Num Lock as their keys do and lights Scroll Lock.
#include "platform/ui/KeyboardLocks.h"

#include "XvfbApp.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Sets the keyboard's locks as a second client of the server.
class KeyboardOfTheServer {
public:
    KeyboardOfTheServer() : display_(XOpenDisplay(nullptr)) {}
    ~KeyboardOfTheServer()
    {
        if (display_)
            Set({});
    }
    bool Open() const { return display_ != nullptr; }

    void Set(const ui::KeyboardLocks& locks)
    {
        Display* d = display_.get();
        const unsigned caps = LockMask;
        const unsigned num = XkbKeysymToModifiers(d, XK_Num_Lock);
        XkbLockModifiers(d, XkbUseCoreKbd, caps | num, (locks.caps ? caps : 0) | (locks.num ? num : 0));
        XkbSetNamedIndicator(d, XInternAtom(d, "Scroll Lock", False), True, locks.scroll ? True : False, False,
                             nullptr);
        XSync(d, False);
    }

private:
    std::unique_ptr<Display, CloseDisplay> display_;
};

TEST(XvfbKeyboardLocks, FollowTheServersIndicators)
{
    XVFB_APP_OR_SKIP();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    KeyboardOfTheServer keyboard;
    ASSERT_TRUE(keyboard.Open());
    const ui::KeyboardLocks cases[] = {
        {false, false, false}, {true, false, false}, {false, true, false},
        {false, false, true},  {true, true, true},   {false, false, false},
    };
    for (const ui::KeyboardLocks& locks : cases) {
        SCOPED_TRACE(testing::Message() << locks.caps << locks.num << locks.scroll);
        keyboard.Set(locks);
        EXPECT_EQ(ui::ReadKeyboardLocks(), locks);
    }
}

} // namespace
