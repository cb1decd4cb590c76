// On the offscreen platform no one sees a window: message boxes are told on
// stderr and closed at once, and the lock keys' states are unknown.
#include "platform/ui/KeyboardLocks.h"
#include "platform/ui/UiService.h"

#include "platform/ui/QtTestApp.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

struct BoxCase {
    unsigned style;
    int answer;
};

class OffscreenBox : public testing::TestWithParam<BoxCase> {};

TEST_P(OffscreenBox, IsToldOnStderrAndAnsweredAsClosed)
{
    uitest::App();
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    // A box that waits is closed after a while, so the test fails instead of hanging.
    bool waited = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&waited] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            waited = true;
            box->close();
        }
    });
    guard.start(5000);
    testing::internal::CaptureStderr();
    const int answer = ui::MessageBox("Die Datei fehlt.", GetParam().style | ui::MB_ICONWARNING, "Titel");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(waited);
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(err, "Titel: Die Datei fehlt.\n");
}

INSTANTIATE_TEST_SUITE_P(Styles, OffscreenBox,
                         testing::Values(BoxCase{ui::MB_OK, ui::IDOK}, BoxCase{ui::MB_OKCANCEL, ui::IDCANCEL},
                                         BoxCase{ui::MB_YESNOCANCEL, ui::IDCANCEL}, BoxCase{ui::MB_YESNO, ui::IDNO},
                                         BoxCase{ui::MB_RETRYCANCEL, ui::IDCANCEL}));

TEST(KeyboardLocks, OffscreenTellsNothingAndAReaderStandsIn)
{
    uitest::App();
    EXPECT_EQ(ui::ReadKeyboardLocks(), std::nullopt);
    ui::KeyboardLockReader previous =
        ui::SetKeyboardLockReader([] { return std::optional(ui::KeyboardLocks{true, false, true}); });
    EXPECT_EQ(ui::ReadKeyboardLocks(), (ui::KeyboardLocks{true, false, true}));
    ui::SetKeyboardLockReader(std::move(previous));
    EXPECT_EQ(ui::ReadKeyboardLocks(), std::nullopt);
}

} // namespace
