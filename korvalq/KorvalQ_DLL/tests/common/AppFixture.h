#pragma once
// A started KorQPar in the test process: settings in a temporary
// directory, boxes answered by the test's UI service, the program path
// "<test bin>/KorQParTest" (its language libraries are built beside it).
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/KorvalQDoc.h"
#include "KorQPar/Language.h"
#include "KorQPar/MainFrame.h"

#include "platform/sys/Settings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtLanguage.h"
#include "platform/ui/QtTestApp.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korqpartest {

inline std::string Sample(const std::string& name)
{
    return std::string(KORQPAR_SOURCE_DIR) + "/samples/" + name;
}

// The texts of a list or combo box, in order.
inline QStringList ItemTexts(ui::Dialog& dlg, int id)
{
    QStringList items;
    for (int i = 0; i < dlg.GetCount(id); ++i)
        items << QString::fromStdString(dlg.GetItemText(id, i));
    return items;
}

// Every modal window that comes up is named and closed at once.
class ModalCloser {
public:
    ModalCloser()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown.push_back(modal->metaObject()->className());
                modal->close();
            }
        });
        poll_.start(10);
    }
    std::vector<std::string> shown;

private:
    QTimer poll_;
};

class AppTest : public testing::Test {
protected:
    AppTest()
        : user_("XDG_CONFIG_HOME", (dir_ / "user").c_str()),
          machine_(sys::kMachineSettingsEnv, (dir_ / "machine").c_str()), service_(fake_)
    {
        uitest::App();
    }
    ~AppTest() override
    {
        app_.reset();
        ui::SetQtLanguage(""); // the program set its language for Qt
    }

    // A value of the program's settings key.
    static void SetSetting(sys::SettingsRoot root, const std::string& name, const std::string& value)
    {
        auto key = sys::SettingsKey::Open(root, korqpar::kSettingsKey);
        ASSERT_TRUE(key && key->SetString(name, value));
    }
    static std::string Setting(sys::SettingsRoot root, const std::string& name)
    {
        auto key = sys::SettingsKey::Open(root, korqpar::kSettingsKey);
        return key ? key->GetString(name).value_or("<none>") : "<none>";
    }

    bool Start(const std::string& file = {}, bool automation = false)
    {
        app_ = std::make_unique<korqpar::KorvalQApp>();
        korqpar::StartOptions options;
        options.programPath = testsupport::ProgramDir() + "/KorQParTest";
        options.file = file;
        options.automation = automation;
        options.releaseCommAtExit = false;
        return app_->InitInstance(options);
    }
    // Started for automation on the session bus at `busAddress`.
    bool StartAutomation(const std::string& busAddress)
    {
        testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str());
        return Start({}, true);
    }
    // `user` acts on the next modal dialog once it is up (within 10 s).
    static void WhenModal(std::function<void(ui::Dialog&)> user)
    {
        auto* poll = new QTimer(qApp);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QObject::connect(poll, &QTimer::timeout, [poll, user, deadline] {
            auto* dlg = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
            if (!dlg && std::chrono::steady_clock::now() < deadline)
                return;
            poll->deleteLater();
            poll->stop();
            if (dlg)
                user(*dlg);
        });
        poll->start(10);
    }
    // The application's loop, as the program runs it, until something ends
    // it: its status; -1 when it ran a minute, which only a hang takes.
    static int ExecUntilEnded()
    {
        QTimer hang;
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        hang.start(60000);
        return QApplication::exec();
    }
    korqpar::KorvalQApp& App() { return *app_; }
    korqpar::KorvalQDoc& Doc() { return *app_->Document(); }
    korqpar::MainFrame& Frame() { return *app_->Frame(); }
    std::string LastBox() const { return fake_.boxes.empty() ? std::string("<none>") : fake_.boxes.back().text; }

    testsupport::TempDir dir_;
    testsupport::ScopedEnv user_, machine_;
    uitest::FakeUiService fake_;
    ui::ScopedUiService service_;
    std::unique_ptr<korqpar::KorvalQApp> app_;
};

} // namespace korqpartest
