/*
 * Appends texts to a shared pool and keeps their offsets, not pointers, so the map stays valid
 * when the pool moves as it grows.
 */
#include "err/TxtMap.h"

#include "Util/Log.h"

#include <cstring>
#include <new>

bool CTxtMap::RegisterErrText(unsigned short number, const char* text, LanguageID language)
{
    const size_t len = std::strlen(text);
    try {
        // Memory is reserved in whole steps: a 99-character text added to the initial 1 byte needs
        // 101, so 4096 are reserved.
        if (pool_.capacity() < pool_.size() + len + 1)
            pool_.reserve((pool_.size() + len + 1 + kPoolStep - 1) / kPoolStep * kPoolStep);
        const auto offset = static_cast<uint32_t>(pool_.size());
        pool_.append(text, len + 1);
        auto& langs = offsets_.try_emplace(number, std::array<uint32_t, 8>{}).first->second;
        if (language >= LANGUAGE_GR && language <= LANGUAGE_HU)
            langs[language - 1] = offset;
        else
            langs.fill(offset);
        return true;
    } catch (const std::bad_alloc&) {
        LogMsg("CTxtMap::RegisterErrText - Memory allocation error!\r\n");
        return false;
    }
}

std::optional<std::string> CTxtMap::Find(unsigned short number, LanguageID language) const
{
    auto it = offsets_.find(number);
    if (it == offsets_.end())
        return std::nullopt;
    const auto& langs = it->second;
    uint32_t offset = 0;
    if (language >= LANGUAGE_GR && language <= LANGUAGE_HU)
        offset = langs[language - 1];
    // An unknown language or an empty slot leaves offset 0, so the scan takes the lowest filled
    // slot.
    for (size_t i = 0; offset == 0 && i < langs.size(); ++i)
        offset = langs[i];
    if (offset == 0)
        return std::nullopt;
    return std::string(pool_.c_str() + offset);
}
