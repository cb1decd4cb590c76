#include "common/CNumbers.h"

#include <cstdlib>
#include <locale.h>

namespace tamro {

double StrtodC(const char* text, char** end)
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

} // namespace tamro
