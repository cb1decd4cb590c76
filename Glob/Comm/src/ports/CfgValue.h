#pragma once
// Values of port configuration strings, shared by the port classes'
// normalising functions.
#include <string>

// `value` without one pair of enclosing double or single quotes.
inline std::string WithoutOneQuotePair(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}
