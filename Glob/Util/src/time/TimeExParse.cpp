// CTimeEx::Parse: date and time in the numeric forms of the locale.
#include "Util/TimeEx.h"
#include "time/TimeLocale.h"
#include "platform/sys/Clock.h"

#include <cctype>
#include <chrono>
#include <strings.h>
#include <vector>

namespace {

struct Token {
    enum Kind { Number, Word, Sep } kind = Sep;
    int value = 0;       // Number
    size_t digits = 0;   // Number
    std::string text;    // Word
    char sep = 0;        // Sep: the character; ' ' for white space
};

// Bytes from 0x80 up count as letters, so a month name with UTF-8 letters outside ASCII stays one
// word.
bool IsWordByte(unsigned char c)
{
    return std::isalpha(c) || c >= 0x80;
}

// A run of white space becomes one ' ' token, while other separators give one token per character:
// "5. May" becomes a number, '.', ' ' and a word.
bool Tokenize(const char* s, std::vector<Token>& out)
{
    while (*s) {
        auto c = static_cast<unsigned char>(*s);
        Token t;
        t.kind = Token::Sep;
        if (std::isdigit(c)) {
            t.kind = Token::Number;
            for (; std::isdigit(static_cast<unsigned char>(*s)); ++s, ++t.digits) {
                // Nine digits, at most 999999999, still fit an int; a tenth refuses the text.
                if (t.digits >= 9)
                    return false;  // no field has that many digits
                t.value = t.value * 10 + (*s - '0');
            }
        } else if (IsWordByte(c)) {
            t.kind = Token::Word;
            for (; IsWordByte(static_cast<unsigned char>(*s)); ++s)
                t.text += *s;
        } else if (std::isspace(c)) {
            t.sep = ' ';
            for (; std::isspace(static_cast<unsigned char>(*s)); ++s) {
            }
        } else {
            t.sep = *s++;
        }
        out.push_back(std::move(t));
    }
    return true;
}

bool SameWord(const std::string& a, const std::string& b)
{
    // A locale may have no AM/PM texts; an empty entry matches nothing.
    return !b.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Order of day, month and year in a strftime date form: a string of 'D', 'M', 'Y'.
std::string DateOrder(const std::string& format)
{
    // The first mention of a field fixes its place: "%d.%m.%Y" gives "DMY". A form that lacks one
    // of the three falls back to "MDY".
    std::string order;
    auto add = [&order](char c) {
        if (order.find(c) == std::string::npos)
            order += c;
    };
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        // Flags and the E and O modifiers stand between '%' and the letter, so "%-d" and "%Ey" are
        // still seen as day and year.
        while (j < format.size() && std::string("-_0^#EO").find(format[j]) != std::string::npos)
            ++j;
        if (j >= format.size())
            break;
        switch (format[j]) {
        case 'd': case 'e': add('D'); break;
        case 'm': case 'b': case 'B': case 'h': add('M'); break;
        case 'y': case 'Y': case 'C': add('Y'); break;
        case 'D': add('M'); add('D'); add('Y'); break;
        case 'F': add('Y'); add('M'); add('D'); break;
        default: break;
        }
        i = j;
    }
    return order.size() == 3 ? order : std::string("MDY");
}

int CurrentYear()
{
    time_t now = std::chrono::system_clock::to_time_t(sys::GetClock().Now());
    tm f{};
    localtime_r(&now, &f);
    return f.tm_year + 1900;
}

int DaysInMonth(int year, int month)
{
    static constexpr int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12, since it indexes the table; MakeDate() checks that first.
    return len[month - 1] + (leap && month == 2 ? 1 : 0);
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class Parser {
public:
    Parser(const timeex::TimeLocale& loc, std::vector<Token> toks)
        : loc_(loc), toks_(std::move(toks)), used_(toks_.size(), false) {}

    bool Run(uint32_t flags, Fields& out)
    {
        // The time goes first: it claims its numbers, so that those left over belong to the date,
        // and ReadWords() accepts AM/PM only once a time was found.
        if (!ReadTime() || !ReadWords())
            return false;
        for (size_t i = 0; i < toks_.size(); ++i) {
            if (used_[i])
                continue;
            // Date numbers are collected in text order. Separators are checked for their kind, not
            // their place, so "1/2-2024" passes here.
            if (toks_[i].kind == Token::Number)
                dateNums_.push_back(toks_[i]);
            else if (toks_[i].kind != Token::Sep || !IsDateSep(toks_[i].sep))
                return false;
        }
        if (!MakeDate(out) || !MakeHour())
            return false;
        out.hour = hour_;
        out.minute = minute_;
        out.second = second_;
        if (flags & CTimeEx::VarDateValueOnly)
            out.hour = out.minute = out.second = 0;
        // The date has been checked by MakeDate() before it is replaced. As 1899 lies before 1970,
        // Parse() returns 0 with this flag.
        if (flags & CTimeEx::VarTimeValueOnly) {
            out.year = 1899;  // the parser's null date, which the value cannot hold
            out.month = 12;
            out.day = 30;
        }
        return true;
    }

private:
    static bool IsDateSep(char c) { return c == '.' || c == '/' || c == '-' || c == ',' || c == ' '; }

    bool IsNumber(size_t i) const { return i < toks_.size() && toks_[i].kind == Token::Number; }
    bool IsSep(size_t i, char c) const
    {
        return i < toks_.size() && toks_[i].kind == Token::Sep && toks_[i].sep == c;
    }

    // h:mm[:ss[<decimal>fraction]]: the first number followed by ':'.
    bool ReadTime()
    {
        for (size_t i = 0; i + 2 < toks_.size(); ++i) {
            // The ':' must follow the number directly. In "10 :30" the blank is a token between
            // them, so no time is found and Run() refuses the leftover ':'.
            if (!IsNumber(i) || !IsSep(i + 1, ':'))
                continue;
            if (!IsNumber(i + 2))
                return false;
            hasTime_ = true;
            hour_ = toks_[i].value;
            minute_ = toks_[i + 2].value;
            Use(i, i + 3);
            size_t j = i + 3;
            if (IsSep(j, ':') && IsNumber(j + 1)) {
                second_ = toks_[j + 1].value;
                Use(j, j + 2);
                j += 2;
                // The digits must follow the separator directly: in "10:20:30, 5 May" a blank
                // comes after the comma, so the 5 is kept as the day.
                if ((IsSep(j, '.') || IsSep(j, ',')) && IsNumber(j + 1))
                    Use(j, j + 2);  // fractions of a second are dropped
            }
            return true;
        }
        return true;
    }

    // AM/PM after the time, month names.
    bool ReadWords()
    {
        for (size_t i = 0; i < toks_.size(); ++i) {
            if (toks_[i].kind != Token::Word)
                continue;
            const std::string& w = toks_[i].text;
            // Marked before it is recognised, because a word that fits no branch refuses the whole
            // text anyway.
            used_[i] = true;
            // The English AM and PM are accepted beside the locale's own texts.
            if (hasTime_ && !ampm_ && (SameWord(w, loc_.am) || SameWord(w, "AM"))) {
                ampm_ = 'A';
            } else if (hasTime_ && !ampm_ && (SameWord(w, loc_.pm) || SameWord(w, "PM"))) {
                ampm_ = 'P';
            } else if (int m = MonthOf(w); m > 0 && !monthWord_) {
                monthWord_ = m;
                if (IsSep(i + 1, '.'))
                    used_[i + 1] = true;  // abbreviation dot
            } else {
                // A second month name ends here, and so does a word that is unknown to the locale.
                return false;
            }
        }
        return true;
    }

    int MonthOf(const std::string& w) const
    {
        // Full and short names both count. The result is 1 to 12, which leaves 0 free to mean that
        // no month name was found.
        for (int m = 0; m < 12; ++m)
            if (SameWord(w, loc_.months[m]) || SameWord(w, loc_.abMonths[m]))
                return m + 1;
        return 0;
    }

    bool MakeDate(Fields& out)
    {
        std::string order = DateOrder(loc_.conv.dateFormat);
        size_t n = dateNums_.size();
        if (n == 0)
            return false;  // a time alone has the null date, refused below anyway
        // A first number of three or more digits is read as the year whatever the locale's order,
        // so 2024-05-06 works everywhere.
        if (n > 0 && dateNums_[0].digits >= 3)
            order = "YMD";
        // The slots say what each number means, from left to right. A named month takes out 'M',
        // and fewer than three date parts take out 'Y'. With "MDY", "3/4" leaves M and D, "5 May"
        // leaves D, and "5 May 2024" leaves D and Y. A count that differs from the numbers given
        // refuses the text.
        std::vector<char> slots;
        for (char c : order)
            if (!(c == 'M' && monthWord_) && !(c == 'Y' && n + (monthWord_ ? 1 : 0) < 3))
                slots.push_back(c);
        if (slots.size() != n)
            return false;
        // Stands when the text gives no year; a 'Y' slot overwrites it below.
        out.year = CurrentYear();
        out.month = monthWord_;
        for (size_t i = 0; i < n; ++i) {
            // A year of one or two digits is completed: 29 becomes 2029 and 30 becomes 1930, which
            // Parse() then refuses. The digits are counted, not the value, so "0029" stays 29.
            // Set() with a text turns over at 70 instead.
            int v = dateNums_[i].value;
            if (slots[i] == 'D')
                out.day = v;
            else if (slots[i] == 'M')
                out.month = v;
            else
                out.year = dateNums_[i].digits <= 2 ? v + (v < 30 ? 2000 : 1900) : v;
        }
        // The month is tested before DaysInMonth() uses it as an index.
        return out.month >= 1 && out.month <= 12 && out.day >= 1
            && out.day <= DaysInMonth(out.year, out.month);
    }

    bool MakeHour()
    {
        if (ampm_) {
            if (hour_ < 1 || hour_ > 12)
                return false;
            // 12 counts as 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 3 PM
            // gives 15.
            hour_ = hour_ % 12 + (ampm_ == 'P' ? 12 : 0);
        }
        // No lower bounds are needed, because a '-' is a token of its own and numbers are never
        // negative.
        return hour_ <= 23 && minute_ <= 59 && second_ <= 59;
    }

    void Use(size_t from, size_t to)
    {
        for (size_t k = from; k < to; ++k)
            used_[k] = true;
    }

    // Only a reference, so the locale must outlive the parser; Parse() holds the shared pointer
    // for that time.
    const timeex::TimeLocale& loc_;
    std::vector<Token> toks_;
    std::vector<bool> used_;
    std::vector<Token> dateNums_;
    bool hasTime_ = false;
    int hour_ = 0, minute_ = 0, second_ = 0;
    char ampm_ = 0;
    int monthWord_ = 0;
};

} // namespace

int CTimeEx::Parse(const char* text, uint32_t flags, uint32_t /*lcid*/)
{
    std::vector<Token> toks;
    if (!text || !Tokenize(text, toks))
        return 0;
    auto loc = timeex::CurrentLocale();
    Fields f;
    if (!Parser(*loc, std::move(toks)).Run(flags, f))
        return 0;
    // Must come before the casts below: a year can have nine digits here and would not fit a
    // short.
    if (f.year < 1970 || f.year > 2105)
        return 0;
    // Filled apart from this object, so a refused text leaves the present value unchanged.
    CTimeEx parsed;
    if (!parsed.SetElements(static_cast<short>(f.year), static_cast<short>(f.month),
                            static_cast<short>(f.day), static_cast<short>(f.hour),
                            static_cast<short>(f.minute), static_cast<short>(f.second), 0))
        return 0;
    *this = parsed;
    return 1;
}
