// A dialog from a template on a real X server (Xvfb, started here): shown,
// grabbed, and written as a PNG into the build folder for people to look at.
#include "platform/res/ResourceChain.h"
#include "platform/ui/Dialog.h"

#include "XvfbApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

extern "C" bool InitResTestModule(const char* code, const char* modulePath);

// Under LeakSanitizer: Qt's X11 platform opens a D-Bus connection whose
// memory libdbus keeps until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

bool HasContent(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return true;
    return false;
}

} // namespace

TEST(XvfbDialog, ShownGrabbedAndWrittenAsPng)
{
    XVFB_APP_OR_SKIP();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    res::ResourceChain::Instance().Clear();
    ASSERT_TRUE(InitResTestModule("GR", nullptr));

    for (unsigned id : {200u, 210u, 220u}) {
        SCOPED_TRACE(id);
        ui::Dialog dlg(id);
        ASSERT_TRUE(dlg.Create());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // The X server's window has the dialog's size.
        EXPECT_EQ(dlg.windowHandle()->size(), dlg.size());
        const QString file = QString(ZEL_PNG_DIR "/dialog%1.png").arg(id);
        ASSERT_TRUE(dlg.grab().save(file, "PNG"));
        QImage image(file);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), dlg.size());
        EXPECT_TRUE(HasContent(image));
        dlg.DestroyWindow();
    }
    res::ResourceChain::Instance().Clear();
}
