/*
 * Tests the process record, which extends the program file record with a pid, a status, times and
 * verdicts, in its text form, its XML form and its copies. A text line is the program file part up
 * to the vertical tab, then 15 process fields counted from 0; an XML item holds the two parts with
 * END_OF_IMAGE between them. FullProcess supplies one filled record and ExpectSameFields compares
 * the results of the round trips. Further tests cover splitting a command line and the process and
 * thread handles that a record keeps. Those that touch files or settings create a CTempMachine
 * first.
 */
#include "ChildProcess.h"
#include "RecordXml.h"
#include "TempMachine.h"
#include "collections/LogLines.h"
#include "common/model/Process.h"
#include "common/model/RecordText.h"
#include "platform/base/Clock.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The values are picked for their edge cases. The checksum and the low part of the create time
// have their top bit set, so they print as negative numbers: 0xDEADBEEF as -559038737 and
// 0x89ABCDEF as -1985229329. The mask rule is negative, and one verdict is empty while the other
// is not.
CProcess FullProcess()
{
    CProcess p(1234, "C:\\App\\app.exe");
    p.SetChecksum(0xDEADBEEFu);
    p.SetStatus(PROCESS_STATUS_BLOCKED);
    p.SetProcessName("app.exe");
    p.SetLogonId("0:999");
    p.SetUser("alice");
    p.SetParent("explorer.exe");
    p.SetPPid(42);
    p.SetCreateTime(FILETIME{0x89ABCDEFu, 30000000u});
    p.SetExitTime(FILETIME{1, 2});
    p.SetTimestamp(FILETIME{3, 4});
    p.SetCommandLine("\"C:\\App\\app.exe\" /x");
    p.SetMaskRule(-5);
    p.SetAllowedBy("");
    p.SetBlockedBy("/Notfound");
    return p;
}

// Leaves out the valid and allow-invalid flags, the command line mask, the quarantine time, the
// lists and the monitor values; a test that cares about those has to check them itself. Because
// these are EXPECTs, one run reports every field that differs.
void ExpectSameFields(const CProcess& a, const CProcess& b)
{
    EXPECT_EQ(a.GetFullPath(), b.GetFullPath());
    EXPECT_EQ(a.GetChecksum(), b.GetChecksum());
    EXPECT_EQ(a.GetPid(), b.GetPid());
    EXPECT_EQ(a.GetStatus(), b.GetStatus());
    EXPECT_EQ(a.GetProcessName(), b.GetProcessName());
    EXPECT_EQ(a.GetLogonId(), b.GetLogonId());
    EXPECT_EQ(a.GetUser(), b.GetUser());
    EXPECT_EQ(a.GetParent(), b.GetParent());
    EXPECT_EQ(a.GetPPid(), b.GetPPid());
    EXPECT_EQ(a.GetCreateTime(), b.GetCreateTime());
    EXPECT_EQ(a.GetExitTime(), b.GetExitTime());
    EXPECT_EQ(a.GetTimestamp(), b.GetTimestamp());
    EXPECT_EQ(a.GetCommandLine(), b.GetCommandLine());
    EXPECT_EQ(a.GetMaskRule(), b.GetMaskRule());
    EXPECT_EQ(a.GetAllowedBy(), b.GetAllowedBy());
    EXPECT_EQ(a.GetBlockedBy(), b.GetBlockedBy());
}
} // namespace

// After the vertical tab come name (0), pid (1), an empty field (2), status (3), logon id (4),
// user (5), parent (6), parent pid (7), create, exit and time stamp (8 to 10), command line (11),
// mask rule (12), and the allowing and blocking verdicts (13, 14). The readers go by these
// positions, so a field added in the middle would shift all that follow.
TEST(ProcessTextTest, WriterLayoutAndRoundTrip)
{
    CProcess p = FullProcess();
    std::string text;
    ASSERT_TRUE(p.ToString(text));
    EXPECT_EQ(text, "C:\\App\\app.exe\t-559038737\t1\t0\t0\t0:0\t\v"
                    "app.exe\t1234\t\tBLOCKED\t0:999\talice\texplorer.exe\t42\t"
                    "-1985229329:30000000\t1:2\t3:4\t\"C:\\App\\app.exe\" /x\t-5\t\t/Notfound");
    CProcess back(0, "");
    ASSERT_TRUE(back.FromString(text));
    ExpectSameFields(p, back);

    // An unfilled record still writes all its fields. INVALID_PID appears as -1 for both pids, the
    // null path as empty text, and status 0 as "INVALID_STATUS (0)".
    CProcess none(INVALID_PID, nullptr);
    ASSERT_TRUE(none.ToString(text));
    EXPECT_EQ(text,
              "\t0\t1\t0\t0\t0:0\t\v\t-1\t\tINVALID_STATUS (0)\t\t\t\t-1\t0:0\t0:0\t0:0\t\t0\t\t");
}

// The i in the warning is not the position in the line: user, command line and blocking verdict
// are fields 5, 11 and 14 there but 2, 4 and 6 here. The count is the number of characters
// replaced, and line feed, carriage return and vertical tab count like tabs, hence 4 for the
// command line.
TEST(ProcessTextTest, TabsInFieldsBecomeBlanksWithOneWarningPerField)
{
    CTempMachine machine;
    CLogLines log;
    CProcess p = FullProcess();
    p.SetUser("do\tmain\tuser");
    p.SetCommandLine("a\tb\nc\rd\ve");
    p.SetBlockedBy("x\ty");
    std::string text;
    ASSERT_TRUE(p.ToString(text));
    EXPECT_EQ(p.GetUser(), "do main user"); // replaced in the record itself
    EXPECT_EQ(p.GetCommandLine(), "a b c d e");
    EXPECT_EQ(log.Count("Tab found in process field! i=2, count=2"), 1);
    EXPECT_EQ(log.Count("Tab found in process field! i=4, count=4"), 1);
    EXPECT_EQ(log.Count("Tab found in process field! i=6, count=1"), 1);
    EXPECT_EQ(log.Count("Tab found in process field!"), 3);
    CProcess back(0, "");
    ASSERT_TRUE(back.FromString(text));
    ExpectSameFields(p, back);
    // Written again, nothing is left to replace.
    ASSERT_TRUE(p.ToString(text));
    EXPECT_EQ(log.Count("Tab found in process field!"), 3);
}

// The record starts with pid 5, so each row shows a value that was really stored. An empty pid
// field counts as 0 and is accepted, while a text without a leading number stores INVALID_PID and
// fails. A written "-1" stores the same INVALID_PID but succeeds, so the result and the pid have
// to be checked separately.
TEST(ProcessTextTest, PidRules)
{
    struct Row
    {
        const char* pidField;
        DWORD pid;
        BOOL result;
    } rows[] = {
        {"77", 77, TRUE},
        {"0", 0, TRUE},
        {"", 0, TRUE},
        {"000", 0, TRUE},
        {"abc", INVALID_PID, FALSE},
        {"-1", INVALID_PID, TRUE},
        {"12x", 12, TRUE},
    };
    for (const Row& r : rows)
    {
        CProcess p(5, "");
        std::string text = std::string("C:\\a.exe\t\vname\t") + r.pidField + "\t\tRUNNING";
        EXPECT_EQ(p.FromString(text), r.result) << r.pidField;
        EXPECT_EQ(p.GetPid(), r.pid) << r.pidField;
    }
    // No pid field at all: not valid.
    CProcess p(5, "");
    // A missing pid field differs from a bad one: the call fails as well, but the old pid stays.
    EXPECT_FALSE(p.FromString("C:\\a.exe\t\vname"));
    EXPECT_EQ(p.GetPid(), 5u);
}

// Status names are matched without regard to case. A name that is unknown or empty stores 0 and
// makes FromString fail.
TEST(ProcessTextTest, StatusTexts)
{
    struct Row
    {
        const char* text;
        int status;
        BOOL result;
    } rows[] = {
        {"running", 1, TRUE},    {"Blocked", 2, TRUE},   {"SUSPENDED", 3, TRUE},
        {"terminated", 4, TRUE}, {"BLOCKTERM", 5, TRUE}, {"STOPPED", 0, FALSE},
        {"", 0, FALSE},
    };
    for (const Row& r : rows)
    {
        CProcess p(5, "");
        EXPECT_EQ(p.FromString(std::string("C:\\a.exe\t\vname\t5\t\t") + r.text), r.result)
            << r.text;
        EXPECT_EQ(p.GetStatus(), r.status) << r.text;
    }
    EXPECT_EQ(CProcess::StatusName(9), "INVALID_STATUS (9)");
    EXPECT_EQ(CProcess::StatusName(5), "BLOCKTERM");
}

// An empty field and a missing one are treated differently. The empty logon id at position 4
// overwrites "0:999", while the time stamp and everything after it, from position 10 on, are
// absent and keep what FullProcess put there.
TEST(ProcessTextTest, MissingTrailingFieldsKeepValues)
{
    CProcess p = FullProcess();
    // Ends after field 9 (the exit time); a bad create time reads 0.
    ASSERT_TRUE(p.FromString("C:\\b.exe\t1\t1\t0\t0\t0:0\t\vb.exe\t9\t\tRUNNING\t\tbob\t\tbad\t"
                             "x\t7:8"));
    EXPECT_EQ(p.GetFullPath(), "C:\\b.exe");
    EXPECT_EQ(p.GetPid(), 9u);
    EXPECT_EQ(p.GetUser(), "bob");
    EXPECT_EQ(p.GetLogonId(), "");
    EXPECT_EQ(p.GetPPid(), 0); // bad number
    EXPECT_EQ(p.GetCreateTime(), (FILETIME{0, 0}));
    EXPECT_EQ(p.GetExitTime(), (FILETIME{7, 8}));
    const CProcess full = FullProcess();
    EXPECT_EQ(p.GetTimestamp(), full.GetTimestamp());
    EXPECT_EQ(p.GetCommandLine(), full.GetCommandLine());
    EXPECT_EQ(p.GetMaskRule(), full.GetMaskRule());
    EXPECT_EQ(p.GetBlockedBy(), full.GetBlockedBy());

    // Fields after index 14 are ignored.
    std::string text;
    full.ToString(text);
    CProcess extra(0, "");
    // The two extra fields land at positions 15 and 16. They are dropped and not joined to the
    // blocking verdict at 14, so a longer line can still be read.
    ASSERT_TRUE(extra.FromString(text + "\tmore\tfields"));
    ExpectSameFields(full, extra);
}

TEST(ProcessTextTest, VerticalTabMarksWhereProcessFieldsStart)
{
    // An empty quarantine field stops the program-file part before the vertical tab; the
    // process fields then begin at that field, and the record reads as invalid.
    CProcess p(0, "");
    // The process part is read from "\t\vname\t5..." here, so the name is empty, the pid field is
    // "\vname" and the status field, at position 3, is empty. A pid without a number and an empty
    // status each make the result FALSE.
    EXPECT_FALSE(p.FromString("C:\\a.exe\t0\t1\t0\t0\t\t\vname\t5\t\tRUNNING"));
    // A record with only the path before the vertical tab is read normally.
    CProcess q(0, "");
    ASSERT_TRUE(q.FromString("C:\\a.exe\t\vname\t5\t\tRUNNING"));
    EXPECT_EQ(q.GetProcessName(), "name");
    EXPECT_EQ(q.GetValidChecksum(), 1);
}

// Monitor state and values go along with a copy, the command lines do not. The key of a process is
// its pid and not its path: 1235 with the same path counts as another process.
TEST(ProcessTest, CopyAndPidKeys)
{
    CProcess p = FullProcess();
    p.CommandLines().push_back("x");
    p.SetMonitorState(PROCESS_MONITOR_GONE);
    p.SetMonitorValue(2, 17);
    CProcess copy(p);
    ExpectSameFields(p, copy);
    EXPECT_TRUE(copy.GetCommandLines().empty());
    EXPECT_EQ(copy.GetMonitorState(), PROCESS_MONITOR_GONE);
    EXPECT_EQ(copy.GetMonitorValue(2), 17u);
    EXPECT_TRUE(copy.IsSamePid(p));
    EXPECT_FALSE(copy.IsOtherPid(p));
    EXPECT_TRUE(copy.GetKey().IsEqual(CPid(1234)));
    EXPECT_EQ(copy.GetXmlID(), "1234");
    CProcess other(1235, "C:\\App\\app.exe");
    EXPECT_TRUE(other.IsOtherPid(p));
    EXPECT_EQ(CProcess("  88").GetPid(), 88u);
    // Text without a number gives pid 0 in this constructor, whereas FromString stores INVALID_PID
    // for it.
    EXPECT_EQ(CProcess("junk").GetPid(), 0u);
    // The caller owns the clone and gives it back through its own Delete(). The cast result is
    // dereferenced at once, so the clone has to be a whole CProcess and not just its base part.
    IXmlObj* clone = p.Clone();
    ExpectSameFields(p, *dynamic_cast<CProcess*>(clone));
    clone->Delete();
}

// The text equals the SYSTEMTIME that was put in, so GetTimestampText must print the stored value
// as it is, with no shift to local time.
TEST(ProcessTest, TimestampText)
{
    SYSTEMTIME st{};
    st.wYear = 2004;
    st.wMonth = 5;
    st.wDay = 6;
    st.wHour = 7;
    st.wMinute = 8;
    st.wSecond = 9;
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    CProcess p(1, "");
    p.SetTimestamp(ft);
    EXPECT_EQ(p.GetTimestampText(), "2004-05-06 07:08:09");
}

TEST(ProcessXmlTest, ElementsInOrderAndRoundTrip)
{
    CTempMachine machine;
    CProcess p = FullProcess();
    // FullProcess leaves this verdict empty, and an empty verdict gets no element; with a name
    // set, both verdict elements appear in the expected text.
    p.SetAllowedBy("Office");
    CProcess back("0");
    std::string xml;
    XmlRoundTrip(p, back, machine.Path("p.xml"), &xml);
    // The item's ID is the pid, so the path needs its own FULLNAME element, unlike in a plain
    // program file record. The order is not that of the text line: LogonID follows PARENT and
    // STATUS follows PPID. MASKRULE comes last because the reader stops at it. The quarantine time
    // is zero and therefore has no element.
    const char* expected = "<Item ID=\"1234\">\n"
                           "\t\t<FULLNAME>C:\\App\\app.exe</FULLNAME>\n"
                           "\t\t<CHECKSUM>-559038737</CHECKSUM>\n"
                           "\t\t<VALID_CHK>1</VALID_CHK>\n"
                           "\t\t<ALLOW_INV_CHK>0</ALLOW_INV_CHK>\n"
                           "\t\t<MASK_CMDLINE>0</MASK_CMDLINE>\n"
                           "\t\t<END_OF_IMAGE />\n"
                           "\t\t<PROCESS>app.exe</PROCESS>\n"
                           "\t\t<PID>1234</PID>\n"
                           "\t\t<USER>alice</USER>\n"
                           "\t\t<PARENT>explorer.exe</PARENT>\n"
                           "\t\t<LogonID>0:999</LogonID>\n"
                           "\t\t<PPID>42</PPID>\n"
                           "\t\t<STATUS>BLOCKED</STATUS>\n"
                           "\t\t<CREATETIME>-1985229329:30000000</CREATETIME>\n"
                           "\t\t<EXITTIME>1:2</EXITTIME>\n"
                           "\t\t<TIMESTAMP>3:4</TIMESTAMP>\n"
                           "\t\t<COMMANDLINE>\"C:\\App\\app.exe\" /x</COMMANDLINE>\n"
                           "\t\t<ALLOWEDBY>Office</ALLOWEDBY>\n"
                           "\t\t<BLOCKEDBY>/Notfound</BLOCKEDBY>\n"
                           "\t\t<MASKRULE>-5</MASKRULE>\n"
                           "\t</Item>";
    EXPECT_NE(xml.find(expected), std::string::npos) << xml;
    ExpectSameFields(p, back);

    // Empty verdicts are not written.
    p.SetAllowedBy("");
    p.SetBlockedBy("");
    XmlRoundTrip(p, back, machine.Path("p2.xml"), &xml);
    EXPECT_EQ(xml.find("ALLOWEDBY"), std::string::npos);
    EXPECT_EQ(xml.find("BLOCKEDBY"), std::string::npos);
}

// A time stamp may be a low:high pair or a date and time as text; anything else reads 0. The
// fields below are not in the writer's order, and there is no PID element, so the pid comes from
// the item's ID.
TEST(ProcessXmlTest, ReaderRules)
{
    CTempMachine machine;
    CLogLines log;
    const std::string file = machine.Path("r.xml");
    struct Row
    {
        const char* timestamp;
        FILETIME expected;
    } rows[] = {
        {"5:6", {5, 6}},
        {"2004-05-06 07:08:09", {}},
        {"06.05.2004", {0, 0}},
    };
    SYSTEMTIME st{2004, 5, 0, 6, 7, 8, 9, 0};
    // The second row's expected time cannot be written as a constant, so it is computed here. The
    // third member of SYSTEMTIME is the day of the week, which the conversion ignores, so 0 will
    // do.
    SystemTimeToFileTime(&st, &rows[1].expected);
    for (const Row& r : rows)
    {
        CXML xml;
        OpenItem(xml, file, "31",
                 std::string("<FULLNAME>C:\\x.exe</FULLNAME><END_OF_IMAGE/><STATUS>running</STATUS>"
                             "<PROCESS>x.exe</PROCESS>"
                             "<COMMANDLINE>x.exe\t/a\t/b</COMMANDLINE><CREATETIME>bad</CREATETIME>"
                             "<TIMESTAMP>") +
                     r.timestamp +
                     "</TIMESTAMP><MASKRULE>3</MASKRULE>"
                     "<USER>late</USER>");
        CProcess p("31");
        p.SetCreateTime(FILETIME{1, 1});
        p.ReadXml(xml);
        EXPECT_EQ(p.GetPid(), 31u);
        EXPECT_EQ(p.GetFullPath(), "C:\\x.exe");
        EXPECT_EQ(p.GetStatus(), PROCESS_STATUS_RUNNING);
        EXPECT_EQ(p.GetCommandLine(), "x.exe /a /b");
        EXPECT_EQ(p.GetCreateTime(), (FILETIME{0, 0}));
        EXPECT_EQ(p.GetTimestamp(), r.expected) << r.timestamp;
        EXPECT_EQ(p.GetMaskRule(), 3);
        EXPECT_EQ(p.GetUser(), ""); // after MASKRULE nothing is read
    }
    // Each command line holds two tabs, yet the three items give three warnings: one per command
    // line, not one per tab. The name in the message is already known because PROCESS comes before
    // COMMANDLINE in the item.
    EXPECT_EQ(log.Count("Found tab in command line! pid=31, name=x.exe"), 3);
}

// ---- A real file whose name holds a tab -------------------------------------------------

TEST(ProcessRecordBreakTest, ATabInARealFileNameNeverSplitsTheRecord)
{
    CTempMachine machine;
    CLogLines log;
    // With C: mapped to the root folder, the temporary file has a Windows path, and its tab and
    // line feed pass into it.
    ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
    const std::string linuxFile = machine.Path("odd\tname\nx.exe");
    int fd = open(linuxFile.c_str(), O_CREAT | O_WRONLY, 0755);
    ASSERT_GE(fd, 0);
    close(fd);
    std::optional<std::string> windowsPath = LinuxPathToWindows(linuxFile);
    ASSERT_TRUE(windowsPath);
    ASSERT_NE(windowsPath->find('\t'), std::string::npos);

    CProcess p(4321, windowsPath->c_str());
    p.SetStatus(PROCESS_STATUS_RUNNING);
    p.SetProcessName("odd\tname\nx.exe");
    std::string text;
    ASSERT_TRUE(p.ToString(text));            // the process stays in view
    EXPECT_EQ(p.GetFullPath(), *windowsPath); // its key is untouched
    EXPECT_EQ(text.find('\n'), std::string::npos);
    size_t vt = text.find('\v');
    ASSERT_NE(vt, std::string::npos);
    // Seven pieces are the six program file fields plus the empty text after the tab that precedes
    // the vertical tab. An unreplaced tab in the path or the name would raise this count or the
    // one below.
    EXPECT_EQ(SplitFields(text.substr(0, vt), '\t').size(), 7u);
    EXPECT_EQ(SplitFields(text.substr(vt + 1), '\t').size(), 15u);
    std::string blanked = *windowsPath;
    ReplaceRecordBreaks(blanked);
    EXPECT_EQ(text.substr(0, blanked.size() + 1), blanked + "\t");
    EXPECT_EQ(log.Count("Tab found in process path! pid=4321"), 1);
    EXPECT_EQ(log.Count("Tab found in process field! i=0, count=2"), 1);

    CProcess back(0, "");
    ASSERT_TRUE(back.FromString(text));
    EXPECT_EQ(back.GetPid(), 4321u);
    // The path comes back with blanks, so it no longer names the real file, and a reader of the
    // text has to find the process by its pid.
    EXPECT_EQ(back.GetFullPath(), blanked);
    EXPECT_EQ(back.GetProcessName(), "odd name x.exe");

    // As a registered program file the same path is refused.
    CProcessImage image(windowsPath->c_str());
    EXPECT_FALSE(image.ToString(text));
}

// ---- SplitCommandLine ---------------------------------------------------------------------

TEST(SplitCommandLineTest, Table)
{
    // Drive D: is mapped to the temporary folder so that probing can find real files there. With
    // probing, a blank inside an unquoted path is tried as part of the file name; without it, the
    // line is cut at the first blank, which gives "D:\Program". If no file is found for a full
    // path, the whole line comes back in quotes with FALSE.
    CTempMachine machine;
    ASSERT_TRUE(SetMachineSetting("Drive.D", machine.Root() + ";\\Device\\HarddiskVolume2;fixed"));
    mkdir(machine.Path("Program Files").c_str(), 0755);
    mkdir(machine.Path("Program Files/App").c_str(), 0755);
    // Empty files without execute permission are enough, since the probe accepts them.
    close(open(machine.Path("Program Files/App/app.exe").c_str(), O_CREAT | O_WRONLY, 0644));
    close(open(machine.Path("Program Files/tool.exe").c_str(), O_CREAT | O_WRONLY, 0644));

    struct Row
    {
        const char* line;
        BOOL probe;
        const char* path;
        const char* args;
        BOOL result;
    } rows[] = {
        {"notepad.exe", FALSE, "notepad.exe", "", TRUE},
        {"  \t\"notepad.exe\"", FALSE, "notepad.exe", "", TRUE},
        {"\"C:\\Program Files\\a.exe\"   /x", FALSE, "C:\\Program Files\\a.exe", "/x", TRUE},
        {"D:\\Program Files\\App\\app.exe /s", TRUE, "D:\\Program Files\\App\\app.exe", "", TRUE},
        {"D:\\Program Files\\App\\app.exe /s", FALSE, "D:\\Program", "Files\\App\\app.exe /s",
         TRUE},
        {"app.exe \t /s", TRUE, "app.exe", "/s", TRUE},
        // ".exe" is added to a last component without a dot; the arguments keep the blank.
        {"D:\\Program Files\\tool -x", TRUE, "D:\\Program Files\\tool.exe", " -x", TRUE},
        {"D:\\Nowhere\\x.exe arg", TRUE, "\"D:\\Nowhere\\x.exe arg\"", "", FALSE},
        // An open quote runs to the end of the line.
        {"\"C:\\Program Files\\a.exe /x", FALSE, "C:\\Program Files\\a.exe /x", "", TRUE},
        {"", FALSE, "", "", TRUE},
    };
    for (const Row& r : rows)
    {
        // The question marks show that both outputs are overwritten in every case, also when the
        // result is empty text or FALSE.
        std::string path = "?", args = "?";
        EXPECT_EQ(SplitCommandLine(r.line, path, args, r.probe), r.result) << r.line;
        EXPECT_EQ(path, r.path) << r.line;
        EXPECT_EQ(args, r.args) << r.line;
    }
    // The result is an index from the start of the text, not from the start position: the colon is
    // at 3. A match before the start position does not count, so the slash at 1 gives -1 when the
    // search begins at 2.
    EXPECT_EQ(FindFirstOfFrom("a/b:c", "/:", 2), 3);
    EXPECT_EQ(FindFirstOfFrom("a/b", "/", 2), -1);
    EXPECT_EQ(FindFirstOfFrom("a/b", "/", 0), 1);
}

// ---- Kept handles ---------------------------------------------------------------------------

TEST(ProcessHandleTest, KeptHandleHoldsTheProcessAndMarksGoneOnes)
{
    CTempMachine machine;
    CLogLines log;
    CProcess self(static_cast<DWORD>(getpid()), "C:\\self.exe");
    EXPECT_TRUE(self.OpenProcessHandle());
    EXPECT_EQ(self.GetProcessHandle().Pid(), static_cast<DWORD>(getpid()));
    EXPECT_TRUE(self.OpenProcessHandle()); // already kept
    CProcess copy(self);
    EXPECT_FALSE(copy.GetProcessHandle().IsValid()); // never copied
    self.CloseProcessHandle();
    EXPECT_FALSE(self.GetProcessHandle().IsValid());

    EXPECT_TRUE(self.SetThreadHandle(OpenProcess(PROCESS_SUSPEND_RESUME, getpid()), 9));
    // An invalid handle is refused before anything changes, so the companion value stays 9 and
    // does not become 10.
    EXPECT_FALSE(self.SetThreadHandle(CProcessHandle(), 10));
    EXPECT_EQ(self.GetThreadCompanion(), 9u);
    self.CloseThreadHandle();
    EXPECT_FALSE(self.GetThreadHandle().IsValid());

    // A child that has ended and been reaped: its pid names nothing any more.
    const pid_t child = ForkChild([] { return 0; });
    // The child has to be reaped before the open is tried, because until then its pid still
    // belongs to a zombie process.
    ASSERT_EQ(WaitChild(child), 0);
    CProcess gone(static_cast<DWORD>(child), "C:\\gone.exe");
    EXPECT_FALSE(gone.OpenProcessHandle());
    // The failed open itself marks the record as gone, and a later attempt fails as well.
    EXPECT_EQ(gone.GetMonitorState(), PROCESS_MONITOR_GONE);
    EXPECT_FALSE(gone.OpenProcessHandle());

    CProcess none(INVALID_PID, "");
    EXPECT_FALSE(none.OpenProcessHandle());
    // The single warning comes from the record with INVALID_PID; the two failed attempts on the
    // ended child do not log it.
    EXPECT_EQ(log.Count("OpenProcessHandle: Pid is NULL!"), 1);
}
