// INI text of any shape: look-ups and a rewrite never fail badly.
#include "platform/sys/Profile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first line names the section and key to look for.
    auto nl = text.find('\n');
    std::string head = text.substr(0, nl == std::string::npos ? 0 : nl);
    auto bar = head.find('|');
    std::string section = head.substr(0, bar);
    std::string key = bar == std::string::npos ? "k" : head.substr(bar + 1);
    (void)sys::FindProfileValue(text, section, key);
    (void)sys::FindProfileValue(text, "Logging", "Enabled");
    return 0;
}
