#include "Tamro32/comp/TvCfgDataCheck.h"

#include "Tamro32/Tamro32.h"

namespace {

constexpr unsigned kRangeText = 20000;

} // namespace

std::string TvCfgDataCheck::Text() const
{
    // The three texts go into the first three "%s" in order; nothing else
    // of the format is read as a conversion.
    const std::string format = tamro::LoadString(kRangeText);
    const std::string* parts[] = {&m_strName, &m_strComp, &m_strRange};
    std::string out;
    size_t pos = 0, used = 0;
    for (;;) {
        size_t at = format.find("%s", pos);
        if (at == std::string::npos || used == 3)
            break;
        out += format.substr(pos, at - pos) + *parts[used++];
        pos = at + 2;
    }
    return out + format.substr(pos);
}

void TvCfgDataCheck::Show() const
{
    Show(tamro::GetMessageSeam());
}

void TvCfgDataCheck::Show(tamro::MessageSeam& seam) const
{
    seam.MessageBox(Text(), {}, tamro::MB_OK);
}
