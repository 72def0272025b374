// The item texts handed out in fixed arrays: whole up to 1023 characters, cut to 1023 (or
// to the array) beyond, with the WARNING line of the item's kind.
#include "TempMachine.h"
#include "collections/LogLines.h"

#include "common/model/Process.h"
#include "common/model/Rule.h"
#include "service/rpcserver/ListItemWriter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace
{
enum class EKind
{
    Process,
    Text,
    Rule,
};

// An item of the kind whose record text has exactly `length` characters.
struct CItem
{
    // Builds the item so that its text comes out at the wanted length. The process gets a running
    // status and a name first, because both must be in place before the padding measures the text
    // around the command line.
    CItem(EKind kind, size_t length) : Kind(kind)
    {
        switch (kind)
        {
        case EKind::Process:
            Process.SetStatus(PROCESS_STATUS_RUNNING);
            Process.SetProcessName("tool.exe");
            Pad([&](const std::string& fill) { Process.SetCommandLine(fill); },
                [&] { return Text(Process); }, length);
            break;
        case EKind::Rule:
            Pad([&](const std::string& fill) { Rule.SetDescription(fill); },
                [&] { return Text(Rule); }, length);
            break;
        case EKind::Text:
            Plain = std::string(length, 't');
            break;
        }
    }
    // Measures the text with an empty fill, then sets a fill of the missing length. If the bare
    // text had 100 characters, a length of 1023 would need 923 times 'f'. This relies on each fill
    // character adding exactly one to the text, which the last assertion checks.
    template <class Set, class Get> static void Pad(Set set, Get get, size_t length)
    {
        set("");
        const size_t base = get().size();
        // Both sizes are unsigned, so a base above the length would wrap around in the subtraction
        // below.
        ASSERT_LE(base, length);
        set(std::string(length - base, 'f'));
        ASSERT_EQ(length, get().size());
    }
    static std::string Text(const CQVObject& o)
    {
        std::string t;
        o.ToString(t);
        return t;
    }
    std::string Full() const
    {
        return Kind == EKind::Process ? Text(Process) : Kind == EKind::Rule ? Text(Rule) : Plain;
    }
    BOOL Write(char* buffer, size_t size) const
    {
        switch (Kind)
        {
        case EKind::Process:
            return WriteProcessItem(buffer, size, Process);
        case EKind::Rule:
            return WriteRuleItem(buffer, size, Rule);
        case EKind::Text:
            break;
        }
        return WriteTextItem(buffer, size, Plain);
    }

    EKind Kind;
    CProcess Process{4711, "C:\\Tools\\tool.exe"};
    CRule Rule{"Cut"};
    std::string Plain;
};

// Written is the smallest of Length, 1023 and Size - 1, the last leaving room for the terminator.
struct CCase
{
    EKind Kind;
    size_t Length;
    size_t Size;
    size_t Written;
};

TEST(ListItemWriter, CutsAfter1023CharactersWithTheLineOfTheKind)
{
    // Arrays of 1025 show that a larger array does not raise the limit of 1023. The text of 50 in
    // an array of 10 shows the array itself as the limit: 9 characters and the terminator.
    const CCase cases[] = {
        {EKind::Process, 1022, 1024, 1022}, {EKind::Process, 1023, 1024, 1023},
        {EKind::Process, 1024, 1024, 1023}, {EKind::Process, 1023, 1025, 1023},
        {EKind::Process, 1024, 1025, 1023}, {EKind::Process, 1500, 1025, 1023},
        {EKind::Text, 0, 1025, 0},          {EKind::Text, 1023, 1025, 1023},
        {EKind::Text, 1024, 1025, 1023},    {EKind::Text, 1024, 1024, 1023},
        {EKind::Text, 50, 10, 9},           {EKind::Rule, 1023, 1024, 1023},
        {EKind::Rule, 1024, 1024, 1023},    {EKind::Rule, 2000, 1024, 1023},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.Kind) << ", length "
                                          << c.Length << ", array " << c.Size);
        CTempMachine machine;
        // A fresh log for each case, so the exact line counts below concern this item alone.
        CLogLines log;
        const CItem item(c.Kind, c.Length);
        const std::string full = item.Full();
        std::vector<char> buffer(c.Size + 1, '#'); // one guard byte past the array
        const BOOL whole = item.Write(buffer.data(), c.Size);
        EXPECT_EQ(c.Written == c.Length, whole != FALSE);
        // The bounded length gives Size when the terminator is missing, which matches no case.
        EXPECT_EQ(c.Written, strnlen(buffer.data(), c.Size));
        EXPECT_EQ(full.substr(0, c.Written), std::string(buffer.data()));
        EXPECT_EQ('#', buffer[c.Size]);
        // The log quotes the end of what was written, not of the full text: 1023 written gives
        // characters 924 to 1022 counted from zero, 9 written gives all 9.
        const std::string tail =
            full.substr(c.Written > 99 ? c.Written - 99 : 0, c.Written > 99 ? 99 : c.Written);
        std::string line;
        switch (c.Kind)
        {
        case EKind::Process:
            line = "PROCESS INFO TRUNCATED: pid=4711, name=tool.exe, buf=\"..." + tail + "\"";
            break;
        case EKind::Text:
            line = "STRING TRUNCATED: buf=\"..." + tail + "\"";
            break;
        case EKind::Rule:
            line = "RULE INFO TRUNCATED!!";
            break;
        }
        EXPECT_EQ(whole ? 0 : 1, log.Count(line));
        // The total also rules out a second line of another wording.
        EXPECT_EQ(whole ? 0u : 1u, log.Lines().size());
    }
}
} // namespace
