/*
 * Fetches texts by id from the "Varnis" string table and fills their numbered placeholders.
 */
#include "frame/UiTexts.h"

#include "Varnis/VarnisApp.h"

#include "platform/res/ResourceChain.h"

namespace varnisui {

std::string VarnisText(unsigned id)
{
    StartVarnis();
    auto text = res::ResourceChain::Instance().LoadString("Varnis", id);
    return text ? *text : std::string();
}

// With the single insert "x", "%1 of %2" becomes "x of %2": a number without an insert stays as
// written. One digit counts, so "%10" is insert 1 followed by "0". Inserted text is not searched
// for placeholders again.
std::string FormatText(unsigned id, const std::vector<std::string>& inserts)
{
    const std::string pattern = VarnisText(id);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] == '%' && next >= '1' && next <= '9' &&
            static_cast<size_t>(next - '1') < inserts.size()) {
            out += inserts[static_cast<size_t>(next - '1')];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace varnisui
