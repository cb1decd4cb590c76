// libFuzzer target: the input is a pattern, a NUL byte, a text, a NUL byte
// and a replacement source. Compiling, matching and replacing must neither
// crash nor run away, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Util/Regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut1 = input.find('\0');
    const std::string pattern = input.substr(0, cut1);
    std::string text, source = "&\\1\\2";
    if (cut1 != std::string::npos) {
        const size_t cut2 = input.find('\0', cut1 + 1);
        text = input.substr(cut1 + 1, cut2 == std::string::npos ? std::string::npos : cut2 - cut1 - 1);
        if (cut2 != std::string::npos)
            source = input.substr(cut2 + 1);
    }
    for (int fold : {0, 1}) {
        CRegExpEx re(pattern.c_str(), fold);
        if (!re.CompiledOK())
            continue;
        CRegExp copy(re);
        if (re.Match(text.c_str())) {
            for (unsigned int i = 0; i < 22; ++i) {
                (void)re.SubStart(i);
                (void)re.SubLength(i);
                (void)re[i];
            }
        }
        (void)re.SubStrings();
        (void)re.GetReplaceString(source.c_str());
        (void)copy.Match(pattern.c_str());
    }
    return 0;
}
