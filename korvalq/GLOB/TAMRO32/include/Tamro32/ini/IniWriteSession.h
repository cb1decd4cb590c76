#pragma once
// A write session for one INI file: while it is open, ExportValue and import
// on that path work on an in-memory copy of the file; Flush (and the end of
// the session) writes every change at once, atomically, under the file's
// INI lock, applied to the file as it is then, so a change made by another
// writer meanwhile is kept. Sessions are per path and process-wide; a second
// session on a path that has one is inactive and leaves the work to the
// first. One thread uses a session at a time.
#include "platform/sys/Profile.h"

#include <memory>
#include <string>

namespace tamro {

class IniWriteSession {
public:
    // `file` Private: a file the flush creates is readable by its owner
    // only; an existing file keeps its mode either way.
    explicit IniWriteSession(std::string path, sys::ProfileFile file = sys::ProfileFile::Shared);
    // Flushes; a failed flush is logged through the utility library.
    ~IniWriteSession();
    IniWriteSession(const IniWriteSession&) = delete;
    IniWriteSession& operator=(const IniWriteSession&) = delete;

    bool Active() const { return state_ != nullptr; }
    // Writes the changes since the last flush; false when the file cannot be
    // read or written (the changes then stay pending).
    bool Flush();
    // Drops the changes not yet written; the file stays as it is.
    void Discard();
    // The number of changes not yet written.
    size_t Pending() const;

    struct State;

private:
    std::string path_;
    std::unique_ptr<State> state_;
};

} // namespace tamro
