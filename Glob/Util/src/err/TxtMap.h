#pragma once
// The texts registered at run time for one component: one pool of NUL-ended
// texts and, per error number, the offset of its text in each language.
#include "Util/ErrText.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CTxtMap {
public:
    // False when memory could not be had; texts registered before stay.
    bool RegisterErrText(unsigned short number, const char* text, LanguageID language);
    // The text of `number` in `language` (1..8), else in the first language
    // that has one; nullopt when the number has none.
    std::optional<std::string> Find(unsigned short number, LanguageID language) const;

private:
    static constexpr size_t kPoolStep = 4096;
    std::string pool_ = std::string(1, '\0'); // offset 0 is never a text
    std::map<unsigned short, std::array<uint32_t, 8>> offsets_;
};
