// The slave monitor of the DP port: reports each change of the bus's slave
// state list.
#include "Comm/CommResults.h"
#include "Comm/ProfiBusDPPort.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace comm;

namespace {

// Waits run in slices on the process's clock.
constexpr uint32_t kWaitSliceMs = 50;

} // namespace

// Gives the time after which a stop that is still waiting gets logged: twice the period, but at
// least kMonitorStopMinMs. The doubling is done in 64 bits, since a period of 0x80000000 would
// wrap to 0 in 32; it is capped at 0xFFFFFFFE instead.
uint32_t CProfiBusDPPort::MonitorStopWaitMs(uint32_t periodMs)
{
    uint64_t twice = uint64_t(periodMs) * 2;
    return twice < kMonitorStopMinMs ? kMonitorStopMinMs : static_cast<uint32_t>(std::min<uint64_t>(twice, 0xFFFFFFFEu));
}

uint32_t CProfiBusDPPort::StartSlvMonitorCylce(uint32_t periodMs, comm::IMsgTarget* window, uint32_t message, sys::Event* event)
{
    if (!IsInitialized())
        return kErrPortNotInitialized;
    if (periodMs == 0 || (!window && !event) || (window && !message))
        return kErrParam;
    CStackCS lock(m_CS);
    if (m_Monitor)
        return kErrState;
    // These fields must be set before the thread starts, because MonitorThread reads them without
    // taking m_CS.
    m_MonitorPeriod = periodMs;
    m_MonitorWindow = window;
    m_MonitorMessage = message;
    m_MonitorEvent = event;
    m_MonitorStopFlag.store(false);
    auto thread = std::make_unique<sys::Thread>();
    if (!thread->Start([this](sys::Event& stop) { MonitorThread(stop); })) {
        LogMsgLn("CProfiBusDPPort::StartSlvMonitorCylce - Failed to create thread (0x%X).", kErrThreadStart);
        return kErrThreadStart;
    }
    // Stored only after a successful start, so a failed one leaves m_Monitor empty and the caller
    // can try again.
    m_Monitor = std::move(thread);
    return 0;
}

uint32_t CProfiBusDPPort::StopSlvMonitorCycle()
{
    std::unique_ptr<sys::Thread> thread;
    uint32_t waitMs = 0;
    {
        CStackCS lock(m_CS);
        if (!m_Monitor)
            return 0;
        m_MonitorStopFlag.store(true);
        // Once the thread is moved out, another stop call finds m_Monitor empty and returns 0
        // without waiting.
        thread = std::move(m_Monitor);
        waitMs = MonitorStopWaitMs(m_MonitorPeriod);
    }
    // Waited for without the port lock: the thread takes it in each round.
    // It uses this port until it has ended, so the wait goes on.
    uint32_t start = sys::TickCount();
    while (!thread->StopAndWait(kWaitSliceMs)) {
        // Running over the time only writes a log line and starts the count again; it does not end
        // the wait.
        if (sys::TickCount() - start >= waitMs) {
            LogMsgLn("CProfiBusDPPort::StopSlvMonitorCycle - WaitForSingleObject timed out!");
            start = sys::TickCount();
        }
    }
    return 0;
}

void CProfiBusDPPort::MonitorThread(sys::Event& stop)
{
    // Both lists start empty, so the first list read with a length above 0 counts as a change and
    // is reported.
    std::array<uint8_t, DPN_NR_SLAVES> lists[2]{};
    uint16_t lengths[2] = {0, 0};
    int previous = 0;
    for (;;) {
        // The period counts from the round's start.
        uint32_t start = sys::TickCount();
        int current = 1 - previous;
        GetSlvStates(lists[current].data(), lengths[current]);
        // A failed read gives length 0, so losing the list after a good round is reported too, and
        // so is its return.
        if (lengths[current] != lengths[previous] ||
            std::memcmp(lists[current].data(), lists[previous].data(), lengths[current]) != 0) {
            if (m_MonitorWindow)
                m_MonitorWindow->post(m_MonitorMessage, 0, 0);
            if (m_MonitorEvent)
                m_MonitorEvent->Set();
        }
        previous = current;
        for (;;) {
            if (m_MonitorStopFlag.load() || stop.IsSet())
                return;
            uint32_t passed = sys::TickCount() - start;
            if (passed >= m_MonitorPeriod)
                break;
            // Short slices let m_MonitorStopFlag be seen soon even in a long period. With 120 ms
            // left the waits are about 50, 50 and 20 ms.
            stop.Wait(std::min(m_MonitorPeriod - passed, kWaitSliceMs));
        }
    }
}
