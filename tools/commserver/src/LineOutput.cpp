/*
 * Writes lines to a descriptor and drops them when it has no room, so that a stalled reader does
 * not hold up the server. Write counts the dropped lines and reports the count ahead of the next
 * line that fits; one lock covers both, so threads do not mix their lines.
 */
#include "commserver/LineOutput.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace commserver {

LineOutput& LineOutput::Out()
{
    static LineOutput out(STDOUT_FILENO);
    return out;
}

LineOutput& LineOutput::Err()
{
    static LineOutput err(STDERR_FILENO);
    return err;
}

bool LineOutput::Write(const std::string& line)
{
    std::lock_guard lock(m_Lock);
    if (m_Dropped > 0) {
        const std::string told =
            "commserver: lines dropped while the output was full: " + std::to_string(m_Dropped) + "\n";
        // If even the notice does not fit, the new line is lost too: a count of 3 becomes 4.
        if (!Put(told)) {
            ++m_Dropped;
            return false;
        }
        m_Dropped = 0;
    }
    if (Put(line + "\n"))
        return true;
    ++m_Dropped;
    return false;
}

uint64_t LineOutput::Dropped() const
{
    std::lock_guard lock(m_Lock);
    return m_Dropped;
}

bool LineOutput::Put(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A pipe, socket or terminal with room takes a short line without
        // waiting; a file always has room.
        pollfd p{m_Fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means no room right now; an error or hang-up without POLLOUT also ends here.
        if (ready <= 0 || !(p.revents & POLLOUT))
            return false;
        const ssize_t n = ::write(m_Fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace commserver
