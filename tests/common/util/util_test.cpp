/*
 * Checks the split, join and compare helpers, the FILETIME and SYSTEMTIME arithmetic and the
 * cutting of a folder from a path. Tables of inputs and expected results are run through the
 * function under test. Output parameters start with old content, so a function that appends
 * instead of replacing is caught. The time cases sit on the rounding borders and at the ends of
 * the INT and 64-bit ranges.
 */
#include "common/util/ModuleFolder.h"
#include "common/util/StringUtil.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Clock.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Items = std::vector<std::string>;

// Pieces are cut at the separator, stripped of blanks, tabs and line ends on both sides, and
// dropped if nothing is left. Blanks inside a piece stay, as in "a b".
TEST(SplitStringTest, CutsTrimsAndDropsEmptyPieces)
{
    struct Case
    {
        const char* text;
        char separator;
        Items expected;
    };
    const Case cases[] = {
        {"a,,b", ',', {"a", "b"}},
        {",a", ',', {"a"}},
        {"a,", ',', {"a"}},
        {" ", ',', {}},
        {"", ',', {}},
        {" \t a b \r\n, c ", ',', {"a b", "c"}},
        {"one;two;;three", ';', {"one", "two", "three"}},
        {"no separator", ',', {"no separator"}},
        {"host1, host2 ,host3", ',', {"host1", "host2", "host3"}},
    };
    for (const auto& c : cases)
    {
        Items items{"left over"};
        SplitString(c.text, items, c.separator);
        EXPECT_EQ(items, c.expected) << '"' << c.text << '"';
        // The form for strings behaves alike.
        Items fromString{"left over"};
        SplitString(std::string(c.text), fromString, c.separator);
        EXPECT_EQ(fromString, c.expected) << '"' << c.text << '"';
    }
    Items none{"x"};
    // A null text empties the list, just as an empty text does.
    SplitString(static_cast<const char*>(nullptr), none, ',');
    EXPECT_TRUE(none.empty());
}

// A separator is added only when the result so far is not empty: {"a", "", "b"} grows as "a",
// "a,", "a,,b".
TEST(JoinStringArrayTest, SeparatorOnlyAfterANonEmptyResult)
{
    struct Case
    {
        Items items;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a,b,c"},
        {{"", "", "a", "b"}, "a,b"}, // leading empty items leave no separator
        {{"a", "", "b"}, "a,,b"},    // later ones do
        {{"a", ""}, "a,"},
        {{"", ""}, ""},
    };
    for (const auto& c : cases)
    {
        std::string out = "left over";
        JoinStringArray(c.items, out, ',');
        EXPECT_EQ(out, c.expected);
    }
    // Joining what was split gives the list back in its clean form.
    Items items;
    SplitString(" a , b ,, c", items, ',');
    std::string joined;
    JoinStringArray(items, joined, ',');
    EXPECT_EQ(joined, "a,b,c");
}

TEST(StringCompareTest, PrefixExactAndCaseInsensitive)
{
    EXPECT_TRUE(EqualChars("abcdef", "abcxyz", 3));
    EXPECT_FALSE(EqualChars("abcdef", "abcxyz", 4));
    EXPECT_FALSE(EqualChars("ABC", "abc", 3)); // exact bytes
    EXPECT_FALSE(EqualChars("ab", "abc", 3));  // a shorter text differs at its end
    EXPECT_TRUE(EqualChars("anything", "else", 0));

    EXPECT_TRUE(StrEqual("Same", "Same"));
    EXPECT_FALSE(StrEqual("Same", "same"));
    EXPECT_FALSE(StrEqual("Same", "Same "));
    EXPECT_TRUE(StrEqual(nullptr, ""));

    EXPECT_TRUE(StrEqualNoCase("C:\\Program Files\\QV", "c:\\PROGRAM FILES\\qv"));
    // Case is ignored beyond ASCII too, here for umlauts and Greek letters.
    EXPECT_TRUE(StrEqualNoCase("ÄÖÜ straße", "äöü STRAßE"));
    EXPECT_TRUE(StrEqualNoCase("ΣΙΣΥΦΟΣ", "σισυφοσ"));
    EXPECT_FALSE(StrEqualNoCase("abc", "abd"));
    EXPECT_FALSE(StrEqualNoCase("abc", "abcd"));
}

namespace
{
FILETIME Ft(ULONGLONG v)
{
    return U64ToFileTime(v);
}
constexpr ULONGLONG MS = 10000; // 100-ns units per millisecond
// A whole number of milliseconds, far enough from zero that the cases can step ten years either
// way.
constexpr ULONGLONG BASE = 132000000000000000ull;
} // namespace

// The result is as if half a second were added before dividing: 14999999 + 5000000 ticks still
// give 1, 15000000 + 5000000 give 2. For the largest count that sum must not wrap round to a small
// value.
TEST(TimeUtilTest, FileTimeToSecondsRoundsToNearest)
{
    struct Case
    {
        ULONGLONG ticks;
        INT seconds;
    };
    const Case cases[] = {
        {0, 0},
        {4999999, 0},
        {5000000, 1},
        {14999999, 1},
        {15000000, 2},
        {10000000, 1},
        {FILETIME_TICKS_PER_SECOND * 3600, 3600},
        {FILETIME_TICKS_PER_SECOND * (1ull << 31), INT_MAX}, // clamped
        {~0ull, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileTimeToSeconds(Ft(c.ticks)), c.seconds) << c.ticks;
}

// Half a millisecond (5000 ticks) is added and the division then truncates towards zero, so the
// two signs differ: -20000 + 5000 = -15000 gives -1, while +20000 would give 2.
TEST(TimeUtilTest, DifferencesInMillisecondsAndTicksWithClamps)
{
    struct Case
    {
        LONGLONG delta; // a - b in 100-ns units
        INT ms;
    };
    const Case cases[] = {
        {0, 0},
        {1 * MS, 1},
        {-1 * static_cast<LONGLONG>(MS), 0}, // 5 tenths added before the truncation
        {-2 * static_cast<LONGLONG>(MS), -1},
        {4999, 0},
        {5000, 1},
        {14999, 1},
        {-5000, 0},
        {-15000, -1},
        {-15001, -1},
        {-25000, -2},
        {1000 * static_cast<LONGLONG>(MS), 1000},
        {10LL * 365 * 86400 * 10000000, INT_MAX},  // years later
        {-10LL * 365 * 86400 * 10000000, INT_MIN}, // years earlier
    };
    for (const auto& c : cases)
    {
        const FILETIME b = Ft(BASE);
        // A negative delta wraps in the unsigned sum and so yields the earlier time.
        const FILETIME a = Ft(BASE + c.delta);
        EXPECT_EQ(FileTimeDiffMs(a, b), c.ms) << c.delta;
        SYSTEMTIME sa, sb;
        ASSERT_TRUE(FileTimeToSystemTime(&a, &sa));
        ASSERT_TRUE(FileTimeToSystemTime(&b, &sb));
        // SYSTEMTIME has whole milliseconds only.
        if (c.delta % static_cast<LONGLONG>(MS) == 0)
        {
            EXPECT_EQ(SystemTimeDiffMs(sa, sb), c.ms) << c.delta;
        }
    }

    EXPECT_EQ(FileTimeDiff(Ft(BASE + 12345), Ft(BASE)), 12345);
    EXPECT_EQ(FileTimeDiff(Ft(BASE), Ft(BASE + 12345)), -12345);
    // 2^31 ticks, about 215 seconds, is one more than an INT holds.
    EXPECT_EQ(FileTimeDiff(Ft(BASE + (1ull << 31)), Ft(BASE)), INT_MAX);
    EXPECT_EQ(FileTimeDiff(Ft(BASE), Ft(BASE + (1ull << 31) + 1)), INT_MIN);
    // The extremes of the count do not overflow.
    EXPECT_EQ(FileTimeDiff(Ft(~0ull), Ft(0)), INT_MAX);
    // A plain 64-bit subtraction would wrap here and give 1.
    EXPECT_EQ(FileTimeDiff(Ft(0), Ft(~0ull)), INT_MIN);
    EXPECT_EQ(FileTimeDiffMs(Ft(0), Ft(~0ull)), INT_MIN);
}

// The cut is at the last backslash, and further backslashes before it go too. A file in the root
// gives "C:" without a backslash, a bare file name gives an empty folder.
TEST(ModuleFolderTest, FolderOfAWindowsPath)
{
    EXPECT_EQ(PathFolder("C:\\Program Files\\QV\\Quillorvane.exe"), "C:\\Program Files\\QV");
    EXPECT_EQ(PathFolder("C:\\QV\\\\Quillorvane.exe"), "C:\\QV");
    EXPECT_EQ(PathFolder("C:\\Quillorvane.exe"), "C:");
    EXPECT_EQ(PathFolder("Quillorvane.exe"), "");
    const std::string own = GetModuleFolder();
    // Must hold before back() is called, which is undefined on an empty string.
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back(), '\\');
    EXPECT_EQ(own.substr(0, 3), "C:\\");
}
