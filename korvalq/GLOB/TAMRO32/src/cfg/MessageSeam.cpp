/*
 * Sends message boxes and help calls through one replaceable MessageSeam for the whole process.
 * The seam is a plain pointer that is not owned here, so it must outlive its use. SetMessageSeam
 * returns the previous one for putting back; null selects the log.
 */
#include "Tamro32/cfg/MessageSeam.h"

#include "Util/Log.h"

#include <atomic>

namespace tamro {

namespace {

// Without a user interface a message goes to the log.
class LogMessageSeam : public MessageSeam {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override
    {
        ::LogMsgLn("Tamro32 message: %s", text.c_str());
        return IDOK;
    }
    void Help(const std::string&, unsigned, unsigned long) override {}
};

std::atomic<MessageSeam*> g_seam{nullptr};

} // namespace

MessageSeam& GetMessageSeam()
{
    static LogMessageSeam fallback;
    MessageSeam* s = g_seam.load();
    return s ? *s : fallback;
}

MessageSeam* SetMessageSeam(MessageSeam* seam)
{
    return g_seam.exchange(seam);
}

int MessageBox(const std::string& text, unsigned style)
{
    return GetMessageSeam().MessageBox(text, {}, style);
}

} // namespace tamro
