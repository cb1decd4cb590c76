// KorQPar as a process: --version, --help, automation on a session bus of
// dbus-run-session (Debian dbus-daemon), the desktop file
// (desktop-file-utils) and the MIME package (shared-mime-info).
#include "testsupport/ChildProcess.h"
#include "testsupport/CommandOutput.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

const std::string kProgram = KORQPAR_PROGRAM;
const std::string kSource = KORQPAR_SOURCE_DIR;

// The program's first line: a start under a sanitizer and a loaded machine
// takes seconds; only a hang takes this long.
constexpr int kFirstLineMs = 60000;

bool Have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// All the child's output until it ends.
std::string ReadAll(testsupport::ChildProcess& child)
{
    std::string out;
    for (std::string line; !(line = child.ReadLine(kFirstLineMs)).empty();)
        out += line + "\n";
    return out;
}

TEST(Program, VersionPrintsTheVersionAndEnds)
{
    testsupport::ChildProcess child({kProgram, "--version"});
    EXPECT_EQ(child.ReadLine(kFirstLineMs), "KorQPar V 2.10.03");
    EXPECT_EQ(child.Wait(), 0);
}

TEST(Program, HelpAndBadArguments)
{
    testsupport::ChildProcess help({kProgram, "--help"});
    EXPECT_EQ(help.ReadLine(kFirstLineMs).rfind("Usage: KorQPar", 0), 0u);
    EXPECT_EQ(help.Wait(), 0);
    testsupport::ChildProcess bad({kProgram, "--frob"}, true);
    EXPECT_EQ(bad.Wait(), 2);
}

TEST(Program, AutomationWithoutABusSaysSoAndEnds)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir / "kein-bus").c_str());
    testsupport::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    testsupport::ChildProcess child({kProgram, "--automation"}, true);
    const std::string out = ReadAll(child);
    EXPECT_NE(out.find("Die Automatisierung konnte nicht gestartet werden"), std::string::npos) << out;
    EXPECT_EQ(child.Wait(), 1);
}

TEST(Program, AFileThatDoesNotOpenEndsTheProgramAfterItsMessage)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen"); // the box goes to stderr
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    const std::string foreign = dir / "fremd.kqd";
    std::ofstream(foreign) << "[Settings]\r\nX=1\r\n";
    const struct {
        std::string file, message;
    } cases[] = {
        {dir / "fehlt.kqd", "KORVAL Q PAR: Das Dokument " + dir / "fehlt.kqd" + " konnte nicht geöffnet werden."},
        {foreign, "KORVAL Q PAR: Die Datei " + foreign + " ist keine Gerätedatei von KORVAL Q PAR und wurde nicht geöffnet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::ChildProcess child({kProgram, c.file}, true);
        const std::string out = ReadAll(child);
        EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << out;
        EXPECT_EQ(child.Wait(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt.kqd"));
}

// The unique name of `pid` on the bus, once it has one and "/Document" answers.
std::string WaitForDocument(QDBusConnection& bus, pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstLineMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const QStringList names = bus.interface()->registeredServiceNames().value();
        for (const QString& name : names) {
            if (!name.startsWith(':') || bus.interface()->servicePid(name).value() != static_cast<uint>(pid))
                continue;
            QDBusMessage call = QDBusMessage::createMethodCall(name, "/Document",
                                                               "org.freedesktop.DBus.Introspectable", "Introspect");
            QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage &&
                reply.arguments().value(0).toString().contains("KORVALQ.Device"))
                return name.toStdString();
        }
        bus.interface()->registeredServiceNames(); // a round trip, then look again
        std::this_thread::yield();
    }
    return {};
}

TEST(Program, AutomationExportsTheDocumentInterfacePerInstance)
{
    if (!Have("dbus-run-session"))
        GTEST_SKIP() << "dbus-run-session (Debian package dbus-daemon) is not installed";
    testsupport::TempDir dir;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    testsupport::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    // The session ends (and dbus-run-session stops its daemon) when its
    // shell reads a line or its input ends.
    struct Session {
        testsupport::ChildProcess shell{{"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                                         "echo \"$DBUS_SESSION_BUS_ADDRESS\"; read line"}};
        ~Session()
        {
            try {
                shell.WriteLine("end");
            } catch (const std::exception&) {
            }
            shell.WaitFor(10000);
        }
    } session;
    const std::string address = session.shell.ReadLine(kFirstLineMs);
    ASSERT_FALSE(address.empty());
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());

    int argc = 1;
    char name[] = "KorQPar_io_tests";
    char* argv[] = {name, nullptr};
    // One application object per process: another test may have made it.
    std::optional<QCoreApplication> qapp;
    if (!QCoreApplication::instance())
        qapp.emplace(argc, argv);
    // A connection's name stays taken until it is let go, by a run before too.
    struct Connection {
        QDBusConnection bus;
        ~Connection() { QDBusConnection::disconnectFromBus(bus.name()); }
    } client{QDBusConnection::connectToBus(QString::fromStdString(address), "test")};
    QDBusConnection& connection = client.bus;
    ASSERT_TRUE(connection.isConnected());

    testsupport::ChildProcess first({kProgram, "--automation"});
    const std::string firstName = WaitForDocument(connection, first.Pid());
    ASSERT_FALSE(firstName.empty());
    testsupport::ChildProcess second({kProgram, "/Embedding"});
    const std::string secondName = WaitForDocument(connection, second.Pid());
    ASSERT_FALSE(secondName.empty());
    EXPECT_NE(firstName, secondName);

    for (const std::string& owner : {firstName, secondName}) {
        QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
            QString::fromStdString(owner), "/Document", "org.freedesktop.DBus.Introspectable", "Introspect"));
        const QString xml = reply.arguments().value(0).toString();
        const int at = xml.indexOf("<interface name=\"KORVALQ.Device\"");
        ASSERT_GE(at, 0) << xml.toStdString();
        const QString body = xml.mid(at, xml.indexOf("</interface>", at) - at);
        // One method: a command id handed to the main window.
        EXPECT_EQ(body.count("<method"), 1) << body.toStdString();
        EXPECT_TRUE(body.contains(QRegularExpression(
            "<method name=\"Command\">\\s*<arg name=\"id\" type=\"u\" direction=\"in\"/>\\s*</method>")))
            << body.toStdString();
        EXPECT_FALSE(body.contains("<property")) << body.toStdString();

        // Without a window's box in the way: an unknown id, and a command
        // the new document's device cannot take (no redirector).
        auto command = [&](uint id) {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(owner), "/Document",
                                                               "KORVALQ.Device", "Command");
            call << id;
            return connection.call(call, QDBus::Block, 20000);
        };
        EXPECT_EQ(command(4711).errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_EQ(command(32813).errorName().toStdString(), "KORVALQ.Device.Error.Refused");
    }
    // The well-known name stays with the first instance (no queueing).
    EXPECT_EQ(connection.interface()->serviceOwner("KORVALQ.Device").value().toStdString(), firstName);
    // No window: the processes run on without a display.
    EXPECT_EQ(first.WaitFor(0), std::nullopt);
    EXPECT_EQ(second.WaitFor(0), std::nullopt);
}

// A bus daemon of the test's own, which the test may end under the
// program, with the test's connection to it and the program on it.
class PrivateBus : public testing::Test {
protected:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kConnection = "korqpar-private-bus";

    void SetUp() override
    {
        if (access(kDaemon, X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon (Debian package dbus-daemon) is not installed";
        daemon_.emplace(std::vector<std::string>{kDaemon, "--session", "--nofork", "--print-address"});
        address_ = daemon_->ReadLine(kFirstLineMs);
        ASSERT_FALSE(address_.empty());
        if (!QCoreApplication::instance())
            qapp_.emplace(argc_, argv_);
        bus_ = QDBusConnection::connectToBus(QString::fromStdString(address_), kConnection);
        ASSERT_TRUE(bus_.isConnected());
        testsupport::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
        if (second_) {
            first_.emplace(std::vector<std::string>{kProgram, "--automation"});
            ASSERT_FALSE(WaitForDocument(bus_, first_->Pid()).empty());
        }
        program_.emplace(std::vector<std::string>{kProgram, "--automation"});
        name_ = WaitForDocument(bus_, program_->Pid());
        ASSERT_FALSE(name_.empty());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(kConnection); }

    QDBusMessage CommandCall(unsigned id) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(name_), "/Document",
                                                           "KORVALQ.Device", "Command");
        call << id;
        return call;
    }
    // The error's name; empty for an answer without error.
    std::string Command(unsigned id)
    {
        const QDBusMessage reply = bus_.call(CommandCall(id), QDBus::Block, kFirstLineMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return {};
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toStdString() : "<no reply>";
    }

    testsupport::TempDir dir_;
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "cfg").c_str()};
    testsupport::ScopedEnv qpa_{"QT_QPA_PLATFORM", "offscreen"};
    std::optional<testsupport::ChildProcess> daemon_;
    std::string address_;
    int argc_ = 1;
    char arg0_[17] = "KorQPar_io_tests";
    char* argv_[2] = {arg0_, nullptr};
    std::optional<QCoreApplication> qapp_;
    QDBusConnection bus_{QString()};
    bool second_ = false; // the program starts after another one, which holds "KORVALQ.Device"
    std::optional<testsupport::ChildProcess> first_;
    std::optional<testsupport::ChildProcess> program_; // ended before the daemon
    std::string name_;
};

const std::string kRefused = "KORVALQ.Device.Error.Refused";
constexpr unsigned kNew = 57600, kConfigure = 32773, kStopTransfer = 32813, kExit = 57665, kAbout = 57664,
                   kConfigureConnection = 32779;

// Commands run before the end; the last one's answer.
struct EndCase {
    const char* name;
    std::vector<unsigned> before;
    std::string lastAnswer;
    bool second = false; // the program is a second instance
    unsigned dialog = 0; // a command whose dialog is then left open
};

std::string EndCaseName(const testing::TestParamInfo<EndCase>& info)
{
    return info.param.name;
}

class EndOfTheProgram : public PrivateBus, public testing::WithParamInterface<EndCase> {
protected:
    EndOfTheProgram() { second_ = GetParam().second; }

    // The case's commands, then its dialog left open.
    void Before()
    {
        std::string answer;
        for (unsigned id : GetParam().before)
            answer = Command(id);
        EXPECT_EQ(answer, GetParam().lastAnswer);
        if (!GetParam().dialog)
            return;
        ASSERT_TRUE(bus_.send(CommandCall(GetParam().dialog))); // answered once the dialog closes
        // Up: the program refuses commands while it is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstLineMs);
        while (Command(kNew) != kRefused && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(Command(kNew), kRefused);
    }
};

class ExitOverTheBus : public EndOfTheProgram {};

// As the menu's Exit: the process ends with status 0, and the client has
// its answer.
TEST_P(ExitOverTheBus, EndsTheProgramWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(Before());
    EXPECT_EQ(Command(kExit), "");
    EXPECT_EQ(program_->WaitFor(kFirstLineMs), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, ExitOverTheBus,
                         testing::Values(EndCase{"AtOnce", {}, ""}, EndCase{"AfterNew", {kNew}, ""},
                                         EndCase{"AfterARefusal", {kStopTransfer}, kRefused}, // no redirector
                                         EndCase{"SecondInstance", {}, "", true}),
                         EndCaseName);

// Nobody can reach the program once its bus is gone: it ends as by Exit,
// the settings window closed as by Abbruch.
class BusGone : public EndOfTheProgram {};

TEST_P(BusGone, TheProgramEndsWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(Before());
    daemon_->Kill();
    EXPECT_EQ(program_->WaitFor(kFirstLineMs), std::optional<int>(0));
    if (first_)
        EXPECT_EQ(first_->WaitFor(kFirstLineMs), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(
    Program, BusGone,
    testing::Values(EndCase{"AtOnce", {}, ""},
                    // The window is open while it refuses the next command.
                    EndCase{"SettingsWindowOpen", {kConfigure, kNew}, kRefused},
                    EndCase{"SettingsWindowOfANewDocumentOpen", {kNew, kConfigure, kNew}, kRefused},
                    EndCase{"SecondInstance", {}, "", true},
                    EndCase{"AboutBoxOpen", {}, "", false, kAbout},
                    EndCase{"ConnectionDialogOpen", {}, "", false, kConfigureConnection}),
    EndCaseName);

TEST(Desktop, DesktopFileValidates)
{
    if (!Have("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate (Debian package desktop-file-utils) is not installed";
    const std::string file = kSource + "/res/KorQPar.desktop";
    EXPECT_EQ(testsupport::CommandOutput("desktop-file-validate '" + file + "' 2>&1; echo rc=$?"), "rc=0\n");
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nExec=KorQPar %f\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=application/x-korvalq-device;\n"), std::string::npos);
}

TEST(Desktop, MimePackageNamesKqdFiles)
{
    if (!Have("update-mime-database"))
        GTEST_SKIP() << "update-mime-database (Debian package shared-mime-info) is not installed";
    testsupport::TempDir dir;
    const std::string packages = dir / "mime/packages";
    std::filesystem::create_directories(packages);
    std::filesystem::copy_file(kSource + "/res/korvalq-device.xml", packages + "/korvalq-device.xml");
    ASSERT_EQ(std::system(("update-mime-database '" + dir / "mime" + "' >/dev/null 2>&1").c_str()), 0);
    testsupport::ScopedEnv data("XDG_DATA_HOME", dir.Path().c_str());
    QMimeDatabase db;
    EXPECT_EQ(db.mimeTypeForFile("x.kqd", QMimeDatabase::MatchExtension).name().toStdString(),
              "application/x-korvalq-device");
}

TEST(Samples, TheSerialSampleNamesTheSimulatorsLink)
{
    std::ifstream in(kSource + "/samples/Messplatz.kqd");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PortName=/tmp/korvalq-devsim\r\n"), std::string::npos);
    EXPECT_NE(text.find("Connection=CSerialConnectionCfg\r\n"), std::string::npos);
}

} // namespace
