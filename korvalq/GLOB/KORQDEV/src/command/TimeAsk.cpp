/*
 * Keeps one process-wide, non-owning pointer to the time dialogs, null until one is set.
 */
#include "KorQDev/command/TimeAsk.h"

#include <atomic>

namespace kordev {

namespace {
std::atomic<TimeAsk*> g_ask{nullptr};
} // namespace

void SetTimeAsk(TimeAsk* ask) { g_ask.store(ask); }

TimeAsk* GetTimeAsk() { return g_ask.load(); }

} // namespace kordev
