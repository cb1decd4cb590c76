/*
 * Hands a message to the installed hook, or writes it to the log when there is none.
 */
#include "Comm/CommMessage.h"

#include "Util/Log.h"

#include <mutex>
#include <utility>

namespace comm {

namespace {

std::mutex& HookLock()
{
    static std::mutex m;
    return m;
}

MessageHook& Hook()
{
    static MessageHook hook;
    return hook;
}

} // namespace

MessageHook SetMessageHook(MessageHook hook)
{
    std::lock_guard<std::mutex> lock(HookLock());
    return std::exchange(Hook(), std::move(hook));
}

void ShowMessage(const std::string& text, const std::string& caption)
{
    // The hook is copied and then called with the lock released, so it may itself call ShowMessage
    // or SetMessageHook without deadlock.
    MessageHook hook;
    {
        std::lock_guard<std::mutex> lock(HookLock());
        hook = Hook();
    }
    if (hook)
        hook(text, caption);
    else
        LogMsgLn("%s: %s", caption.c_str(), text.c_str());
}

} // namespace comm
