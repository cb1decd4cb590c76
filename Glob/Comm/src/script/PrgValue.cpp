// The value notation of port scripts, the macro store, assignment lists and
// the exit-code table.
#include "Comm/CommResults.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Comm/PortStateMachine.h"
#include "ScriptText.h"
#include "Util/PropertyMap.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace comm;

namespace psm {

std::string Trim(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

std::string TrimLeft(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b);
}

std::string Upper(std::string text)
{
    // The cast matters: toupper is undefined for negative values, which a plain char may have for
    // bytes from 0x80 up.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "A = x y" gives name "A" and value "x y"; "A B = x" fails, as something other than "=" follows
// the name. "=x" succeeds with an empty name, so callers must check for that. On failure both
// outputs stay untouched, and trailing blanks of the value are kept.
bool SplitAssignment(const std::string& text, std::string& name, std::string& value)
{
    size_t i = 0;
    size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    size_t b = i;
    while (i < n && text[i] != '=' && text[i] != ' ')
        ++i;
    std::string candidate = text.substr(b, i - b);
    while (i < n && text[i] == ' ')
        ++i;
    if (i >= n || text[i] != '=')
        return false;
    ++i;
    while (i < n && text[i] == ' ')
        ++i;
    name = candidate;
    value = text.substr(i);
    return true;
}

bool ScanInt(const std::string& text, long& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix decide: "0x10" is 16, "010" is 8. Text after the number is ignored,
    // so "12ms" gives 12, and an out-of-range number is clamped to the limits of long.
    long v = std::strtol(start, &end, 0);
    if (end == start)
        return false;
    value = v;
    return true;
}

} // namespace psm

using psm::Trim;
using psm::Upper;

// ---- macros ----------------------------------------------------------------

std::string CMacroMap::Key(const std::string& name) { return Upper(Trim(name)); }

// An undefined macro and an empty one look the same here; IsDefined tells them apart.
std::string CMacroMap::Lookup(const std::string& name) const
{
    auto it = m_Map.find(Key(name));
    return it == m_Map.end() ? std::string() : it->second;
}

bool CMacroMap::IsDefined(const std::string& name) const { return m_Map.count(Key(name)) != 0; }

long CMacroMap::GetInt(const std::string& name, long dflt) const
{
    auto it = m_Map.find(Key(name));
    long value = 0;
    // The default also covers a macro that is defined but does not begin with a number.
    if (it == m_Map.end() || !psm::ScanInt(it->second, value))
        return dflt;
    return value;
}

void CMacroMap::SetAt(const std::string& name, const std::string& text) { m_Map[Key(name)] = text; }

std::string CMacroMap::MaskSecrets(std::string text) const
{
    // The names are in upper case because the map is searched directly here, without Key.
    for (const char* secret : {"PASSWORD", "LOGIN"}) {
        auto it = m_Map.find(secret);
        if (it == m_Map.end())
            continue;
        // Also the value without one pair of enclosing quotes, as references
        // give it.
        std::vector<std::string> values{it->second};
        const std::string& v = it->second;
        if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0])
            values.push_back(v.substr(1, v.size() - 2));
        for (const std::string& value : values) {
            // An empty value would be found at every position, and the replacement loop would
            // never end.
            if (value.empty())
                continue;
            // The search goes on behind the three inserted asterisks. Starting again at pos would
            // loop forever for a value that is itself an asterisk.
            for (size_t pos = text.find(value); pos != std::string::npos; pos = text.find(value, pos + 3))
                text.replace(pos, value.size(), "***");
        }
    }
    return text;
}

// ---- evaluator -------------------------------------------------------------

namespace {

// Characters that can begin an element: control character, macro reference, the two quotes and
// hexadecimal byte. If no complete element follows, they are plain text.
constexpr const char* kSpecials = "^#\"'$";
// Passed to QuoteString when macro text goes into a regular expression, so that it matches
// literally.
constexpr const char* kRegexChars = "\\.+*?()[]^$-|";

bool IsSpecial(char c) { return c != '\0' && std::string_view(kSpecials).find(c) != std::string_view::npos; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes one element at `i`; false when the special character there begins
// none (it is then plain text).
bool TakeElement(const std::string& in, size_t& i, std::string& out, PrgValueForm form, const CMacroMap* macros,
                 bool escape)
{
    const size_t n = in.size();
    const char c = in[i];
    if (c == '\'' || c == '"') {
        // Only the same kind of quote closes the text, so each kind may enclose the other. Nothing
        // inside is evaluated.
        size_t close = in.find(c, i + 1);
        if (close == std::string::npos)
            return false;
        // Final drops the quotes. Stored keeps them, so that a later Final pass still sees the
        // text as quoted.
        if (form == PrgValueForm::Final)
            out.append(in, i + 1, close - i - 1);
        else
            out.append(in, i, close - i + 1);
        i = close + 1;
        return true;
    }
    if (c == '$') {
        if (i + 2 >= n)
            return false;
        int hi = comm::ascii::CharToHexDigit(static_cast<unsigned char>(in[i + 1]));
        int lo = comm::ascii::CharToHexDigit(static_cast<unsigned char>(in[i + 2]));
        if (hi < 0 || lo < 0)
            return false;
        char byte = static_cast<char>(hi * 16 + lo);
        // A byte 0 would end the text where it is used as a C string.
        if (byte == '\0')
            return false;
        if (form == PrgValueForm::Final) {
            out.push_back(byte);
        } else {
            // In Stored form the decoded byte is put in quotes, or a later pass could read it as
            // notation: "$2C" becomes a quoted comma and no longer separates items. A double quote
            // is enclosed in single ones.
            char quote = byte == '"' ? '\'' : '"';
            out.push_back(quote);
            out.push_back(byte);
            out.push_back(quote);
        }
        i += 3;
        return true;
    }
    if (c == '^') {
        if (i + 1 >= n)
            return false;
        char x = in[i + 1];
        if (IsAsciiLetter(x)) {
            // Keeps the low five bits, so "^M" and "^m" both give 0x0D.
            out.push_back(static_cast<char>(x & 0x1F));
            i += 2;
            return true;
        }
        if (x == '^') {
            out.push_back('^');
            i += 2;
            return true;
        }
        if (x == ':') {
            // A caret followed by colons is copied unchanged as a whole, in both forms.
            size_t j = i + 1;
            while (j < n && in[j] == ':')
                ++j;
            out.append(in, i, j - i);
            i = j;
            return true;
        }
        return false;
    }
    if (c == '#') {
        size_t close = in.find('#', i + 1);
        if (close == std::string::npos)
            return false;
        std::string name = in.substr(i + 1, close - i - 1);
        // Without macros the reference is kept as written, to be resolved by a later pass with the
        // values of that time.
        if (!macros) {
            out.append(in, i, close - i + 1);
        } else {
            std::string text = macros->Lookup(name);
            // One enclosing pair of quotes is removed. The macro's text goes straight to the
            // output and is not evaluated again, so references within it are not followed.
            if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0])
                text = text.substr(1, text.size() - 2);
            out += escape ? QuoteString(text, kRegexChars) : text;
        }
        i = close + 1;
        return true;
    }
    return false;
}

} // namespace

void EvalPrgValue(const std::string& input, std::string* rest, std::string& result, char terminator,
                  PrgValueForm form, const CMacroMap* macros, bool escape)
{
    // Walks the input by turns of elements and plain text until a terminator outside an element,
    // or the end. With ',' in Stored form, "a'b,c'd,e" gives "a'b,c'd" and leaves "e" as rest: the
    // first comma lies inside the quotes and is passed over as part of that element.
    std::string out;
    const size_t n = input.size();
    size_t i = 0;
    bool stopped = false;
    while (i < n && !stopped) {
        if (IsSpecial(input[i])) {
            size_t before = i;
            if (TakeElement(input, i, out, form, macros, escape)) {
                // A terminator directly behind an element has to be consumed here, or it would end
                // up in front of the rest.
                if (terminator != '\0' && i < n && input[i] == terminator) {
                    ++i;
                    stopped = true;
                }
                continue;
            }
            i = before;
        }
        // Plain text from i; a special character at i that began no element
        // is part of it, so the scan always moves on.
        size_t pos = terminator != '\0' ? input.find(terminator, i) : n;
        // Looks past a special character that began no element; finding it again at i would append
        // nothing and repeat the loop without end.
        size_t from = IsSpecial(input[i]) ? i + 1 : i;
        size_t special = input.find_first_of(kSpecials, from);
        bool found = pos != std::string::npos;
        // Elements in front of the terminator are evaluated first. If a terminator is given but
        // does not occur any more, this branch is skipped and the remaining text is copied
        // unevaluated: "x$41" stays as it is with ',' but gives "xA" in Final form with '\0'.
        if (special != std::string::npos && found && special < pos) {
            out.append(input, i, special - i);
            i = special;
            continue;
        }
        if (terminator != '\0' && found) {
            out.append(input, i, pos - i);
            i = pos + 1;
        } else {
            // No terminator in what is left: all of it, as it stands.
            out.append(input, i, n - i);
            i = n;
        }
        stopped = true;
    }
    // Starts behind the terminator, and is empty when none was found.
    if (rest)
        *rest = input.substr(std::min(i, n));
    result = std::move(out);
}

// ---- assignment lists --------------------------------------------------------

void CMacroArray::Apply(CMacroMap& macros) const
{
    // Each value is stored before the next is evaluated, so in "A=1,B=#A#" B becomes "1".
    for (const SubstTp& item : *this) {
        std::string value;
        EvalPrgValue(item.value, nullptr, value, '\0', PrgValueForm::Final, &macros, false);
        macros.SetAt(item.name, value);
    }
}

uint32_t CMacroArray::Parse(const std::string& list)
{
    std::string text = psm::TrimLeft(list);
    while (!text.empty()) {
        std::string item;
        std::string rest;
        // Stored form without macros: references stay in the list and take their values when Apply
        // runs, not when the script is loaded.
        EvalPrgValue(text, &rest, item, ',', PrgValueForm::Stored, nullptr, false);
        text = psm::TrimLeft(rest);
        // Empty items are skipped, so "A=1,, B=2" gives two assignments. An item without "=" fails
        // the whole list.
        if (Trim(item).empty())
            continue;
        std::string name;
        std::string value;
        if (!psm::SplitAssignment(item, name, value))
            return kErrScriptSyntax;
        if (name.empty())
            continue;
        push_back(SubstTp{name, value});
    }
    return 0;
}

// ---- exit codes ------------------------------------------------------------

uint32_t PSMExitCodeOf(const std::string& name)
{
    static const struct {
        const char* name;
        uint32_t code;
    } kTable[] = {
        {"NOERROR", 0},
        {"EXITCODEUNDEFINED", kErrScriptExitUndefined},
        {"PADINVALIDCMD", kErrPADInvalidCmd},
        {"PADTIMEOUT", kErrPADTimeout},
        {"PADDESTOCCUPIED", kErrPADDestOccupied},
        {"PADPARTNERNOTPRESENT", kErrPADPartnerNotPresent},
        {"PADDESTPADOFFLINE", kErrPADDestPADOffline},
        {"PADCONNECTTIMEOUT", kErrPADConnectTimeout},
        {"GQBEHAVESCRAZY", kErrGqBehavesCrazy},
        {"GQACCESSDENIED", kErrGqAccessDenied},
        {"GQTIMEOUT", kErrGqTimeout},
        {"GQILLEGALPASSWORDORLOGIN", kErrGqIllegalPasswordOrLogin},
        {"GQWAITFORCALLSNOTSUPPORTED", kErrGqWaitForCallsNotSupported},
    };
    // Case does not matter, but blanks do, as the name is not trimmed. An unknown name yields the
    // same code as "ExitCodeUndefined", the value ParsePrg starts with.
    std::string upper = Upper(name);
    for (const auto& entry : kTable)
        if (upper == entry.name)
            return entry.code;
    return kErrScriptExitUndefined;
}
