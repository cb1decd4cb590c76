#pragma once
// Automation on the session bus: the document as "/Document" with the
// interface "KORVALQ.Device", each process under its own unique name; it
// also asks for the name "KORVALQ.Device" without queueing.
// Its one method, "Command" (a command id, "u"), hands the id to the main
// window as a command; the reply comes once the command has run. An id the
// window does not know is answered with the error
// "org.freedesktop.DBus.Error.InvalidArgs", a refused one with
// "KORVALQ.Device.Error.Refused".
// When the connection to the bus is lost, the server tells its owner.
#include "KorQPar/DocCommands.h"

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace korqpar {

inline constexpr const char* kAutomationInterface = "KORVALQ.Device";
inline constexpr const char* kDocumentPath = "/Document";
inline constexpr const char* kCommandRefusedError = "KORVALQ.Device.Error.Refused";

// Carries a command id out as the main window receives it.
using CommandHandler = std::function<CommandResult(unsigned id)>;
// Told once the connection to the bus is gone (the bus daemon ended).
using BusGoneHandler = std::function<void()>;

class AutomationServer {
public:
    // Without a handler every command is refused.
    explicit AutomationServer(CommandHandler command = {}, BusGoneHandler gone = {});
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
    CommandHandler m_command;
    BusGoneHandler m_gone;
    std::unique_ptr<QObject> m_document;
    std::unique_ptr<QObject> m_busWatch;
    bool m_registered = false;
    bool m_ownsName = false;
};

} // namespace korqpar
