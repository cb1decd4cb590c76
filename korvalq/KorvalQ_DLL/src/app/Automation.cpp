/*
 * Offers the program's document as an object on the session bus and turns calls to it into
 * commands. A bus call reaches the adaptor's slot, which runs the command handler and answers
 * according to its result. A second small object listens for the loss of the bus connection and
 * passes it on to the other handler. Both refer to the server's own handlers rather than copying
 * them, and the destructor takes back only what Start managed to set up.
 */
#include "KorQPar/Automation.h"

#include "Util/Log.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>

#include <utility>

namespace korqpar {

namespace {

// The document's dispatch interface.
class DeviceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "KORVALQ.Device")

public:
    DeviceAdaptor(QObject* parent, const CommandHandler& command) : QDBusAbstractAdaptor(parent), m_command(command) {}

public slots:
    void Command(uint id, const QDBusMessage& call)
    {
        const CommandResult result = m_command ? m_command(id) : CommandResult::Refused;
        // Stops Qt from sending an automatic reply when the slot returns; otherwise the caller
        // would get one besides the reply sent below. The command has already run by then, so the
        // caller waits as long as it takes.
        call.setDelayedReply(true);
        QDBusMessage reply;
        switch (result) {
        case CommandResult::Done: reply = call.createReply(); break;
        case CommandResult::Refused:
            LogMsgLn("KorQPar: command %u over the bus refused", id);
            reply = call.createErrorReply(kCommandRefusedError,
                                          QStringLiteral("command %1 is refused now: it is disabled, or a device "
                                                         "command or a dialog is in progress").arg(id));
            break;
        case CommandResult::Unknown:
            LogMsgLn("KorQPar: unknown command %u over the bus", id);
            reply = call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown command %1").arg(id));
            break;
        }
        QDBusConnection::sessionBus().send(reply);
    }

private:
    const CommandHandler& m_command; // the server's, which outlives the document object
};

// The library's own signal when the connection to the bus is lost.
constexpr const char* kLocalPath = "/org/freedesktop/DBus/Local";
constexpr const char* kLocalInterface = "org.freedesktop.DBus.Local";

// Start and the destructor name its slot by string, so renaming Disconnected there or here alone
// still compiles but breaks the connection at run time.
class BusWatch : public QObject {
    Q_OBJECT

public:
    explicit BusWatch(const BusGoneHandler& gone) : m_gone(gone) {}

public slots:
    void Disconnected()
    {
        LogMsgLn("KorQPar: the session bus is gone");
        if (m_gone)
            m_gone();
    }

private:
    const BusGoneHandler& m_gone; // the server's, which outlives the watch
};

} // namespace

AutomationServer::AutomationServer(CommandHandler command, BusGoneHandler gone)
    : m_command(std::move(command)), m_gone(std::move(gone))
{
}

AutomationServer::~AutomationServer()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_busWatch)
        bus.disconnect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), m_busWatch.get(),
                       SLOT(Disconnected()));
    // A registration is undone only if it succeeded and the bus is still there; after a lost
    // connection there is nothing to unregister.
    if (m_registered && bus.isConnected())
        bus.unregisterObject(kDocumentPath);
    if (m_ownsName && bus.isConnected())
        bus.unregisterService(kAutomationInterface);
}

bool AutomationServer::Start(std::string* error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message().toStdString();
        return false;
    }
    m_document = std::make_unique<QObject>();
    // The adaptor has to be a child of the registered object, since ExportAdaptors exports the
    // adaptors found there.
    new DeviceAdaptor(m_document.get(), m_command); // owned by the document object
    if (!bus.registerObject(kDocumentPath, m_document.get(), QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = "cannot register /Document";
        return false;
    }
    m_registered = true;
    m_busWatch = std::make_unique<BusWatch>(m_gone);
    bus.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), m_busWatch.get(),
                SLOT(Disconnected()));
    // One instance serves one client: a second instance keeps its unique name.
    auto reply = bus.interface()->registerService(kAutomationInterface, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    // Not getting the name is no failure. When another instance holds it, the reply is valid but
    // not ServiceRegistered, so m_ownsName stays false, Start still returns true and clients use
    // the unique name.
    m_ownsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    LogMsgLn("KorQPar: automation on %s%s", bus.baseService().toStdString().c_str(),
             m_ownsName ? " (KORVALQ.Device)" : "");
    return true;
}

std::string AutomationServer::UniqueName() const
{
    // Assigned by the bus for this connection; empty while there is none.
    return QDBusConnection::sessionBus().baseService().toStdString();
}

} // namespace korqpar

#include "Automation.moc"
