#include "KorQPar/Automation.h"

#include "Util/Log.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

namespace korqpar {

namespace {

// The document's dispatch interface: empty.
class DeviceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "KORVALQ.Device")
    // Written out: Qt leaves an interface without members out of the introspection.
    Q_CLASSINFO("D-Bus Introspection", "  <interface name=\"KORVALQ.Device\">\n  </interface>\n")

public:
    explicit DeviceAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
};

} // namespace

AutomationServer::AutomationServer() = default;

AutomationServer::~AutomationServer()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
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
    new DeviceAdaptor(m_document.get()); // owned by the document object
    if (!bus.registerObject(kDocumentPath, m_document.get(), QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = "cannot register /Document";
        return false;
    }
    m_registered = true;
    // One instance serves one client: a second instance keeps its unique name.
    auto reply = bus.interface()->registerService(kAutomationInterface, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    m_ownsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    LogMsgLn("KorQPar: automation on %s%s", bus.baseService().toStdString().c_str(),
             m_ownsName ? " (KORVALQ.Device)" : "");
    return true;
}

std::string AutomationServer::UniqueName() const
{
    return QDBusConnection::sessionBus().baseService().toStdString();
}

} // namespace korqpar

#include "Automation.moc"
