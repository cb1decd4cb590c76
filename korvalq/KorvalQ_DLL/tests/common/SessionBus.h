#pragma once
// A private session bus (dbus-daemon --session) for the program started in
// the test process, and a client connection of the test's own that calls
// the program's "Command" over it.
// Qt keeps the first session bus a process connects to, so one daemon
// serves all the tests of a process and ends with the process's tests (gtest
// deletes its environments); DBUS_SESSION_BUS_ADDRESS names it only while a
// test starts the program.
#include "KorQPar/Automation.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/Env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace korqpartest {

class SessionBusEnvironment : public testing::Environment {
public:
    // The daemon's address; empty when it cannot be started.
    const std::string& Address()
    {
        if (!daemon_ && access(kDaemon, X_OK) == 0) {
            daemon_ = std::make_unique<testsupport::ChildProcess>(
                std::vector<std::string>{kDaemon, "--session", "--nofork", "--print-address"});
            address_ = daemon_->ReadLine(10000);
        }
        return address_;
    }

private:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    std::unique_ptr<testsupport::ChildProcess> daemon_;
    std::string address_;
};

inline const std::string& SessionBusAddress()
{
    // gtest owns the environment.
    static auto* env = static_cast<SessionBusEnvironment*>(testing::AddGlobalTestEnvironment(new SessionBusEnvironment));
    return env->Address();
}

// The test's side of the bus.
class BusClient {
public:
    explicit BusClient(const std::string& address)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("korqpar-test-client")))
    {
    }
    ~BusClient() { QDBusConnection::disconnectFromBus(QStringLiteral("korqpar-test-client")); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool IsConnected() const { return bus_.isConnected(); }
    bool HasName(const std::string& name) const
    {
        return bus_.interface() && bus_.interface()->isServiceRegistered(QString::fromStdString(name)).value();
    }
    // "Command" of `server`'s "/Document"; the events of the test process go
    // on while the call waits, so the program in it can answer.
    QDBusMessage Command(const std::string& server, unsigned id, int timeoutMs = 60000)
    {
        return bus_.call(CommandCall(server, id), QDBus::BlockWithGui, timeoutMs);
    }
    // The same call without waiting: the program answers once the test's
    // loop runs.
    QDBusPendingCall CommandAsync(const std::string& server, unsigned id, int timeoutMs = 60000)
    {
        return bus_.asyncCall(CommandCall(server, id), timeoutMs);
    }

private:
    static QDBusMessage CommandCall(const std::string& server, unsigned id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(server), korqpar::kDocumentPath,
                                                           korqpar::kAutomationInterface, QStringLiteral("Command"));
        call << static_cast<uint>(id);
        return call;
    }

    QDBusConnection bus_;
};

// The reply's error name; empty for a reply without error.
inline std::string ErrorName(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName().toStdString() : "<no reply>";
}

} // namespace korqpartest
