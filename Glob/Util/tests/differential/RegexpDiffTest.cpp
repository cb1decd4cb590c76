// Differential test: our regular-expression engine against PCRE2 on generated
// patterns and texts from the syntax both define the same way. Each pattern
// is generated as a tree and written once in each dialect. Also with case
// folding (PCRE2 caseless, our classes keeping their case), as the port
// scripts run them: folded, with the blanks taken out of pattern and text,
// and with patterns that leave no choice (one run of characters).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Util/Regexp.h"

namespace {

// How the expressions are compiled and the texts given.
struct Settings {
    bool ignoreCase = false;
    bool ignoreSpaces = false;
    bool choices = true;  // alternatives and repetitions
};

class Generator {
public:
    Generator(uint32_t seed, Settings settings = {}) : m_rng(seed), m_settings(settings) {}

    // A pattern in our syntax and in PCRE's, with its number of groups.
    struct Pattern {
        std::string ours;
        std::string pcre;
        int groups = 0;
    };

    Pattern MakePattern()
    {
        m_groups = 0;
        Pattern p;
        bool width = false;
        Alternatives(0, p.ours, p.pcre, width);
        p.groups = m_groups;
        return p;
    }

    std::string MakeText()
    {
        const std::string alphabet = Chars("aaabbbccx-_ .*(");
        std::string t;
        const int len = Pick(12);
        for (int i = 0; i < len; ++i)
            t += alphabet[Pick(static_cast<int>(alphabet.size()))];
        return t;
    }

private:
    // The characters to draw from: upper case too when folding, no blank
    // when the blanks are taken out.
    std::string Chars(std::string chars) const
    {
        if (m_settings.ignoreCase)
            chars += "ABBCX";
        if (m_settings.ignoreSpaces)
            chars.erase(std::remove(chars.begin(), chars.end(), ' '), chars.end());
        return chars;
    }

    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    static std::string Hex(char c)
    {
        static const char digits[] = "0123456789abcdef";
        const unsigned char u = static_cast<unsigned char>(c);
        return std::string("\\x") + digits[u >> 4] + digits[u & 15];
    }

    // alt ('|' alt)*; `width`: every alternative cannot match the empty text.
    void Alternatives(int depth, std::string& ours, std::string& pcre, bool& width)
    {
        const int n = m_settings.choices && Chance(25) ? 2 + Pick(2) : 1;
        width = true;
        for (int i = 0; i < n; ++i) {
            if (i) {
                ours += '|';
                pcre += '|';
            }
            bool w = false;
            Sequence(depth, ours, pcre, w);
            width = width && w;
        }
    }

    void Sequence(int depth, std::string& ours, std::string& pcre, bool& width)
    {
        const int n = Pick(depth == 0 ? 5 : 4);
        width = false;
        for (int i = 0; i < n; ++i) {
            bool w = false;
            Piece(depth, ours, pcre, w);
            width = width || w;
        }
    }

    void Piece(int depth, std::string& ours, std::string& pcre, bool& width)
    {
        std::string o, p;
        bool w = false;
        const bool quantifiable = Atom(depth, o, p, w);
        ours += o;
        pcre += p;
        width = w;
        if (!quantifiable || !m_settings.choices || !Chance(35))
            return;
        const char op = "*+?"[Pick(3)];
        if (op != '?' && !w)
            return;  // an operand that can be empty may only take '?'
        ours += op;
        pcre += op;
        width = op == '+';
    }

    // Returns whether a repetition operator may follow the atom.
    bool Atom(int depth, std::string& ours, std::string& pcre, bool& width)
    {
        const int r = Pick(100);
        width = true;
        if (r < 40) {
            Literal(ours, pcre);
        } else if (r < 50) {
            ours += '.';
            pcre += '.';
        } else if (r < 62) {
            Class(ours, pcre);
        } else if (r < 80 && depth < 3 && m_groups < 19) {
            ++m_groups;
            ours += '(';
            pcre += '(';
            Alternatives(depth + 1, ours, pcre, width);
            ours += ')';
            pcre += ')';
        } else {
            width = false;
            switch (Pick(4)) {
            case 0:
                ours += '^';
                pcre += '^';
                break;
            case 1:
                ours += '$';
                pcre += '$';
                break;
            case 2:
                ours += "\\<";
                pcre += "(?<![A-Za-z0-9_])(?=[A-Za-z0-9_])";
                break;
            default:
                ours += "\\>";
                pcre += "(?![A-Za-z0-9_])";
                break;
            }
            return false;
        }
        return true;
    }

    void Literal(std::string& ours, std::string& pcre)
    {
        const std::string chars = Chars("aaabbbccx-_ .*(");
        const char c = chars[Pick(static_cast<int>(chars.size()))];
        const bool special = c == '.' || c == '*' || c == '(';
        // Folding would take the letter after a backslash for a class.
        if (special || (!m_settings.ignoreCase && c >= 'a' && Chance(10)))
            ours += '\\';
        ours += c;
        pcre += Hex(c);
    }

    void Class(std::string& ours, std::string& pcre)
    {
        const bool negated = Chance(30);
        ours += negated ? "[^" : "[";
        // Our classes keep their case under folding.
        pcre += m_settings.ignoreCase ? "(?-i:" : "";
        pcre += negated ? "[^" : "[";
        static const char* const items[] = {"a", "b", "c", "x", "_", " ", ".", "*", "a-b", "a-c", "b-c", "a-a",
                                            "A", "B-C", "A-c"};
        const int itemCount = m_settings.ignoreCase ? 15 : 12;
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) {
            std::string item = items[Pick(itemCount)];
            if (m_settings.ignoreSpaces && item == " ")
                item = "_";
            ours += item;
            pcre += Hex(item[0]);
            if (item.size() == 3)
                pcre += "-" + Hex(item[2]);
        }
        if (Chance(15)) {  // a '-' written last is a member
            ours += '-';
            pcre += Hex('-');
        }
        ours += ']';
        pcre += m_settings.ignoreCase ? "])" : "]";
    }

    std::mt19937 m_rng;
    Settings m_settings;
    int m_groups = 0;
};

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// One match result: whether it matched, and start/length of every entry.
struct Result {
    bool matched = false;
    int subStrings = -1;
    std::vector<std::pair<int, int>> spans;

    bool operator==(const Result&) const = default;
    std::string Describe() const
    {
        std::ostringstream os;
        os << (matched ? "match" : "no match") << " sub=" << subStrings;
        for (const auto& [s, l] : spans)
            os << " (" << s << "," << l << ")";
        return os.str();
    }
};

Result Ours(CRegExp& re, const std::string& text, int groups)
{
    Result r;
    r.matched = re.Match(text.c_str());
    r.subStrings = re.SubStrings();
    if (r.matched)
        for (int i = 0; i <= groups; ++i)
            r.spans.emplace_back(re.SubStart(i), re.SubLength(i));
    return r;
}

Result Pcre(pcre2_code* code, pcre2_match_data* data, const std::string& text, int groups)
{
    Result r;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
    r.matched = rc > 0;
    if (!r.matched)
        return r;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    r.subStrings = -1;
    bool counting = true;
    for (int i = 0; i <= groups; ++i) {
        const bool set = i < rc && ov[2 * i] != PCRE2_UNSET;
        if (set && counting)
            ++r.subStrings;
        else
            counting = false;
        if (set)
            r.spans.emplace_back(static_cast<int>(ov[2 * i]), static_cast<int>(ov[2 * i + 1] - ov[2 * i]));
        else
            r.spans.emplace_back(-1, 0);
    }
    return r;
}

std::string WithoutBlanks(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; }), s.end());
    return s;
}

void ExpectAgreement(uint32_t seed, Settings settings)
{
    constexpr int kPatterns = 40000;
    constexpr int kTextsPerPattern = 5;
    Generator gen(seed, settings);
    std::unique_ptr<pcre2_match_data, DataDeleter> data(pcre2_match_data_create(32, nullptr));
    int pairs = 0, matches = 0, mismatches = 0;
    for (int n = 0; n < kPatterns; ++n) {
        const Generator::Pattern p = gen.MakePattern();
        CRegExp re(p.ours.c_str(), settings.ignoreCase ? 1 : 0);
        ASSERT_TRUE(re.CompiledOK()) << p.ours << ": " << re.GetErrorString();
        int err = 0;
        PCRE2_SIZE off = 0;
        std::unique_ptr<pcre2_code, CodeDeleter> code(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.pcre.c_str()), PCRE2_ZERO_TERMINATED,
                          PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | (settings.ignoreCase ? PCRE2_CASELESS : 0u),
                          &err, &off, nullptr));
        ASSERT_TRUE(code) << p.pcre << " error " << err << " at " << off;
        for (int t = 0; t < kTextsPerPattern; ++t) {
            std::string text = gen.MakeText();
            if (settings.ignoreSpaces)
                text = WithoutBlanks(text);
            const Result ours = Ours(re, text, p.groups);
            const Result theirs = Pcre(code.get(), data.get(), text, p.groups);
            ++pairs;
            matches += ours.matched;
            if (!(ours == theirs) && ++mismatches <= 10) {
                ADD_FAILURE() << "pattern '" << p.ours << "' (pcre '" << p.pcre << "') text '" << text
                              << "'\n ours:  " << ours.Describe() << "\n pcre2: " << theirs.Describe()
                              << "\n error: " << re.GetErrorString();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The generator must exercise both outcomes to mean anything.
    EXPECT_GT(matches, pairs / 5);
    EXPECT_LT(matches, pairs * 4 / 5);
}

TEST(RegexpDiffTest, AgreesWithPcre2OnGeneratedPairs)
{
    ExpectAgreement(0x5eed1234u, {});
}

TEST(RegexpDiffTest, AgreesWithPcre2IgnoringCase)
{
    ExpectAgreement(0x1c0ffee5u, {.ignoreCase = true});
}

// As the port scripts match (IgnoreCase = 1, IgnoreSpaces = 1).
TEST(RegexpDiffTest, AgreesWithPcre2WithScriptSettings)
{
    ExpectAgreement(0x5c21a7e5u, {.ignoreCase = true, .ignoreSpaces = true});
}

// Patterns without alternatives or repetitions, as most script patterns are.
TEST(RegexpDiffTest, AgreesWithPcre2WithoutChoices)
{
    ExpectAgreement(0x0c401ce5u, {.choices = false});
    ExpectAgreement(0x5c40c401u, {.ignoreCase = true, .ignoreSpaces = true, .choices = false});
}

}  // namespace
