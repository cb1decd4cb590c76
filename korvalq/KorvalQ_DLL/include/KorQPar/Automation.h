#pragma once
// Automation on the session bus: the document as "/Document" with the
// interface "KORVALQ.Device" (no methods, no properties), each process
// under its own unique name; it also asks for the name "KORVALQ.Device"
// without queueing.
#include <memory>
#include <string>

class QObject;

namespace korqpar {

inline constexpr const char* kAutomationInterface = "KORVALQ.Device";
inline constexpr const char* kDocumentPath = "/Document";

class AutomationServer {
public:
    AutomationServer();
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // False (with the reason) without a session bus or when "/Document"
    // cannot be registered.
    bool Start(std::string* error);
    // The process's unique name on the bus (":1.42").
    std::string UniqueName() const;
    // Whether this process holds the well-known name.
    bool OwnsServiceName() const { return m_ownsName; }

private:
    std::unique_ptr<QObject> m_document;
    bool m_registered = false;
    bool m_ownsName = false;
};

} // namespace korqpar
