#pragma once
// One offscreen QApplication per test process, and a UI service that
// answers message boxes and records help calls.
#include "platform/ui/UiService.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

// The application goes when the tests end, before Qt's own statics.
class AppEnvironment : public testing::Environment {
public:
    QApplication& Get()
    {
        if (!app_) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app_ = std::make_unique<QApplication>(argc_, argv_);
        }
        return *app_;
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[12] = "zel_ui_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline QApplication& App()
{
    // gtest owns the environment.
    static AppEnvironment* env =
        static_cast<AppEnvironment*>(testing::AddGlobalTestEnvironment(new AppEnvironment));
    return env->Get();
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
    int answer = ui::IDOK;
    // Help calls also go on to the pages (ui::ShowHelpPage), whose boxes
    // this service answers.
    bool showPages = false;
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
        if (showPages)
            ui::ShowHelpPage(file, command, data);
    }
};

} // namespace uitest
