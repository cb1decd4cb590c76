#pragma once
// Reads a text the way scanf reads a format of "%<width>d" fields, literal
// characters and blanks, without scanf's undefined overflow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnis_time {

class FieldScanner {
public:
    explicit FieldScanner(std::string_view text) : m_Text(text) {}

    // A decimal number after any white space: an optional sign and at least
    // one digit, at most `width` characters (0: no limit). Nullopt when there
    // is none or it has more than 18 digits.
    std::optional<int64_t> Number(size_t width);
    // The character itself, nothing skipped.
    bool Literal(char c);
    // Any white space, also none.
    void Blanks();

private:
    std::string_view m_Text;
    size_t m_Pos = 0;
};

} // namespace varnis_time
