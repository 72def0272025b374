// The list walks by id, the walks of a program file's rules and command lines, and the
// refresh, reload and removal of list entries, from clients in other processes: items,
// cursors, cut texts and their WARNING lines at the lengths where they change.
#include "ProceduresFixture.h"

#include <climits>
#include <map>

namespace
{
// The walks are checked against stored data whose lengths lie on both sides of each limit: names
// of 32 and 40 characters, command lines of 260 and 261, record texts of 1023, 1024 and 1500.
// SetUp writes these files before the services start, and small factories turn each call into one
// line with its result, text and cursor. Expected texts of whole lists come from the monitor's own
// walk in the test process. The last test makes its calls from the test process, so that it can
// change the list between two steps.
const std::string NAME32(32, 'n');
const std::string NAME40(40, 'f'); // stored before names were limited; never attached anew
const std::string CMD260(260, 'c');
// The last character differs from the others, so the text cut to 260 characters cannot be mistaken
// for the whole one.
const std::string CMD261 = std::string(260, 'd') + "e";

class WalkProcedures : public CProceduresFixture
{
  protected:
    void SetUp() override
    {
        CProceduresFixture::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be asked
        // for here.
        if (HasFatalFailure())
            return;
        // The order counts: the first test expects the records of 1023 and 1024 characters as the
        // second and third items.
        WriteProcessList("QVRecorded.xml", "Recorded", {Short(), Exact(), Over()});
        WriteProcessList("QVSuspended.xml", "Suspended", {Held(), Long()});

        auto* letRun = new CRule("LetRun");
        auto* name32 = new CRule(NAME32.c_str());
        auto* old40 = new CRule(NAME40.c_str());
        auto* described = new CRule("Described");
        // Makes this the one rule whose text is longer than 1023 characters, which the first test
        // counts on in the log.
        described->SetDescription(std::string(1100, 'w'));
        WriteConfigFile<CSafeHashTable<CRule>>(
            "QVRules.xml", "Rule", std::vector<CRule*>{letRun, name32, old40, described});
        auto* ruled = new CProcessImage(RULED);
        // The names are set on the object itself, which is how the 40-character one gets in. Their
        // order gives the cursors that the rule walk expects: 0, 1 and 2.
        ruled->RuleNames() = {NAME32, "LetRun", NAME40};
        ruled->SetCmdLineMask(CMDLINE_MASK_LISTED_ONLY);
        // Positions 0, 1 and 2 of the command-line walk: one that just fits, one that is a
        // character too long, and a short one after the cut one.
        ruled->CommandLines() = {CMD260, CMD261, "short"};
        auto* bare = new CProcessImage(BARE);
        WriteConfigFile<CSafeHashTable<CProcessImage>>("QVExecutable.xml", "Executable",
                                                       std::vector<CProcessImage*>{ruled, bare});
        ASSERT_NO_FATAL_FAILURE(StartServices());
    }

    // The record with its command line padded so that its text has `length` characters.
    static CProcess Sized(CProcess p, size_t length)
    {
        // The size is measured before the padding replaces the command line, so the record must
        // come in with an empty one and a text no longer than length. A text of 60 characters, for
        // example, would get 963 more to reach 1023.
        const size_t base = TextOf(p).size();
        p.SetCommandLine(std::string(length - base, 'a'));
        EXPECT_EQ(length, TextOf(p).size());
        return p;
    }

    // The items of a list as the service holds them, in its order, each as a client may
    // receive it (at most 1023 characters).
    std::string Expected(int listId)
    {
        std::string items;
        XmlCursor cursor;
        for (IXmlObj* item = m_monitor->GetFirstListItem(listId, cursor); item;
             item = m_monitor->GetNextListItem(listId, cursor))
        {
            // The separator goes only between items, so an empty list gives an empty string.
            // WalkAll answers "empty 0" there, which is why those rows spell out their result.
            if (!items.empty())
                items += ITEM_SEPARATOR;
            items += TextOf(*dynamic_cast<CQVObject*>(item)).substr(0, 1023);
            // Each item handed out is released by the walker. The next step needs only the cursor.
            item->Delete();
        }
        return items;
    }

    static ClientCall Count(LONG listId)
    {
        return [listId](CChildClient& c) { return Num(RPC_GetListCount(c.Binding, listId)); };
    }
    static ClientCall Walk(LONG listId)
    {
        return [listId](CChildClient& c) { return WalkAll(c, listId); };
    }
    // Procedure 31 from a cursor the client made up.
    static ClientCall NextFrom(LONG listId, LONG bucket, LONG position)
    {
        return [=](CChildClient& c)
        {
            LONG cursor[2] = {bucket, position};
            // Prefilled so that a walk at its end shows that it wrote nothing into the array.
            char item[1024] = "kept";
            return WithText(RPC_GetNextListItem(c.Binding, listId, cursor, item), item);
        };
    }
    // A rule or command-line walk step: "result [text] cursor0 cursor1" (the text only
    // when one was written).
    template <size_t N, class F>
    static ClientCall Step(const char* path, LONG c0, LONG c1, F procedure)
    {
        // Only the pointer to the path is copied, so the string must live until the client has
        // run.
        return [=](CChildClient&)
        {
            LONG cursor[2] = {c0, c1};
            char text[N];
            // The filling has no terminator, so a text that the service left open would show up
            // with trailing # characters.
            std::memset(text, '#', sizeof text);
            const LONG r = procedure(path, cursor, text);
            std::string line = Num(r);
            // With any other result the array still holds the filling. The cursor is printed in
            // every case, so a refused call shows that it left the cursor alone.
            if (r == 0 || r == 14 || r == 234)
                line += " " + std::string(text, strnlen(text, sizeof text));
            return line + " " + Num(cursor[0]) + " " + Num(cursor[1]);
        };
    }
    // The start values 5 and 9 are there to be recognised: success replaces them with 0 0, and a
    // failure returns them as they were.
    static ClientCall FirstRule(const char* path, LONG c0 = 5, LONG c1 = 9)
    {
        // 33 is room for a name of 32 characters and its terminator.
        return Step<33>(path, c0, c1,
                        [](const char* p, LONG(&c)[2], char(&t)[33])
                        { return RPC_GetFirstImageRule(p, c, t); });
    }
    static ClientCall NextRule(const char* path, LONG c0, LONG c1 = 9)
    {
        return Step<33>(path, c0, c1,
                        [](const char* p, LONG(&c)[2], char(&t)[33])
                        { return RPC_GetNextImageRule(p, c, t); });
    }
    static ClientCall FirstCmdLine(const char* path)
    {
        // 261 is room for a command line of 260 characters and its terminator.
        return Step<261>(path, 5, 3,
                         [](const char* p, LONG(&c)[2], char(&t)[261])
                         { return RPC_GetFirstCmdLine(p, c, t); });
    }
    static ClientCall NextCmdLine(const char* path, LONG c0)
    {
        return Step<261>(path, c0, 3,
                         [](const char* p, LONG(&c)[2], char(&t)[261])
                         { return RPC_GetNextCmdLine(p, c, t); });
    }

    // The recorded processes: short, of exactly 1023 characters, of 1024; the suspended
    // ones: short, of 1500.
    static CProcess Short() { return Record(9101, "C:\\Tools\\short.exe", "short.exe"); }
    static CProcess Exact()
    {
        return Sized(Record(9102, "C:\\Tools\\exact.exe", "exact.exe"), 1023);
    }
    static CProcess Over() { return Sized(Record(9103, "C:\\Tools\\over.exe", "over.exe"), 1024); }
    static CProcess Held()
    {
        CProcess p = Record(9201, "C:\\Tools\\held.exe", "held.exe");
        p.SetStatus(PROCESS_STATUS_BLOCKED);
        return p;
    }
    static CProcess Long() { return Sized(Record(9202, "C:\\Tools\\long.exe", "long.exe"), 1500); }

    static constexpr const char* RULED = "C:\\Tools\\ruled.exe";
    static constexpr const char* BARE = "C:\\Tools\\bare.exe";
};

TEST_F(WalkProcedures, ListsByIdWithCutItems)
{
    const std::string recorded = Expected(LIST_ID_RECORDED);
    const std::string suspended = Expected(LIST_ID_SUSPENDED);
    // A cursor names the item delivered last, so position 2 of the three recorded processes is
    // already the end. The made-up cursors, negative, past the buckets or at INT_MAX, where adding
    // one would overflow, must end the walk in the same way.
    RunTable(
        READER,
        {
            {"count of recorded", Count(LIST_ID_RECORDED), "3"},
            {"count of suspended", Count(LIST_ID_SUSPENDED), "2"},
            {"count of program files", Count(LIST_ID_PROGRAM_FILES), "2"},
            {"count of current, not loaded", Count(LIST_ID_CURRENT), "0"},
            {"count of logged", Count(LIST_ID_LOGGED), "0"},
            {"count of rules", Count(LIST_ID_RULES), "4"},
            {"count of an unknown id", Count(70), "0"},
            {"count of id 0", Count(0), "0"},
            {"recorded", Walk(LIST_ID_RECORDED), recorded},
            {"suspended", Walk(LIST_ID_SUSPENDED), suspended},
            {"program files", Walk(LIST_ID_PROGRAM_FILES), Expected(LIST_ID_PROGRAM_FILES)},
            {"rules", Walk(LIST_ID_RULES), Expected(LIST_ID_RULES)},
            {"logged is empty", Walk(LIST_ID_LOGGED), "empty 0"},
            {"unknown id", Walk(70), "empty 0"},
            {"negative id", Walk(-10), "empty 0"},
            {"the end leaves the array", NextFrom(LIST_ID_RECORDED, 2, 0), "0 kept"},
            {"a cursor at the top of the range", NextFrom(LIST_ID_RECORDED, INT_MAX, 0), "0 kept"},
            {"a hash cursor at the top", NextFrom(LIST_ID_RULES, 0, INT_MAX), "0 kept"},
            {"a negative cursor", NextFrom(LIST_ID_RULES, -5, -5), "0 kept"},
            {"a cursor past the buckets", NextFrom(LIST_ID_SUSPENDED, 40, 0), "0 kept"},
        });
    // The 1023-character record arrives whole, the longer ones as their first 1023.
    const auto items = SplitItems(recorded);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(TextOf(Exact()), items[1]);
    EXPECT_EQ(TextOf(Over()).substr(0, 1023), items[2]);
    const std::string over = TextOf(Over());
    // Recorded is walked once by the client, hence one line. Expected cuts its texts itself and
    // adds nothing to the log. The quoted part is the last 99 characters that were sent.
    EXPECT_EQ(1, m_log.Count("PROCESS INFO TRUNCATED: pid=9103, name=over.exe, buf=\"..." +
                             over.substr(1023 - 99, 99) + "\""));
    EXPECT_EQ(0, m_log.Count("PROCESS INFO TRUNCATED: pid=9102"));
    const std::string longText = TextOf(Long());
    // The item is searched for instead of indexed, so the test does not depend on the order of
    // this list. The table has already shown that the client received the same text, and 1024
    // characters must not be found in it.
    EXPECT_NE(std::string::npos, suspended.find(longText.substr(0, 1023)));
    EXPECT_EQ(std::string::npos, suspended.find(longText.substr(0, 1024)));
    EXPECT_EQ(1, m_log.Count("PROCESS INFO TRUNCATED: pid=9202, name=long.exe, buf=\"..." +
                             longText.substr(1023 - 99, 99) + "\""));
    EXPECT_EQ(1, m_log.Count("RULE INFO TRUNCATED!!"));
}

TEST_F(WalkProcedures, RulesAndCommandLinesOfAProgramFile)
{
    // 3 characters of drive, 254 of name and 3 of extension make 260, the longest path that is
    // still looked up. One more is refused with 87 instead of 1168.
    const std::string path260 = "C:\\" + std::string(254, 'p') + ".ex";
    const std::string path261 = path260 + "e";
    ASSERT_EQ(260u, path260.size());
    // The two walks treat a text that is too long differently. A rule name gives 14 with its first
    // 31 characters and leaves the cursor at 1, so calling again from there meets the same name. A
    // command line gives 234 with its first 260 characters and moves the cursor to 1, so the walk
    // reaches the next one.
    RunTable(
        READER,
        {
            {"a 32-character name fills the field", FirstRule(RULED), "0 " + NAME32 + " 0 0"},
            {"the next rule", NextRule(RULED, 0), "0 LetRun 1 9"},
            {"a longer name is cut and the cursor stays", NextRule(RULED, 1),
             "14 " + NAME40.substr(0, 31) + " 1 9"},
            {"past the last rule", NextRule(RULED, 2), "259 2 9"},
            {"a cursor far behind", NextRule(RULED, -7), "259 -7 9"},
            {"a cursor at the top", NextRule(RULED, INT_MAX), "259 2147483647 9"},
            {"a program without rules", FirstRule(BARE), "259 5 9"},
            {"not registered", FirstRule("C:\\Tools\\none.exe"), "1168 5 9"},
            {"a 260-character path is looked up", FirstRule(path260.c_str()), "1168 5 9"},
            {"a 261-character path", FirstRule(path261.c_str()), "87 5 9"},
            {"no path", FirstRule(nullptr), "87 5 9"},
            {"another spelling of the path", FirstRule(" c:\\tools\\RULED.EXE "),
             "0 " + NAME32 + " 0 0"},
            {"a 260-character command line", FirstCmdLine(RULED), "0 " + CMD260 + " 0 0"},
            {"a longer one is cut, the cursor goes on", NextCmdLine(RULED, 0),
             "234 " + CMD261.substr(0, 260) + " 1 3"},
            {"the last command line", NextCmdLine(RULED, 1), "0 short 2 3"},
            {"past the last command line", NextCmdLine(RULED, 2), "259 2 3"},
            {"a program without command lines", FirstCmdLine(BARE), "259 5 3"},
            {"command lines of an unregistered file", FirstCmdLine("C:\\x\\y.exe"), "1168 5 3"},
            {"command lines of a 261-character path", FirstCmdLine(path261.c_str()), "87 5 3"},
        });
    // Two of the rule rows are refused with 87, the path of 261 characters and the missing path,
    // and the line is expected twice.
    EXPECT_EQ(2, m_log.Count("RPC_GetFirstImageRule: File name too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_GetFirstCmdLine: File name too long!"));
}

TEST_F(WalkProcedures, RefreshReloadAndRemove)
{
    // Short() is built anew here, so this relies on Record giving the same timestamp as in the
    // stored list.
    const FILETIME stamp = Short().GetTimestamp();
    const auto remove = [&](LONG listId, DWORD pid, const char* name)
    {
        return [=](CChildClient& c)
        { return Num(RPC_RemoveFromList(c.Context, listId, static_cast<LONG>(pid), name, stamp)); };
    };
    const auto refresh = [](LONG listId)
    { return [=](CChildClient& c) { return Num(RPC_RefreshProcessList(c.Context, listId)); }; };
    const auto reload = [](LONG listId)
    { return [=](CChildClient& c) { return Num(RPC_ReloadProcessList(c.Context, listId)); }; };
    // The second removal of process 9101 relies on the first. Refreshing Recorded and removing
    // something that is gone both answer 0, so only the log checked below tells them from a
    // success.
    RunTable(ADMIN, {
                        {"refresh suspended", refresh(LIST_ID_SUSPENDED), "0"},
                        {"refresh current", refresh(LIST_ID_CURRENT), "0"},
                        {"refresh recorded: invalid, still 0", refresh(LIST_ID_RECORDED), "0"},
                        {"reload recorded", reload(LIST_ID_RECORDED), "87"},
                        {"reload current", reload(LIST_ID_CURRENT), "0"},
                        {"remove a recorded process, name in another case",
                         remove(LIST_ID_RECORDED, 9101, "SHORT.EXE"), "0"},
                        {"recorded after the removal", Count(LIST_ID_RECORDED), "2"},
                        {"nothing left to remove, still 0",
                         remove(LIST_ID_RECORDED, 9101, "short.exe"), "0"},
                        {"only recorded processes are removed",
                         remove(LIST_ID_SUSPENDED, 9201, "held.exe"), "87"},
                    });
    // The refresh and the reload of list 10.
    EXPECT_EQ(2, m_log.Count("ERROR: Refresh: Invalid list type!"));
    EXPECT_EQ(1, m_log.Count("RPC_RemoveFromList: Item not found. pid=9101, name=short.exe"));
    // The 20 is the id of the suspended list, from the refused last row.
    EXPECT_EQ(1, m_log.Count("RPC_RemoveFromList: Invalid list id! 20"));
    // The reload read the machine's processes, the test's own among them.
    CProcess record(INVALID_PID, "");
    EXPECT_TRUE(m_monitor->FindProcess(LIST_ID_CURRENT, GetCurrentProcessId(), record));
    // Neither the refresh nor the refused removal took an entry from the stored list.
    EXPECT_EQ(2, m_monitor->GetListCount(LIST_ID_SUSPENDED));
}

// A walk over a list that changes between its calls: a rule is added after every call and
// one of the first ones removed after every other. The walk ends, and it sees items again
// at most as often as rules were added meanwhile.
TEST_F(WalkProcedures, AWalkOverAChangingListEnds)
{
    // The client lives in this process because the rules have to change between two calls of one
    // walk.
    const RPC_BINDING_HANDLE client = NewClient();
    CLIENT_CONTEXT_HANDLE ctx;
    ASSERT_EQ(0, Connect(client, ctx, "reader", "rpw"));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(
            0u, m_rules->AddRule(("Before" + std::to_string(i) + "\t0\t0\t0\t\t\t\t0\t0").c_str()));
    // The 100 rules added here and the four from SetUp, 104 together.
    const int before = m_monitor->GetListCount(LIST_ID_RULES);
    LONG cursor[2] = {0, 0};
    char item[1024];
    std::map<std::string, int> seen;
    int calls = 0, added = 0;
    // A result of 1 means that an item was delivered, and any other value ends the walk.
    for (LONG r = RPC_GetFirstListItem(client, LIST_ID_RULES, cursor, item); r == 1;
         r = RPC_GetNextListItem(client, LIST_ID_RULES, cursor, item))
    {
        // The name is the text before the first tab, and each delivery of it is counted.
        ++seen[std::string(item).substr(0, std::string(item).find('\t'))];
        // The list grows with every step, so a walk that kept meeting new rules would hang the
        // test without this bound.
        ASSERT_LT(++calls, 10000) << "the walk does not end";
        // One rule more, and one of the first ones gone.
        ASSERT_EQ(0u, m_rules->AddRule(
                          ("During" + std::to_string(added++) + "\t0\t0\t0\t\t\t\t0\t0").c_str()));
        // Takes away Before2, Before4 and so on. Past Before99 no such rule exists, and the result
        // is not looked at.
        if (calls % 2 == 0)
            m_rules->RemoveRule(("Before" + std::to_string(calls)).c_str());
    }
    int repeats = 0;
    // A name delivered three times counts as two repeats.
    for (const auto& [name, times] : seen)
        repeats += times - 1;
    EXPECT_LE(repeats, added);
    EXPECT_LE(calls, before + added);
    RPC_Disconnect(ctx);
}
} // namespace
