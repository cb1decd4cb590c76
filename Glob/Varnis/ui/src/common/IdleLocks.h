#pragma once
// A dialog or message box that the archive library opens runs its event loop
// on a thread that mostly holds the archive instance's lock (a call of the C
// interface). While one such loop runs, that thread lets go of the instance
// locks it holds whenever it is about to wait for events, and takes them
// back before it handles one: the working thread writes on while the user
// looks at the dialog, and the dialog's code still uses the archive under
// the lock.
namespace varnisui {

// For its lifetime on the application's main thread; nothing on any other.
class IdleLocks {
public:
    IdleLocks();
    ~IdleLocks();
    IdleLocks(const IdleLocks&) = delete;
    IdleLocks& operator=(const IdleLocks&) = delete;

private:
    bool m_bInstalled = false;
};

} // namespace varnisui
