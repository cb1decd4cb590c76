/*
 * Checks CRegExp, its text-keeping variant CRegExpEx, and the compiled program beneath them.
 * Compiling happens in the constructor; Match then fills numbered entries, 0 for the whole match
 * and the others for the groups, which the accessors and GetReplaceString read. CRegExp refers to
 * the caller's text, so that text has to stay alive and unchanged until the entries have been
 * read, while CRegExpEx keeps its own. Errors are reported as a text that a later call may
 * replace. A search that takes too many steps ends with such a text, so a false result alone does
 * not prove that nothing matches.
 */
#include "Util/Regexp.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "regex/RegProgram.h"

namespace {

const char* const kLimitText = "regexp match limit exceeded";

// Joins the entries with bars. The loop ends at SubStrings, which stops counting at the first
// unset group, so a group behind an unset one would not appear.
std::string Groups(const char* pattern, const char* text)
{
    CRegExp re(pattern);
    if (!re.Match(text))
        return "<no>";
    std::string out = re[0];
    for (int i = 1; i <= re.SubStrings(); ++i)
        out += "|" + re[i];
    return out;
}

TEST(RegexpTest, IniKeyLineGivesNameValueAndReplacement)
{
    CRegExp re("^ *([^= ]*) *= *(.*)$");
    ASSERT_TRUE(re.CompiledOK());
    ASSERT_TRUE(re.Match("  Baud =  9600"));
    EXPECT_EQ(re.SubStrings(), 2);
    EXPECT_EQ(re[1], "Baud");
    EXPECT_EQ(re[2], "9600");
    // Two blanks, "Baud", a blank, "=" and two blanks make ten characters before the value.
    EXPECT_EQ(re.SubStart(2), 10);
    EXPECT_EQ(re.SubLength(2), 4);
    // The "&" stands for the whole match, which includes the leading blanks.
    EXPECT_EQ(re.GetReplaceString("\\1-&"), "Baud-  Baud =  9600");
    EXPECT_EQ(re.GetErrorString(), "");
}

TEST(RegexpTest, EmptyPatternCompilesToTenBytesAndMatchesAtStart)
{
    EXPECT_EQ(regex::CRegProgram("", 0).Size(), 10);
    CRegExp re("");
    ASSERT_TRUE(re.CompiledOK());
    ASSERT_TRUE(re.Match("xyz"));
    EXPECT_EQ(re.SubStart(0), 0);
    EXPECT_EQ(re.SubLength(0), 0);
    EXPECT_EQ(re.SubStrings(), 0);
    EXPECT_TRUE(re.Match(""));
}

TEST(RegexpTest, CompileErrorsGiveTheirTexts)
{
    // Nineteen groups are the most that compile; the twentieth is refused.
    std::string nineteen, twenty;
    for (int i = 0; i < 19; ++i)
        nineteen += "(a)";
    twenty = nineteen + "(a)";
    // The pattern text has just 1500 characters, but each of its 300 classes covers 127
    // characters, and the program grows too big.
    const std::string big = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "[\x01-\x7f]";
        return s;
    }();
    struct Case {
        std::string pattern;
        const char* error;  // nullptr: compiles
    } const cases[] = {
        {nineteen, nullptr},
        {twenty, "too many ()"},
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"(ab)*+", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"(+a)", "?+* follows nothing"},
        {"a|?b", "?+* follows nothing"},
        {"(a*)*", "*+ operand could be empty"},
        {"(a|)+", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"(a*)?", nullptr},
        {"[z-a]", "invalid [] range"},
        {"[a-\xe9]", "invalid [] range"},
        {"[\xe0-\xe9]", nullptr},
        {"[abc", "unmatched []"},
        {"[]a]", nullptr},
        {"abc\\", "trailing \\"},
        {"\\", "trailing \\"},
        {"a)", "unmatched ()"},
        {"(a", "unterminated ()"},
        {"((a)", "unterminated ()"},
        {big, "regexp too big"},
        {"{}:,#& \t", nullptr},
    };
    for (const auto& c : cases) {
        CRegExp re(c.pattern.c_str());
        EXPECT_EQ(re.CompiledOK(), c.error == nullptr) << c.pattern;
        EXPECT_EQ(re.GetErrorString(), c.error ? c.error : "") << c.pattern;
    }
}

TEST(RegexpTest, NullPatternFailsWithAndWithoutCaseFolding)
{
    // Folding rewrites the pattern before it is compiled, so null has to be handled on that path
    // as well.
    for (int fold : {0, 1}) {
        CRegExp re(nullptr, fold);
        EXPECT_FALSE(re.CompiledOK());
        EXPECT_EQ(re.GetErrorString(), "NULL argument to regcomp");
    }
}

TEST(RegexpTest, FailedCompileNeverMatchesNorReplaces)
{
    CRegExp re("a**");
    EXPECT_FALSE(re.Match("aaa"));
    // The match has replaced the text of the compile error, and GetReplaceString below replaces it
    // again. Whoever wants the compile error must read it first.
    EXPECT_EQ(re.GetErrorString(), "corrupted regexp");
    EXPECT_EQ(re.SubStrings(), -1);
    EXPECT_EQ(re.GetReplaceString("&"), "");
    EXPECT_EQ(re.GetErrorString(), "damaged regexp fed to regsub");
}

TEST(RegexpTest, MatchingRules)
{
    // The first alternative that lets the match succeed wins, not the longest: "a|ab" takes "a"
    // from "abc". Line ends are ordinary characters, so "." matches one and "$" holds only at the
    // end of the text. A group inside a repetition keeps its last value: "((a)|b)*" on "ab" still
    // reports "a" from the first round.
    struct Case {
        const char* pattern;
        const char* text;
        const char* expect;  // whole match and groups joined by '|', or "<no>"
    } const cases[] = {
        {"a|ab", "abc", "a"},
        {"ab|a", "abc", "ab"},
        {"ab*", "abbbc", "abbb"},
        {"ab*", "abab", "ab"},
        {"ab+", "aac", "<no>"},
        {"a$", "a\nb", "<no>"},
        {"b$", "a\nb", "b"},
        {"a.b", "a\nb", "a\nb"},
        {"x^", "x", "<no>"},
        {"(^a|b)", "ba", "b|b"},
        {"(a|b)*c", "abc", "abc|b"},
        {"(a(b)?)+", "aba", "aba|a|b"},
        {"((a)|b)*", "ab", "ab|b|a"},
        {"\\<ab", "cab ab", "ab"},
        {"\\<_x", "_x", "_x"},
        {"\\<9", "9", "9"},
        {"b\\>", "ab", "b"},
        {"b\\>", "abc", "<no>"},
        {"\\$\\(\\.\\*\\^", "x$(.*^", "$(.*^"},
        {"\\d\\n", "dn", "dn"},
        {"a\\*", "a*", "a*"},
        {"ab\\.*c", "ab...c", "ab...c"},
        {"[]a]+", "x]a]", "]a]"},
        {"[^]a]+", "]ab]", "b"},
        {"[a-]+", "x-a-", "-a-"},
        {"[-a]+", "x-a-", "-a-"},
        {"[a\\]+", "\\a", "\\a"},
        {"[\xe0-\xe9]", "x\xe5", "\xe5"},
        {"CONNECT.*", "foo CONNECT 9600", "CONNECT 9600"},
        {"^>", "x>", "<no>"},
        {"(a*)b", "b", "b|"},
        {"x(a|b)?y", "xy", "xy"},
        {"(ab)*xyz", "ababab", "<no>"},
        {"^([^/]*)/(.*)$", "ZelRedir/tcp", "ZelRedir/tcp|ZelRedir|tcp"},
        {"^([A-Za-z]*) *\\(([^\\)]*)\\) *\\,? *(.*)$", "Write (\"AT\"), x=1", "Write (\"AT\"), x=1|Write|\"AT\"|x=1"},
        {"^#([^#]*)#(.?)(.*)$", "#Name#,rest", "#Name#,rest|Name|,|rest"},
        {"^(ab)(c)$", "abc", "abc|ab|c"},
        {"^(ab)(c)$", "abcc", "<no>"},
        {"b()(.[^a])$", "abab bbc", "bbc||bc"},
        {"ab$", "abab", "ab"},
        {"(^a)b", "aab", "<no>"},
        {"$^", "", ""},
        {"a$b", "a$b", "<no>"},
        {"aab", "aaaab", "aab"},
        {"ab(c)", "abab abc", "abc|c"},
    };
    // A group that matched nothing differs from one that took no part: "(a*)b" on "b" gives "b|"
    // with an empty entry, but "x(a|b)?y" on "xy" gives no bar at all.
    for (const auto& c : cases)
        EXPECT_EQ(Groups(c.pattern, c.text), c.expect) << c.pattern << " on " << c.text;
}

TEST(RegexpTest, CaseFoldingTouchesOnlyLettersOutsideClasses)
{
    // An escaped bracket opens no class, so in "\[a]" the letter is folded and matches "A", while
    // in "[a]" it is not.
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } const cases[] = {
        {"connect", "xCoNNecT", true},  {"[a]", "A", false},       {"[a]x", "aX", true},
        {"\\[a]", "[a]", true},         {"\\[a]", "[A]", false},   {" *Com[1234]:? *$", "COM2:", true},
        {"^key[ \t]*=(.*)$", "KEY\t= v", true},
    };
    for (const auto& c : cases) {
        CRegExp re(c.pattern, 1);
        ASSERT_TRUE(re.CompiledOK()) << c.pattern;
        EXPECT_EQ(re.Match(c.text), c.match) << c.pattern << " on " << c.text;
    }
    // A letter becomes a class of both its cases; an existing class and the digit pass through
    // unchanged.
    EXPECT_EQ(regex::FoldCase("a[b]1"), "[Aa][b]1");
}

// The port scripts' patterns leave no choice and are matched as one run of
// characters; alternatives, repetitions and word anchors are not.
TEST(RegexpTest, PatternsWithoutChoicesAreOneRun)
{
    struct Case {
        const char* pattern;
        int fold;
        // The length counts character positions: a class, a dot or an escaped character is one,
        // whereas anchors and parentheses take none. So "^>$" has length 1 and "COM[a-z0-9]" has
        // 4.
        size_t length;  // of the run; 0 with `plain` false
        bool plain;
    } const cases[] = {
        {"^>$", 1, 1, true},          {"^ERR", 1, 3, true},        {"INVALIDCOMMAND", 1, 14, true},
        {"(Option#):", 1, 8, true},   {"COM[a-z0-9]", 1, 4, true}, {"a.[^b]\\*", 0, 4, true},
        {"", 0, 0, true},             {"a|b", 1, 0, false},        {"ab*", 0, 0, false},
        {"(a)?", 0, 0, false},        {"\\<COM", 1, 0, false},     {"a^b", 0, 0, false},
    };
    for (const auto& c : cases) {
        const regex::CRegProgram program(c.pattern, c.fold);
        ASSERT_TRUE(program.Compiled()) << c.pattern;
        const regex::PlainForm* plain = program.Plain();
        EXPECT_EQ(plain != nullptr, c.plain) << c.pattern;
        // The null check keeps a wrong result a reported failure rather than a crash.
        if (plain && c.plain) {
            EXPECT_EQ(plain->Length(), c.length) << c.pattern;
        }
    }
    const regex::CRegProgram script("(Option#):", 1);
    const regex::PlainForm& run = *script.Plain();
    // Group 1 covers positions 0 to 6, "Option#", and closes before position 7, the colon. The end
    // of the text must not pass for that colon, hence the check with the zero character.
    EXPECT_EQ(run.opens[1], 0);
    EXPECT_EQ(run.closes[1], 7);
    EXPECT_TRUE(run.Allows(0, 'o') && run.Allows(0, 'O') && run.Allows(6, '#'));
    EXPECT_FALSE(run.Allows(0, 'p') || run.Allows(7, '\0'));

    // Longer than the search moves at once, behind a text that nearly holds it.
    const std::string longRun = std::string(300, 'x') + "y";
    CRegExp re(longRun.c_str(), 1);
    // The first 299 characters fail at the "z". From 300 on there are 600 letters and then "y" at
    // 900; the run needs exactly 300 letters before it, so the match starts at 900 - 300 = 600.
    const std::string text = std::string(299, 'x') + "z" + std::string(600, 'X') + "y";
    ASSERT_TRUE(re.Match(text.c_str()));
    EXPECT_EQ(re.SubStart(0), 600);
    EXPECT_EQ(re.SubLength(0), 301);
}

TEST(RegexpTest, UnsetAndOutOfRangeEntries)
{
    CRegExp re("(a)?(b)");
    ASSERT_TRUE(re.Match("b"));
    EXPECT_EQ(re.SubStrings(), 0);  // counting stops at the unset entry 1
    EXPECT_EQ(re.SubStart(1), -1);
    EXPECT_EQ(re.SubLength(1), 0);
    EXPECT_EQ(re[1], "");
    EXPECT_EQ(re.SubStart(2), 0);
    EXPECT_EQ(re[2], "b");
    // Indexes past the last entry have to behave like an unset group and set no error text;
    // UINT_MAX would become negative if it were turned into an int.
    for (unsigned int i : {19u, 20u, 21u, 1000u, UINT_MAX}) {
        EXPECT_EQ(re.SubStart(i), -1) << i;
        EXPECT_EQ(re.SubLength(i), 0) << i;
        EXPECT_EQ(re[i], "") << i;
    }
    EXPECT_EQ(re.GetErrorString(), "");
}

TEST(RegexpTest, FailedMatchReportsNoEntries)
{
    CRegExp re("(ab)*xyz");
    ASSERT_TRUE(re.Match("abxyz"));
    EXPECT_EQ(re.SubStrings(), 1);
    EXPECT_FALSE(re.Match("abab"));  // lacks the must-contain literal
    // The failed match has wiped the entries of the successful one before it, so old results can't
    // be mistaken for new ones.
    EXPECT_EQ(re.SubStrings(), -1);
    EXPECT_EQ(re.SubStart(0), -1);
    EXPECT_EQ(re[1], "");
    // Unset entries add nothing, but the ordinary characters are still copied, unlike after a
    // failed compile, where the result is empty.
    EXPECT_EQ(re.GetReplaceString("<&>"), "<>");
}

TEST(RegexpTest, ReplacementStrings)
{
    CRegExp re("(b+)(c)");
    ASSERT_TRUE(re.Match("abbcd"));
    // The entries are "bbc", "bb" and "c". A reference has one digit, so "\12" is group 1 followed
    // by a "2". A backslash before any other character, or at the end, stays in the result.
    struct Case {
        const char* source;
        const char* result;
    } const cases[] = {
        {"&", "bbc"},       {"\\1", "bb"},   {"\\\\", "\\"},   {"\\&", "&"},   {"\\x", "\\x"},
        {"\\9", ""},        {"\\12", "bb2"}, {"[\\2\\1]", "[cbb]"}, {"", ""}, {"x\\", "x\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(re.GetReplaceString(c.source), c.result) << c.source;
    EXPECT_EQ(re.GetReplaceString(nullptr), "");
    EXPECT_EQ(re.GetErrorString(), "NULL parm to regsub");
}

TEST(RegexpTest, ReplacementFromAChangedTextIsDamaged)
{
    char text[] = "key=value";
    CRegExp re("=(.*)");
    ASSERT_TRUE(re.Match(text));
    // Group 1 covered "value" from index 4. The new end at index 6 lies inside it, so the
    // replacement is refused and the entry is cut to "va".
    text[6] = '\0';
    EXPECT_EQ(re.GetReplaceString("\\1"), "");
    EXPECT_EQ(re.GetErrorString(), "damaged match string");
    EXPECT_EQ(re[1], "va");  // never reads past the shortened text
}

TEST(RegexpTest, ObjectWithoutProgram)
{
    CRegExp re;
    EXPECT_FALSE(re.CompiledOK());
    EXPECT_FALSE(re.Match("x"));
    EXPECT_EQ(re.GetErrorString(), "NULL regexp");
    EXPECT_EQ(re.SubStrings(), -1);
    EXPECT_EQ(re.SubStart(0), -1);
    // Without a program the length is -1, not the 0 that an unset entry of a compiled expression
    // gives.
    EXPECT_EQ(re.SubLength(0), -1);
    EXPECT_EQ(re[0], "");
    EXPECT_EQ(re.GetReplaceString("&"), "");
    EXPECT_EQ(re.GetErrorString(), "NULL regexp");
}

TEST(RegexpTest, NullText)
{
    CRegExp re("^$");
    EXPECT_FALSE(re.Match(nullptr));
    EXPECT_EQ(re.GetErrorString(), "NULL argument to regexec");
    EXPECT_EQ(re.SubStrings(), -1);
    CRegExpEx ex("^$");
    // This variant takes null as an empty text, which "^$" matches; the base behaviour above is an
    // error.
    EXPECT_TRUE(ex.Match(nullptr));
    EXPECT_EQ(ex.GetErrorString(), "");
}

TEST(RegexpTest, CopiesKeepTheirOwnMatch)
{
    CRegExp a("([a-z]+)=");
    ASSERT_TRUE(a.Match("baud=1"));
    // A copy takes over the entries of the last match too. They refer to a string literal, which
    // lives as long as the program, so they stay readable after a has moved on to another text.
    CRegExp b(a);
    CRegExp c;
    c = a;
    ASSERT_TRUE(a.Match("parity=n"));
    EXPECT_EQ(a[1], "parity");
    EXPECT_EQ(b[1], "baud");
    EXPECT_EQ(c[1], "baud");
    ASSERT_TRUE(b.Match("x stop="));
    EXPECT_EQ(b[1], "stop");
    EXPECT_EQ(a[1], "parity");
    CRegExp& self = c;
    // Assigning an object to itself must lose neither its program nor its match.
    c = self;
    EXPECT_EQ(c[1], "baud");
}

TEST(RegexpTest, ExKeepsItsTextAliveAcrossCopies)
{
    CRegExpEx re("^ *([^= ]*) *= *(.*)$");
    {
        std::string line = "Timeout = 2000";
        ASSERT_TRUE(re.Match(line.c_str()));
        // Overwriting the line before it goes out of scope makes entries that still pointed to it
        // show "x" characters.
        line.assign(line.size(), 'x');
    }
    CRegExpEx copy(re);
    CRegExpEx assigned;
    assigned = re;
    // The new match gives re another text; the two copies must still read the old one.
    ASSERT_TRUE(re.Match("A=B"));
    EXPECT_EQ(re[1], "A");
    for (const CRegExpEx* r : {&copy, &assigned}) {
        EXPECT_EQ((*r)[1], "Timeout");
        EXPECT_EQ((*r)[2], "2000");
        EXPECT_EQ(r->GetReplaceString("\\2"), "2000");
    }
}

TEST(RegexpTest, CopiesMatchInParallelThreads)
{
    // The threads share this compiled expression without matching on it; each makes copies and
    // keeps its match state there.
    const CRegExp shared("^([A-Z]+) ([0-9]+)$");
    std::vector<std::thread> threads;
    // Every thread counts in its own element, so no lock is needed, and the counts are read after
    // the threads have been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, &failures, t] {
            for (int i = 0; i < 2000; ++i) {
                CRegExp mine(shared);  // share count moves in every thread
                const std::string line = "CONNECT " + std::to_string(t * 100000 + i);
                // The number differs for every thread and round, so an entry taken from another
                // thread's match would be noticed.
                if (!mine.Match(line.c_str()) || mine[2] != std::to_string(t * 100000 + i))
                    ++failures[t];
                CRegExp other;
                other = mine;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_TRUE(shared.CompiledOK());
}

TEST(RegexpTest, BudgetEndsRunawayMatches)
{
    // 512 * 1024 pairs make a text of 1,048,576 characters.
    std::string ab;
    for (int i = 0; i < 512 * 1024; ++i)
        ab += "ab";
    {
        CRegExp re("(ab)*c");
        // The pattern can't match without a "c", so its absence settles the result before the
        // budget is touched, and no error text is set.
        EXPECT_FALSE(re.Match(ab.c_str()));  // no 'c' at all
        EXPECT_EQ(re.GetErrorString(), "");
        const std::string withC = ab + "c";
        // The text does fit the pattern, yet the result is false because the budget runs out
        // first. Only the error text tells this from a real mismatch.
        EXPECT_FALSE(re.Match(withC.c_str()));
        EXPECT_EQ(re.GetErrorString(), kLimitText);
        EXPECT_EQ(re.SubStrings(), -1);
        EXPECT_EQ(re[0], "");
    }
    {
        CRegExp re("(ab)*c");
        // 1023 pairs and the "c" make 2047 characters.
        const std::string line = ab.substr(0, 2046) + "c";
        ASSERT_TRUE(re.Match(line.c_str()));  // a long line is well inside it
        EXPECT_EQ(re.SubLength(0), 2047);
        EXPECT_EQ(re[1], "ab");
    }
    {
        CRegExp re("(a|aa)*b");
        EXPECT_FALSE(re.Match(std::string(30, 'a').c_str()));
        EXPECT_EQ(re.GetErrorString(), "");
    }
    {
        CRegExp re("(a|aa)*c");
        // The "c" is present, so the search has to run, but the "b" before it blocks every
        // attempt. Thirty letters can be split into ones and twos in 1,346,269 ways, and trying
        // them from each start exhausts the budget.
        const std::string text = std::string(30, 'a') + "bc";
        EXPECT_FALSE(re.Match(text.c_str()));
        EXPECT_EQ(re.GetErrorString(), kLimitText);
        EXPECT_TRUE(re.Match("aac"));  // the next match starts with a fresh budget
        EXPECT_EQ(re.GetErrorString(), "");
    }
}

}  // namespace
