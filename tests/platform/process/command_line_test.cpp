#include "platform/process/CommandLine.h"

#include <gtest/gtest.h>

using Args = std::vector<std::string>;

TEST(CommandLine, BuiltLinesSplitBackToTheSameVector)
{
    const Args rows[] = {
        {"C:\\bin\\prog.exe"},
        {"C:\\Program Files\\App\\app.exe", "plain", "two words"},
        {"prog", ""},                       // an empty argument survives
        {"prog", "say \"hi\""},             // quotes inside
        {"prog", "C:\\path with space\\"},  // trailing backslash before the quote
        {"prog", "a\\\\b", "c\\\"d"},       // backslashes not before a quote stay
        {"prog", "\\\"", "\\\\\"", "\"\""}, // backslashes right before quotes
        {"prog", "tab\there", "new\nline", "\"", "\\"},
        {"prog", "x\\\\"}, // two trailing backslashes, unquoted
    };
    for (const auto& argv : rows)
    {
        const std::string line = BuildCommandLine(argv);
        EXPECT_EQ(CommandLineToArgv(line), argv) << line;
    }
}

TEST(CommandLine, QuotesOnlyWhereNeeded)
{
    EXPECT_EQ(QuoteCommandLineArgument("simple"), "simple");
    EXPECT_EQ(QuoteCommandLineArgument("a\\b"), "a\\b");
    EXPECT_EQ(QuoteCommandLineArgument(""), "\"\"");
    EXPECT_EQ(QuoteCommandLineArgument("a b"), "\"a b\"");
    EXPECT_EQ(QuoteCommandLineArgument("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(QuoteCommandLineArgument("dir\\ x\\"), "\"dir\\ x\\\\\"");
    EXPECT_EQ(QuoteCommandLineProgram("C:\\Program Files\\a.exe"), "\"C:\\Program Files\\a.exe\"");
    EXPECT_EQ(QuoteCommandLineProgram("C:\\a\\b.exe"), "C:\\a\\b.exe");
}

TEST(CommandLine, SplitsAsTheSystemDoes)
{
    struct Row
    {
        const char* line;
        Args argv;
    } rows[] = {
        {"", {}},
        {"prog \"abc\" d e", {"prog", "abc", "d", "e"}},
        {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
        {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
        {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
        // The program token knows no escapes: a backslash before its closing quote stays.
        {"\"C:\\dir\\\" rest", {"C:\\dir\\", "rest"}},
        {"\"C:\\Program Files\\x.exe\"arg", {"C:\\Program Files\\x.exe", "arg"}},
        {"prog   \t  spaced\t", {"prog", "spaced"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        // Two quotes inside quotes: one literal quote, and the quoting ends.
        {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},
        {"prog \"\"", {"prog", ""}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CommandLineToArgv(r.line), r.argv) << r.line;
}
