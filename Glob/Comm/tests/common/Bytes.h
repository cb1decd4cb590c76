#pragma once
// Byte strings for telegram and frame tests.
#include <initializer_list>
#include <string>

namespace commtest {

using Bytes = std::basic_string<unsigned char>;

inline Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<unsigned char>(x));
    return b;
}

inline Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace commtest
