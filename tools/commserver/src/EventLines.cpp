/*
 * Keeps repeated events from flooding the log: Add writes a line or, while its kind's interval
 * runs, only counts it, and Flush later writes the count. Flush must also be called from outside,
 * or a last count waits for the next Add.
 */
#include "commserver/EventLines.h"

#include <utility>

namespace commserver {

EventLines::EventLines(std::vector<std::string> counted, Writer writer, uint32_t intervalMs)
    : m_Writer(std::move(writer)), m_IntervalMs(intervalMs)
{
    for (std::string& text : counted)
        m_Kinds.push_back(Kind{std::move(text)});
}

void EventLines::Add(size_t kind, uint32_t now, const std::string& line)
{
    Kind& k = m_Kinds.at(kind);
    // A count due goes out before the line that follows it.
    Flush(now);
    if (IntervalRuns(k, now)) {
        ++k.pending;
        return;
    }
    k.written = true;
    k.lastAt = now;
    m_Writer(line);
}

void EventLines::Flush(uint32_t now)
{
    for (Kind& k : m_Kinds) {
        if (k.pending == 0 || IntervalRuns(k, now))
            continue;
        // Unsigned subtraction stays right across one wrap of the tick counter.
        const uint32_t seconds = (now - k.lastAt) / 1000;
        m_Writer(std::to_string(k.pending) + " more " + k.counted + " in the last " + std::to_string(seconds) + " s.");
        k.pending = 0;
        k.lastAt = now;
    }
}

} // namespace commserver
