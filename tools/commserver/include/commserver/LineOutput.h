#pragma once
// Lines to the program's output (standard output or error) that never wait
// for it: a line that the output cannot take at once (a pipe that nobody
// reads) is dropped and counted, and the count goes out before the next
// line that can be written. A line is written only while the output says it
// has room (a short line goes into a pipe whole).
//
// Any thread; the descriptor is never made non-blocking (its open file
// description may be shared with other programs).
#include <cstdint>
#include <mutex>
#include <string>

namespace commserver {

class LineOutput {
public:
    explicit LineOutput(int fd) : m_Fd(fd) {}

    // The program's standard output and error output.
    static LineOutput& Out();
    static LineOutput& Err();

    // `line` without its end; false when it was dropped.
    bool Write(const std::string& line);
    // Lines dropped and not yet told.
    uint64_t Dropped() const;

private:
    // Under the lock: all of `text` when the output takes it now.
    bool Put(const std::string& text);

    const int m_Fd;
    mutable std::mutex m_Lock;
    uint64_t m_Dropped = 0;
};

} // namespace commserver
