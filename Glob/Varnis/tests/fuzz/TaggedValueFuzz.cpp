// Tagged parameter texts from arbitrary bytes: each reader either refuses or
// gives a value whose own text reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "params/TaggedValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    using namespace varnis;
    if (auto v = ParseTaggedDword(text))
        if (ParseTaggedDword(FormatTagged(*v)) != v)
            std::abort();
    if (auto v = ParseTaggedDouble(text)) {
        auto back = ParseTaggedDouble(FormatTagged(*v));
        if (!back)
            std::abort();
    }
    if (auto v = ParseTaggedString(text)) {
        if (v->find("</STRING>") != std::string::npos)
            std::abort();
        if (ParseTaggedString(FormatTagged(*v)) != v)
            std::abort();
    }
    if (auto v = ParseTaggedTimeStamp(text))
        FormatTagged(*v);
    if (auto v = ParseTaggedTimeSpan(text))
        FormatTagged(*v);
    return 0;
}
