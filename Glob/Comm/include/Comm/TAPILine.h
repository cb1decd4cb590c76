#pragma once
// One open line of the modem layer (CTAPIApp) and its call: the modem's
// serial line, the AT conversation that opens, dials or answers the call,
// and what the modem port reads of it: line state, end result and the
// communication handle. The event is signalled whenever one of those
// changes in a way the port must see.
//
// Every field below is read and changed under the line lock; the
// application lock (CTAPIApp) is taken before it, never after.
#include "platform/sys/Event.h"
#include "platform/sys/SerialLine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

using HLINE = uint32_t;
using HCALL = uint32_t;

// Line states the modem port reads (GetLineState).
enum TAPILineStateTp : int {
    TLS_Idle = 0,
    TLS_Connected = 1,
    TLS_WaitingForCall = 2,
    TLS_Opening = 3,
    TLS_Closing = 4,
};

class CTAPILine {
public:
    // Where the AT conversation stands.
    enum class Phase {
        Init,      // the init string is out, waiting for OK
        Dialling,  // the dial command is out, waiting for its result
        Waiting,   // waiting for RING
        Answering, // ATA is out, waiting for CONNECT
        Connected, // the data belongs to the port; only a hang-up is watched
        Failed,    // the call failed; results are read and dropped
    };

    CTAPILine(HLINE handle, std::unique_ptr<sys::SerialLine> serial);
    ~CTAPILine();
    CTAPILine(const CTAPILine&) = delete;
    CTAPILine& operator=(const CTAPILine&) = delete;

    HLINE Handle() const { return m_hLine; }
    // Shared, so a port that holds it never waits on a freed event.
    const std::shared_ptr<sys::Event>& Event() const { return m_Event; }

    // The first non-zero end result stays until ClearEndResult.
    void SetEndResult(uint32_t code);
    void ClearEndResult() { m_EndResult = 0; }
    void Signal() { m_Event->Set(); }

    std::mutex m_Lock;
    uint32_t m_PendingRequest = 0;
    HCALL m_hCall = 0;
    bool m_CallOwned = false;
    // The serial line's descriptor while connected, else -1.
    intptr_t m_CommHandle = -1;
    uint32_t m_EndResult = 0;
    int m_LineState = TLS_Idle;
    Phase m_Phase = Phase::Init;
    // The dial command waiting for the init string's OK (empty: wait for calls).
    std::string m_DialCommand;
    // A dial or an answer that has not connected after this long (0: no
    // limit) ends with the no-answer code; counted on the injected clock
    // from m_DialStart.
    uint32_t m_DialTimeoutMs = 0;
    uint32_t m_DialStart = 0;
    // Received bytes not yet forming a whole result line; once connected,
    // the tail of the port's data (CTAPIApp::CheckReceivedData).
    std::string m_RcvBuf;
    std::unique_ptr<sys::SerialLine> m_Serial;

private:
    const HLINE m_hLine;
    std::shared_ptr<sys::Event> m_Event;
};
