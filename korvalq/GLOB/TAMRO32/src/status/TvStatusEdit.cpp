/*
 * Appends lines to a bound text field, scrolls to the end and keeps the text within kTextLimit
 * bytes by dropping old lines.
 */
#include "Tamro32/status/TvStatusEdit.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

// Moves `at` forward to the start of a UTF-8 character.
size_t CharStart(const std::string& s, size_t at)
{
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace

// With limit 5, "ab" plus "cde" makes 7 bytes, so "ab" and its line end go and "cde" is left.
std::string TvStatusEdit::AppendLine(std::string text, const std::string& line, size_t limit)
{
    if (!text.empty())
        text += kLineEnd;
    text += line;
    if (text.size() <= limit)
        return text;
    // The oldest lines go first, whole.
    size_t from = 0;
    while (text.size() - from > limit) {
        size_t end = text.find(kLineEnd, from);
        if (end == std::string::npos)
            break;
        from = end + 2;
    }
    // A single line over the limit keeps its tail. Moving forward to a character start keeps the
    // result within the limit.
    if (text.size() - from > limit)
        from = CharStart(text, text.size() - limit);
    return text.substr(from);
}

void TvStatusEdit::Append(const std::string& text)
{
    if (!field_)
        return;
    field_->SetText(AppendLine(field_->GetText(), text, kTextLimit));
    field_->LineScroll(field_->LineCount());
}

void TvStatusEdit::Clear()
{
    if (field_)
        field_->SetText({});
}
