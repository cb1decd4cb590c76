#pragma once
// Texts with numbered inserts as the string table writes them: "%1" takes
// the first insert, "%2!03d!" the second with a printf conversion of a whole
// number; "%%" is one "%".
#include <string>
#include <vector>

namespace varnis {

struct MessageInsert {
    MessageInsert(std::string s) : text(std::move(s)) {}
    MessageInsert(long long n) : number(n), numeric(true) {}
    std::string text;
    long long number = 0;
    bool numeric = false;
};

// An insert that is missing or whose conversion is not one of d, i, u, x, X
// is left as it stands.
std::string FormatInserts(const std::string& pattern, const std::vector<MessageInsert>& inserts);

} // namespace varnis
