#pragma once
// Start and stop of the communication library. Loading starts nothing;
// objects set up what they need on first use.
#include <cstdint>
#include <functional>
#include <string>

// Releases what the library's classes loaded or created at run time and
// that outlives single ports. Only the first call does anything; the
// library must not be used afterwards.
void ReleaseCommAPI();

// Full path of the library file (port scripts are looked up beside it).
const std::string& GetCommModulePath();

// The modem lines' event thread (one per process). The modem layer registers
// the function that stops it when it starts the thread, and null when it has
// stopped it itself. The function asks the thread to end, waits for it at
// most `timeoutMs` and tells whether it has ended (sys::Thread::Stop does
// just that); it does not log. ReleaseCommAPI calls it once with
// kEventThreadStopWaitMs and logs a thread that has not ended.
using EventThreadStopFct = std::function<bool(uint32_t timeoutMs)>;
inline constexpr uint32_t kEventThreadStopWaitMs = 5000;
void RegisterEventThreadStop(EventThreadStopFct stop);
