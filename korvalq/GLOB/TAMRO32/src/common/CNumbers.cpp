/*
 * Passes number parsing straight on to cnum::Strtod.
 */
#include "common/CNumbers.h"

#include "Util/CNumbers.h"

namespace tamro {

double StrtodC(const char* text, char** end)
{
    return cnum::Strtod(text, end);
}

} // namespace tamro
