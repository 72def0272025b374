// The console's regular-expression engine, case by case: what compiles, what each operator
// matches, groups, anchors, sets with bytes above 127, the search hints, the node form of
// the program, and the limits that stop a search which would not end.
#include "console/shell/RegExp.h"

#include "TempMachine.h"
#include "common/log/Log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// ---- compilation ------------------------------------------------------------------------

TEST(RegExpCompileTest, AcceptsAndRefusesExpressions)
{
    struct Case
    {
        const char* expression;
        bool compiles;
    };
    const Case cases[] = {
        {"", true},
        {"abc", true},
        {"a|b|", true}, // an empty alternative is NOTHING
        {"()", true},
        {"x**", false},
        {"x+*", false},
        {"x?+", false},
        {"(*a)", false},
        {"a|*", false},
        {"*a", false},
        {"+a", false},
        {"?a", false},
        {"(a", false},
        {"a)", false},
        {")", false},
        {"a\\", false},
        {"\\", false},
        {"\\.", true},
        {"[]-]", true},
        {"[a-]", true},
        {"[z-a]", false},
        {"[a-a]", true},
        {"[abc", false},
        {"[", false},
        {"[^", false},
        {"[]", false}, // "]" right after "[" is a member, so the set is not closed
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", true},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", false},
        {"((((((((()))))))))", true},    // nine nested groups
        {"(((((((((())))))))))", false}, // ten
        // "*" and "+" need an operand that cannot match the empty text; "?" does not.
        {"(a|)*", false},
        {"(a|)+", false},
        {"(a|)?", true},
        {"^*", false},
        {"$+", false},
        {"^?", true},
        {"(^)*", false},
        {"(a*)+", false},
        {"(a+)*", true},
        // Signed 8-bit order: bytes above 127 come before the ASCII letters.
        {"[a-\xC8]", false},
        {"[\xC8-a]", true},
        {"[\x80-\xFF]", true},
        {"[\xFF-\x80]", false},
    };
    for (const auto& c : cases)
    {
        CRegExp re;
        EXPECT_EQ(re.Compile(c.expression) != nullptr, c.compiles) << c.expression;
        EXPECT_EQ(re.GetProgram() != nullptr, c.compiles) << c.expression;
    }
    CRegExp re;
    EXPECT_EQ(re.Compile(nullptr), nullptr);
    EXPECT_EQ(re.Exec("abc"), -1);
}

// A program too long for the nodes' 16-bit offsets is refused instead of being linked
// wrongly; one just below the limit still works.
TEST(RegExpCompileTest, ProgramSizeStaysWithinTheOffsets)
{
    // "(a|b)" alternatives: every one adds its nodes to the top-level chain.
    auto alternatives = [](int n)
    {
        std::string e;
        for (int i = 0; i < n; ++i)
            e += (i ? "|" : "") + std::string("x") + std::to_string(i) + "y";
        return e;
    };
    CRegExp small;
    ASSERT_NE(small.Compile(alternatives(1000).c_str()), nullptr);
    EXPECT_LT(small.GetProgramSize(), 32768u);
    EXPECT_EQ(small.Exec("--x999y--"), 2);
    CRegExp big;
    EXPECT_EQ(big.Compile(alternatives(5000).c_str()), nullptr);
    EXPECT_EQ(big.Exec("x4999y"), -1);
}

TEST(RegExpCompileTest, FailedOrMissingCompilationMatchesNothing)
{
    CRegExp never;
    EXPECT_EQ(never.Exec("abc"), -1);
    CRegExp re;
    ASSERT_NE(re.Compile("b"), nullptr);
    EXPECT_EQ(re.Exec("abc"), 1);
    EXPECT_EQ(re.Exec(nullptr), -1);
    // Compiling again replaces the program; a failed compilation leaves none.
    EXPECT_EQ(re.Compile("(b"), nullptr);
    EXPECT_EQ(re.Exec("abc"), -1);
    EXPECT_EQ(re.GetProgram(), nullptr);
    ASSERT_NE(re.Compile("c"), nullptr);
    EXPECT_EQ(re.Exec("abc"), 2);
}

// ---- the node form ----------------------------------------------------------------------

TEST(RegExpProgramTest, NodesAreLaidOutAndLinked)
{
    using B = std::vector<BYTE>;
    struct Case
    {
        const char* expression;
        B program;
    };
    const Case cases[] = {
        // BRANCH -> END; operand: STAR (next END) over EXACTLY "a".
        {"a*", B{6, 11, 0, 10, 8, 0, 8, 0, 0, 'a', 0, 0, 0, 0}},
        // Two alternatives, each continuing at END.
        {"ab|c", B{6, 9, 0, 8, 14, 0, 'a', 'b', 0, 6, 8, 0, 8, 5, 0, 'c', 0, 0, 0, 0}},
        // (ab)* as (x, loop back | nothing): BACK points 18 bytes back to the loop's BRANCH.
        {"(ab)*", B{6, 30, 0, 6, 21, 0,  21, 3, 0, 6, 9, 0, 8, 6, 0, 'a', 'b',
                    0, 31, 3, 0, 7,  18, 0,  6, 3, 0, 9, 3, 0, 0, 0, 0}},
        // A set: its bytes (range a-c filled in) ended by a NUL.
        {"[^a-c]", B{6, 10, 0, 5, 7, 0, 'a', 'b', 'c', 0, 0, 0, 0}},
        // x? as (x | nothing).
        {"a?", B{6, 17, 0, 6, 8, 0, 8, 8, 0, 'a', 0, 6, 3, 0, 9, 3, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CRegExp re;
        ASSERT_NE(re.Compile(c.expression), nullptr) << c.expression;
        const B program(re.GetProgram(), re.GetProgram() + re.GetProgramSize());
        EXPECT_EQ(program, c.program) << c.expression;
    }
}

// ---- searching --------------------------------------------------------------------------

struct SSearch
{
    const char* expression;
    const char* text;
    int position;
    const char* match; // group 0 when found
};

void ExpectSearches(const std::vector<SSearch>& cases)
{
    for (const auto& c : cases)
    {
        CRegExp re;
        ASSERT_NE(re.Compile(c.expression), nullptr) << c.expression;
        const int position = re.Exec(c.text);
        EXPECT_EQ(position, c.position) << "'" << c.expression << "' on '" << c.text << "'";
        EXPECT_FALSE(re.HasGivenUp()) << c.expression;
        if (position < 0 || position != c.position)
            continue;
        ASSERT_EQ(re.GetGroupStart(0), c.text + position);
        EXPECT_EQ(std::string(re.GetGroupStart(0), re.GetGroupEnd(0)), c.match)
            << "'" << c.expression << "' on '" << c.text << "'";
    }
}

TEST(RegExpSearchTest, EveryOperator)
{
    ExpectSearches({
        {"abc", "xxabcx", 2, "abc"},
        {"abc", "ab", -1, ""},
        {"abc", "ABC", -1, ""}, // case-sensitive
        {"a*", "bbb", 0, ""},
        {"a*", "aab", 0, "aa"},
        {"b+", "abbb", 1, "bbb"},
        {"b+", "aaa", -1, ""},
        {"ab?c", "ac", 0, "ac"},
        {"ab?c", "abc", 0, "abc"},
        {"ab?c", "abbc", -1, ""},
        {"a.c", "xabc", 1, "abc"},
        {"a.c", "ac", -1, ""},
        {".", "", -1, ""},
        {".*", "", 0, ""},
        {"[abc]+", "xxbcad", 2, "bca"},
        {"[^abc]+", "abxyc", 2, "xy"},
        {"[^abc]", "abc", -1, ""},
        {"a|b|c", "xxc", 2, "c"},
        {"ab|cd", "xcdab", 1, "cd"},
        {"x(a|b)y", "xby", 0, "xby"},
        {"(ab)*c", "ababc", 0, "ababc"},
        {"(ab)*c", "c", 0, "c"},
        {"(ab)+c", "c", -1, ""},
        {"(ab)+c", "xabc", 1, "abc"},
        {"(ab)?c", "abc", 0, "abc"},
        {"(ab)?c", "bc", 1, "c"},
        {"\\.", "a.b", 1, "."},
        {"\\.", "ab", -1, ""},
        {"\\*\\+\\?", "a*+?", 1, "*+?"},
        {"\\(\\)\\[\\]\\|\\\\", "x()[]|\\", 1, "()[]|\\"},
        {"\\^\\$", "a^$", 1, "^$"},
        {"\\a", "ba", 1, "a"}, // any byte after a backslash is itself
        {"[]-]+", "a]-]b", 1, "]-]"},
        {"[a-]+", "x-a-b", 1, "-a-"},
        {"[.*]+", "a.*b", 1, ".*"}, // metacharacters are members inside a set
        {"", "abc", 0, ""},
        {"a|", "b", 0, ""},
    });
}

TEST(RegExpSearchTest, Anchors)
{
    ExpectSearches({
        {"^ab", "ab", 0, "ab"},
        {"^ab", "cab", -1, ""},
        {"ab$", "abab", 2, "ab"},
        {"ab$", "aba", -1, ""},
        {"^$", "", 0, ""},
        {"^$", "a", -1, ""},
        {"$", "abc", 3, ""}, // the position of the terminating NUL
        {"a^b", "a^b", -1, ""},
        {"a^b", "ab", -1, ""},
        {"a$b", "a$b", -1, ""},
        {"^a|b", "xb", 1, "b"}, // "^" belongs to the first alternative only
        {"(^a|b)c", "xac", -1, ""},
        {"(^a|b)c", "ac", 0, "ac"},
        {"x(^a)?", "xa", 0, "x"},
    });
}

TEST(RegExpSearchTest, LiteralRunBeforeAnOperator)
{
    ExpectSearches({
        {"abc*", "ab", 0, "ab"},
        {"abc*", "abccc", 0, "abccc"},
        {"abc+", "ab", -1, ""},
        {"abc+", "abcc", 0, "abcc"},
        {"abc?", "abd", 0, "ab"},
        {"abc?d", "abd", 0, "abd"},
        {"xabc*d", "xabcccd", 0, "xabcccd"},
        // The operator applies to the last character, never to half a UTF-8 sequence.
        {"a\xC3\xA9*", "a", 0, "a"},
        {"a\xC3\xA9*", "a\xC3\xA9\xC3\xA9", 0, "a\xC3\xA9\xC3\xA9"},
        {"a\xC3\xA9*", "a\xC3\xA9\xA9", 0, "a\xC3\xA9"},
        {"\xC3\xA9+", "x\xC3\xA9\xC3\xA9", 1, "\xC3\xA9\xC3\xA9"},
        {"\xC3\xA9?x", "x", 0, "x"},
    });
}

TEST(RegExpSearchTest, BytesAbove127)
{
    ExpectSearches({
        {"[\xC8]", "a\xC8", 1, "\xC8"},
        {"[\xC8]+",
         "a\xC8\xC8"
         "b",
         1, "\xC8\xC8"},
        {"[\xC8]*b",
         "\xC8\xC8"
         "b",
         0,
         "\xC8\xC8"
         "b"},
        {"[^\xC8]+",
         "\xC8"
         "ab\xC8",
         1, "ab"},
        {"\xC8+", "a\xC8\xC8", 1, "\xC8\xC8"},
        {"[\x80-\xFF]+",
         "ab\xC3\xA9"
         "c",
         2, "\xC3\xA9"},
        {"[^\x80-\xFF]+",
         "\xC3\xA9"
         "ab",
         2, "ab"},
        {"[\xC0-\xC8]", "\xC9\xBF\xC4", 2, "\xC4"},
        // \xF0 is -16: the range runs through the bytes above it and on to "a".
        {"[\xF0-a]+",
         "\x80\xF5\x01"
         "ab",
         1,
         "\xF5\x01"
         "a"},
        {"[\xF0-a]",
         "\xEF"
         "b",
         -1, ""},
        {".", "\xFF", 0, "\xFF"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0, "\xC3\xA9t\xC3\xA9"},
    });
}

TEST(RegExpSearchTest, MatchesThatNeedBacktracking)
{
    ExpectSearches({
        {"a.*b", "axxbyyb", 0, "axxbyyb"},
        {".*foo", "afoobfoo", 0, "afoobfoo"},
        {"x*xy", "xxxy", 0, "xxxy"},
        {"[ab]*b", "aaab", 0, "aaab"},
        {"(a|b)*ab", "babab", 0, "babab"},
        {"(a|ab)(c|bcd)", "abcd", 0, "abcd"},
        {"(a+)+b", "aaab", 0, "aaab"},
        {"(ab|a)(bc|c)d", "abcd", 0, "abcd"},
        {"[0-9]+\\.[0-9]+$", "v1.2.33", 3, "2.33"},
        {"(x|xy)z", "xyz", 0, "xyz"},
        {"a(b|bc)*c", "abcbcc", 0, "abc"}, // the first way that works, not the longest
        {"a(b|bc)*d", "abcbcd", 0, "abcbcd"},
        {"(a|b)+c", "ababx", -1, ""},
    });
}

TEST(RegExpSearchTest, GroupsUpToNine)
{
    struct Case
    {
        const char* expression;
        const char* text;
        std::vector<std::optional<std::string>> groups; // 1, 2, ...
    };
    const Case cases[] = {
        {"(a|ab)(c|bcd)(d*)", "abcd", {"a", "bcd", ""}},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)",
         "xabcdefghi",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        {"((a)(b))", "ab", {"ab", "a", "b"}},
        {"(a|b)*", "ab", {"b"}}, // the last round of a loop
        {"(a)|(b)", "b", {std::nullopt, "b"}},
        {"x(y)?z", "xz", {std::nullopt}},
        {"(\xC3\xA9+)", "\xC3\xA9\xC3\xA9", {"\xC3\xA9\xC3\xA9"}},
    };
    for (const auto& c : cases)
    {
        CRegExp re;
        ASSERT_NE(re.Compile(c.expression), nullptr) << c.expression;
        ASSERT_GE(re.Exec(c.text), 0) << c.expression;
        for (size_t n = 0; n < c.groups.size(); ++n)
        {
            const int g = static_cast<int>(n + 1);
            const char* start = re.GetGroupStart(g);
            const char* end = re.GetGroupEnd(g);
            if (!c.groups[n])
            {
                EXPECT_EQ(start, nullptr) << c.expression << " group " << g;
                continue;
            }
            ASSERT_NE(start, nullptr) << c.expression << " group " << g;
            ASSERT_NE(end, nullptr) << c.expression << " group " << g;
            EXPECT_EQ(std::string(start, end), *c.groups[n]) << c.expression << " group " << g;
        }
        for (size_t g = c.groups.size() + 1; g < CRegExp::GROUPS; ++g)
            EXPECT_EQ(re.GetGroupStart(static_cast<int>(g)), nullptr) << c.expression;
    }
}

TEST(RegExpSearchTest, Hints)
{
    struct Case
    {
        const char* expression;
        BYTE first;
        bool anchored;
        const char* must;
    };
    const Case cases[] = {
        {"abc", 'a', false, ""}, // no repetition: no must text
        {"^abc", 0, true, ""},
        {"a|b", 0, false, ""}, // two top-level alternatives: no hints
        {"^a|^b", 0, false, ""},
        {"a*b", 0, false, "b"},
        {"x*abcd.*ef", 0, false, "abcd"}, // the longest literal
        {"x*ab.*cd", 0, false, "cd"},     // equal length: the later one
        {"[ab]+xy", 0, false, "xy"},
        {"(ab)*cd", 0, false, "cd"},
        {"(xyz|q)*a", 0, false, "a"}, // literals inside a group are not required
        {"a?bc", 0, false, ""},       // "?" alone is no repetition
        // Only a repetition in the first piece brings a must text.
        {"^a*b", 0, true, ""},
        {"ab*cd", 'a', false, ""},
        {"\xC8"
         "a*",
         0xC8, false, ""},
    };
    for (const auto& c : cases)
    {
        CRegExp re;
        ASSERT_NE(re.Compile(c.expression), nullptr) << c.expression;
        EXPECT_EQ(re.GetFirstCharacter(), c.first) << c.expression;
        EXPECT_EQ(re.IsAnchored() != 0, c.anchored) << c.expression;
        EXPECT_EQ(re.GetMustText(), c.must) << c.expression;
    }
    // The hints only narrow where the search looks; the answers stay right.
    ExpectSearches({
        {"x*abcd.*ef", "xxabcdyyef", 0, "xxabcdyyef"},
        {"x*abcd.*ef", "xxabcyyef", -1, ""},
        {"x*abcd.*ef", "abcdef", 0, "abcdef"},
        {"ab*cd", "zzabbcd", 2, "abbcd"},
        {"ab*cd", "aacd", 1, "acd"},
        {"^a*b", "aab", 0, "aab"},
        {"^a*b", "cab", -1, ""},
        {"abc", "aababc", 3, "abc"},
        {"\xC8"
         "a*",
         "b\xC8"
         "aa",
         1,
         "\xC8"
         "aa"},
    });
}

// ---- limits -------------------------------------------------------------------------------

// Log lines of this process: the log module writes to the sink from any thread.
class CLogLines : public ILogWindow
{
  public:
    void AddLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_lines, {});
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class RegExpLimitTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The log module stays started for the rest of the process, so the machine and
        // the sink live as long.
        static CTempMachine machine;
        static bool started = LogInit("Quillorvane", nullptr, &Lines(), nullptr);
        ASSERT_TRUE(started);
    }
    void SetUp() override { Lines().Take(); }
    static CLogLines& Lines()
    {
        static CLogLines lines;
        return lines;
    }
};

TEST_F(RegExpLimitTest, ExplodingBacktrackingGivesUpAsNoMatch)
{
    // (a|aa)* has a Fibonacci number of ways through a run of a's; none of them is
    // followed by "c" at position 0, so trying them all would take minutes.
    const std::string text = std::string(60, 'a') + "bc";
    CRegExp re;
    ASSERT_NE(re.Compile("(a|aa)*c"), nullptr);
    EXPECT_EQ(re.Exec(text.c_str()), -1); // a "c" at the end would match, but the search stopped
    EXPECT_TRUE(re.HasGivenUp());
    const std::vector<std::string> lines = Lines().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tWARNING\tRegExp.cpp<"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Regular expression '(a|aa)*c' gave up after 1000000 steps: "
                            "counted as no match"),
              std::string::npos)
        << lines[0];

    // The same object searches a tame text normally afterwards.
    EXPECT_EQ(re.Exec("xaaaac"), 1);
    EXPECT_FALSE(re.HasGivenUp());
    EXPECT_TRUE(Lines().Take().empty());
}

TEST_F(RegExpLimitTest, DeepRecursionGivesUpInsteadOfOverflowingTheStack)
{
    auto repeated = [](int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "ab";
        return s + "c";
    };
    CRegExp re;
    ASSERT_NE(re.Compile("(ab)*c"), nullptr);
    // A thousand rounds of a group loop fit well.
    const std::string tame = repeated(1000);
    EXPECT_EQ(re.Exec(tame.c_str()), 0);
    EXPECT_EQ(re.GetGroupEnd(0), tame.c_str() + tame.size());
    EXPECT_TRUE(Lines().Take().empty());
    // A hundred thousand would need a recursion as deep.
    const std::string deep = repeated(100000);
    EXPECT_EQ(re.Exec(deep.c_str()), -1);
    EXPECT_TRUE(re.HasGivenUp());
    const std::vector<std::string> lines = Lines().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Regular expression '(ab)*c' gave up at 5000 levels of recursion"),
              std::string::npos)
        << lines[0];
}

TEST_F(RegExpLimitTest, LongButTameSearchesStayWithinTheLimits)
{
    // Quadratic work on a command line of full length: every start, every count.
    const std::string line(260, 'a');
    const std::vector<SSearch> cases = {
        {"[a-z]*[0-9]", line.c_str(), -1, ""},
        {"(a|b)*[c]", line.c_str(), -1, ""},
        {"(a|b)*$", line.c_str(), 0, line.c_str()},
        {".*[x]", line.c_str(), -1, ""},
    };
    ExpectSearches(cases);
    EXPECT_TRUE(Lines().Take().empty());
}
} // namespace
