/*
 * Gives GoogleTest the PrintTo overloads it looks up by argument type, in place of its byte dump.
 */
#pragma once
// Readable time values in test messages.
#include <ostream>

#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"

inline void PrintTo(const CPQUTCTimeStamp& t, std::ostream* os)
{
    *os << t.GetSecondsSince1970() << " s " << t.GetMilliseconds() << " ms";
    // An invalid stamp gets its raw numbers only.
    if (!t.IsInvalidTS())
        *os << " (" << t.Format() << " UTC)";
}

inline void PrintTo(const CPQMSecTimeSpan& s, std::ostream* os)
{
    *os << s.GetDWTime() << " s " << s.GetWMilliseconds() << " ms";
}
