/*
 * Sends each text to the log or, while one is set, into an array that must outlive its
 * registration here.
 */
#include "xml/MessageStandIn.h"

#include "Util/Log.h"

namespace varnis {

namespace {
std::vector<std::string>* g_collect = nullptr;
}

int ShowVarnisMessage(const std::string& text)
{
    if (g_collect)
        g_collect->push_back(text);
    else
        LogMsgLn("Varnis: %s", text.c_str());
    return 1;
}

void CollectVarnisMessages(std::vector<std::string>* into)
{
    g_collect = into;
}

} // namespace varnis
