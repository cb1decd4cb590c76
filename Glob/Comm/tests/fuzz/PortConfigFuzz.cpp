// Parsing "port(configuration)" texts, the round trip through merging, and
// the normal form of a port kind and its configuration.
#include "Comm/Port.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // up to the first NUL, as a C string
    std::string port;
    std::string cfg;
    CPort::ParsePortAndConfig(text.c_str(), port, cfg);
    std::string merged;
    CPort::MergePortAndConfig("P", text.c_str(), merged);
    CPort::ParsePortAndConfig(merged.c_str(), port, cfg);
    if (port != "P" || cfg != text)
        std::abort();
    std::string kind = text;
    CPort::NormalizeCfg(kind, cfg);
    return 0;
}
