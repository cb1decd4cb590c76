#pragma once
// The lines about events that can come in floods (callers refused, links
// closed, waits refused): the first line of a kind goes out at once; later
// events of that kind are counted while the interval since the kind's last
// line runs, and their count goes out as one line once it has passed. So a
// flood writes at most one line per kind per interval.
//
// Used by one thread; the times are tick counts.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace commserver {

class EventLines {
public:
    static constexpr uint32_t kIntervalMs = 10000;
    using Writer = std::function<void(const std::string& line)>;

    // `counted`: for each kind, what its count line counts ("links closed
    // ..."); kinds are their indexes there.
    EventLines(std::vector<std::string> counted, Writer writer, uint32_t intervalMs = kIntervalMs);

    // An event of `kind` at `now`, told by `line`.
    void Add(size_t kind, uint32_t now, const std::string& line);
    // Writes the counts whose interval has passed; called regularly.
    void Flush(uint32_t now);

private:
    struct Kind {
        std::string counted;
        bool written = false; // a line of the kind went out, at `lastAt`
        uint32_t lastAt = 0;
        uint32_t pending = 0; // events since
    };

    bool IntervalRuns(const Kind& kind, uint32_t now) const { return kind.written && now - kind.lastAt < m_IntervalMs; }

    std::vector<Kind> m_Kinds;
    Writer m_Writer;
    uint32_t m_IntervalMs;
};

} // namespace commserver
