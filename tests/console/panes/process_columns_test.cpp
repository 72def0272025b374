// The texts of the "Allowed by" and "Blocked by" columns and the comparisons the process
// panes sort with: each key, its kind of comparison, and the descending flag.
#include "common/model/Process.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/panes/process/ProcessColumns.h"

#include <gtest/gtest.h>

namespace
{
TEST(ProcessColumnsTest, AllowedAndBlockedByTexts)
{
    const std::pair<const char*, const char*> allowed[] = {
        {"", "[Shield off]"},
        {"Office", "Office"},
        {"/Admin", "[Administrator]"},
        {"/QVSrv", "[Quillorvane server]"},
        {"/QVClient", "[Quillorvane client]"},
        {"/System", "[System process]"},
        {"/admin", "???"},
        {"/Other", "???"},
    };
    for (const auto& [field, shown] : allowed)
        EXPECT_EQ(shown, AllowedByText(field)) << field;
    const std::pair<const char*, const char*> blocked[] = {
        {"", "[No rule]"},
        {"Games", "Games"},
        {"/Admin", "[Administrator]"},
        {"/Checksum", "[Invalid checksum]"},
        {"/Notfound", "[Not registered]"},
        {"/CmdLine", "[Invalid command line]"},
        {"/User", "???"},
    };
    for (const auto& [field, shown] : blocked)
        EXPECT_EQ(shown, BlockedByText(field)) << field;
}

// Puts the one text into all the fields set from it, so a case needs to vary just what its
// comparison reads. The stamp goes into the high half of the FILETIME, where a step of 1 is 2^32
// units.
CProcess Make(DWORD pid, const std::string& path, const std::string& text, DWORD checksum = 0,
              DWORD stampHigh = 0)
{
    CProcess p(pid, path.c_str());
    p.SetProcessName(text);
    p.SetUser(text);
    p.SetParent(text);
    p.SetCommandLine(text);
    p.SetAllowedBy(text);
    p.SetRuleListText(text);
    p.SetChecksum(checksum);
    p.SetTimestamp(FILETIME{0, stampHigh});
    return p;
}

TEST(ProcessColumnsTest, EachComparisonAndItsDirection)
{
    struct CCase
    {
        const char* name;
        PFNLVCOMPARE compare;
        CProcess a, b;
        int ascending; // sign of compare(a, b)
    };
    // 0x80000000 is negative as a signed number and so sorts before 1. "alpha" comes before "Beta"
    // by name, but after it by user, because byte-wise 'a' (0x61) follows 'B' (0x42). "/Admin" is
    // compared as "[Administrator]": '[' (0x5B) follows the 'O' (0x4F) of "Office", whereas the
    // raw slash would come first.
    const CCase cases[] = {
        {"file name part", CompareFileName, Make(1, "C:\\z\\Apple.exe", ""),
         Make(2, "C:\\a\\banana.exe", ""), -1},
        {"full path without case", CompareFullPath, Make(1, "C:\\B\\x.exe", ""),
         Make(2, "c:\\b\\X.EXE", ""), 0},
        {"full path", CompareFullPath, Make(1, "C:\\b\\x.exe", ""), Make(2, "C:\\a\\x.exe", ""), 1},
        {"rule list without case", CompareRuleList, Make(1, "C:\\x", "office"),
         Make(2, "C:\\x", "Games"), 1},
        {"checksum as signed", CompareChecksum, Make(1, "C:\\x", "", 0x80000000u),
         Make(2, "C:\\x", "", 1), -1},
        {"pid", ComparePid, Make(10, "C:\\x", ""), Make(9, "C:\\x", ""), 1},
        {"timestamp", CompareTimestamp, Make(1, "C:\\x", "", 0, 5), Make(2, "C:\\x", "", 0, 7), -1},
        {"timestamp far apart is clamped, not wrapped", CompareTimestamp,
         Make(1, "C:\\x", "", 0, 0x7FFFFFFF), Make(2, "C:\\x", "", 0, 0), 1},
        {"name without case", CompareProcessName, Make(1, "C:\\x", "alpha"),
         Make(2, "C:\\x", "Beta"), -1},
        {"user byte-wise", CompareUser, Make(1, "C:\\x", "alpha"), Make(2, "C:\\x", "Beta"), 1},
        {"parent byte-wise", CompareParent, Make(1, "C:\\x", "a"), Make(2, "C:\\x", "a"), 0},
        {"command line byte-wise", CompareCommandLine, Make(1, "C:\\x", "b"), Make(2, "C:\\x", "a"),
         1},
        {"allowed-by text", CompareAllowedBy, Make(1, "C:\\x", "/Admin"),
         Make(2, "C:\\x", "/System"), -1},
        {"allowed-by shown text: a rule name before a bracket", CompareAllowedBy,
         Make(1, "C:\\x", "/Admin"), Make(2, "C:\\x", "Office"), 1},
    };
    // Reduces a result to -1, 0 or 1, since a comparison owes the sort its sign and not a
    // particular size.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The comparisons take pointers to process records as list item data. These point into the
        // cases array, which outlives the calls.
        const auto a = reinterpret_cast<LPARAM>(&c.a), b = reinterpret_cast<LPARAM>(&c.b);
        EXPECT_EQ(c.ascending, sign(c.compare(a, b, FALSE)));
        EXPECT_EQ(-c.ascending, sign(c.compare(a, b, TRUE)));
        // Swapping the operands must turn the sign as the descending flag does, or a sort could
        // get contradictory answers. Equal records give 0 in all three checks.
        EXPECT_EQ(-c.ascending, sign(c.compare(b, a, FALSE)));
    }
}

// Tabs stay as column separators, while a CR or LF inside a line becomes a blank so that it can't
// split the row. An empty line still gets its CR LF.
TEST(ProcessColumnsTest, ClipboardBlocks)
{
    const std::vector<BYTE> block = BuildClipboardText({"a\tb", "c\rd\ne", ""});
    EXPECT_EQ(std::string("a\tb\r\nc d e\r\n\r\n") + '\0', std::string(block.begin(), block.end()));
    // Three lines of 3, 5 and 0 characters, each with 2 for its CR LF, and one closing NUL make 15
    // bytes.
    EXPECT_EQ(3u + 2 + 5 + 2 + 0 + 2 + 1, block.size());
    // Entries with id 0 are the separators. Each run of them shrinks to one, in place: 0 0 1 0 0 0
    // 2 0 becomes 0 1 0 2 0.
    std::vector<CPaneMenuItem> items = {{0, ""}, {0, ""}, {1, "a"}, {0, ""},
                                        {0, ""}, {0, ""}, {2, "b"}, {0, ""}};
    RemoveDoubleSeparators(items);
    std::vector<UINT> ids;
    for (const auto& i : items)
        ids.push_back(i.id);
    // Leading and trailing separators stay.
    EXPECT_EQ((std::vector<UINT>{0, 1, 0, 2, 0}), ids);
}
} // namespace
