/*
 * Supplies what the widget tests share: App() creates the application on its first call and
 * returns the same one afterwards, and FakeUiService stands in for the user, storing the arguments
 * of its calls for a test to compare.
 */
#pragma once
// One offscreen QApplication per test process, and a UI service that
// answers message boxes and records help calls.
#include "platform/ui/UiService.h"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

inline QApplication& App()
{
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "zel_ui_test";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app = [] {
        // Qt picks its platform plugin while the application is constructed, so the variable must
        // be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

struct FakeUiService : ui::UiService {
    struct Box {
        std::string text, caption;
        unsigned style;
    };
    struct HelpCall {
        std::string file;
        unsigned command;
        unsigned long data;
    };
    // Returned for each message box until a test assigns another button.
    int answer = ui::IDOK;
    std::vector<Box> boxes;
    std::vector<HelpCall> helps;

    int MessageBox(QWidget*, const std::string& text, const std::string& caption,
                   unsigned style) override
    {
        boxes.push_back({text, caption, style});
        return answer;
    }
    void Help(const std::string& file, unsigned command, unsigned long data) override
    {
        helps.push_back({file, command, data});
    }
};

} // namespace uitest
