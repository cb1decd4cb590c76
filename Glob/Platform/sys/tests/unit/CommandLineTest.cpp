// Command lines split into a program and its arguments without a shell.
#include "platform/sys/CommandLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Case {
    const char* line;
    Words words;
};

} // namespace

TEST(CommandLine, SplitsWordsHonouringQuotes)
{
    const Case cases[] = {
        {"/usr/bin/srv", {"/usr/bin/srv"}},
        {"  /usr/bin/srv \t -v  ", {"/usr/bin/srv", "-v"}},
        {"\"/opt/my server/srv\" --dir '/var/x y'", {"/opt/my server/srv", "--dir", "/var/x y"}},
        {"a\"b c\"d", {"ab cd"}},
        {"srv \"\" ''", {"srv", "", ""}},
        {"srv \"say \\\"hi\\\" \\\\ \\n\"", {"srv", "say \"hi\" \\ \\n"}},
        {"srv 'no \\\" escape'", {"srv", "no \\\" escape"}},
        {"srv a\\ b \\'c", {"srv", "a b", "'c"}},
        // No shell: these stay literal arguments.
        {"srv a;b", {"srv", "a;b"}},
        {"srv $(x) `y` $HOME *.txt a|b >out &", {"srv", "$(x)", "`y`", "$HOME", "*.txt", "a|b", ">out", "&"}},
        {"srv; rm -rf /", {"srv;", "rm", "-rf", "/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The old content shows that a split replaces the words and does not append to them.
        Words words{"left over"};
        EXPECT_EQ(sys::SplitCommandLine(c.line, words), 0);
        EXPECT_EQ(words, c.words);
    }
}

TEST(CommandLine, RefusesWhatItCannotSplitSafely)
{
    // Blank lines, open quotes, a backslash with nothing after it, and line breaks, which are
    // refused even when quoted or escaped.
    const char* bad[] = {"", "   \t ", "srv \"open", "srv 'open", "srv end\\", "srv a\nb", "srv \"a\rb\"",
                         "srv a\\\nb"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        Words words{"left over"};
        EXPECT_EQ(sys::SplitCommandLine(line, words), EINVAL);
        // A refused line leaves no words, not even those read before the error.
        EXPECT_TRUE(words.empty());
    }
}
