// The document's wrappers against a fake host: the convention every wrapper keeps (a
// status and an exception land in the last error, a success is mirrored locally and marks
// the host modified, a read-only session's writable wrappers make no call), and the
// wrappers that depart from it.
#include "FakeHost.h"

#include <functional>

namespace
{
constexpr LONG FAULT = 1775; // any fault of the run time

// Fills the fake host before any session exists, so that a test can change single lists first and
// then load everything through the document.
class CDocWrappersTest : public CFakeHostTest
{
  protected:
    void SetUp() override
    {
        CFakeHostTest::SetUp();
        // The rule name leads each line. a.exe gets r1 and r2 below, while Quarantine is bound to
        // no file, so its use count starts at zero.
        m_host.lists[LIST_RULES] = {"r1\t0\t0\t0\tfirst\t\t\t0\t0", "r2\t1\t1\t0\tsecond\t\t\t0\t0",
                                    "Quarantine\t1\t2\t0\tq\t\t\t0\t0"};
        m_host.lists[LIST_PROGRAM_FILES] = {FileText("C:\\app\\a.exe"), FileText("C:\\app\\b.exe"),
                                            FileText("C:\\app\\c.exe")};
        // Each listed file needs an entry here, even an empty one. For a path without an entry the
        // fake answers 1168, and UpdateRuleBindings in ConnectAndLoad would fail.
        m_host.imageRules["C:\\app\\a.exe"] = {"r1", "r2"};
        m_host.imageRules["C:\\app\\b.exe"] = {};
        m_host.imageRules["C:\\app\\c.exe"] = {};
        // The number in front of a command line is the status it is delivered with: 0 for a whole
        // line, 234 for one that was cut.
        m_host.commandLines["C:\\app\\a.exe"] = {{0, "a.exe /x"}};
        m_host.users = {"u1\t\t3\tone", "u2\t\t2\ttwo"};
        m_host.signers = {"s1", "s2"};
    }

    // Rules and program files have to be loaded before UpdateRuleBindings ties them together and
    // sets the use counts. The modified flag and the call list are reset last, so a test sees its
    // own effects and not those of loading. A failed ASSERT leaves just this function, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void ConnectAndLoad(BOOL readOnly = FALSE)
    {
        ASSERT_NO_FATAL_FAILURE(ConnectDoc(readOnly));
        ASSERT_TRUE(m_doc->LoadRules());
        ASSERT_TRUE(m_doc->LoadProgramFiles());
        ASSERT_TRUE(m_doc->UpdateRuleBindings());
        ASSERT_TRUE(m_doc->LoadUsers());
        ASSERT_TRUE(m_doc->LoadCertificates());
        m_doc->SetModifiedFlag(FALSE);
        m_host.ClearCalls();
    }

    // Letting CProcessImage write the line keeps the fake's data in the format that the document
    // reads, without spelling out the fields here.
    static std::string FileText(const std::string& path, DWORD mask = 0)
    {
        CProcessImage file(path.c_str());
        file.SetCmdLineMask(mask);
        std::string text;
        file.ToString(text);
        return text;
    }

    // Sizes of the local lists, to see that a failure changed nothing.
    std::vector<size_t> Sizes()
    {
        // These are counts, so a change inside an existing entry would not show up here.
        return {m_doc->GetRules().size(), m_doc->GetProgramFiles().size(),
                m_doc->GetUsers().size(), m_doc->GetCertificates().size(),
                m_doc->GetCurrentCount(), m_doc->GetSuspendedCount(),
                m_doc->GetRecordedCount()};
    }

    // The result is null for a path that is not listed. The entry belongs to the document, so the
    // tests look it up anew for each use and do not hold it across a reload.
    CProcessImage* File(const char* path) { return m_doc->FindProgramFile(path); }
};

// One row drives three tests: failure by status and by exception, success, and, if it is marked
// writable, the refusal in a read-only session.
struct CWrapperCase
{
    const char* name;
    unsigned proc;
    bool writable;    // refused without a call on a read-only session
    bool modifies;    // a success marks the host modified
    bool handlerRuns; // the fake's handler answers (it fills outputs); else scripted 0
    // Runs twice in the failure test and again in the success test. A call that gives away a
    // unique_ptr must therefore create the object inside the lambda.
    std::function<BOOL(CQuillorvaneDoc&)> call;
    // What a success leaves locally (nullptr: nothing to see).
    std::function<void(CQuillorvaneDoc&)> mirrored;
};

// The answers for the process wrappers in the table are scripted, so a pid and a name are enough
// and the command line stays empty.
CProcess Pid(DWORD pid, const char* name = "a.exe")
{
    CProcess p(pid, "");
    p.SetProcessName(name);
    return p;
}

// The order of the rows matters. The success test runs them one after the other on the same
// document, so a later row finds what the earlier ones left, such as the user u3 added before u2
// is removed.
const std::vector<CWrapperCase>& Cases()
{
    static const std::vector<CWrapperCase> cases = {
        {"AddRule", 41, false, true, true,
         [](CQuillorvaneDoc& d) { return d.AddRule(std::make_unique<CRule>("new")); },
         [](CQuillorvaneDoc& d) { EXPECT_NE(nullptr, d.FindRule("NEW")); }},
        {"UpdateRule", 53, true, true, true,
         [](CQuillorvaneDoc& d) { return d.UpdateRule(*d.FindRule("r1")); }, nullptr},
        {"RenameRule", 54, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RenameRule("r1", "r9"); }, nullptr},
        {"RemoveRule", 47, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RemoveRule("r2") == ERROR_SUCCESS; },
         [](CQuillorvaneDoc& d) { EXPECT_EQ(nullptr, d.FindRule("r2")); }},
        {"AddProcImage", 42, false, true, true,
         [](CQuillorvaneDoc& d)
         { return d.AddProcImage(std::make_unique<CProcessImage>("C:\\app\\new.exe")); },
         [](CQuillorvaneDoc& d)
         {
             // Added as new.exe under C:\app and looked up in another case: paths are matched
             // without regard to case.
             ASSERT_NE(nullptr, d.FindProgramFile("c:\\APP\\new.exe"));
             // 4242 is the checksum that the fake host hands back. Finding it in the local entry
             // shows that the host's answer was taken over, which is why this row needs the fake's
             // handler.
             EXPECT_EQ(4242u, d.FindProgramFile("C:\\app\\new.exe")->GetChecksum());
         }},
        {"AddRuleToImage", 44, false, true, false,
         [](CQuillorvaneDoc& d) { return d.AddRuleToImage("Quarantine", "C:\\app\\b.exe"); },
         [](CQuillorvaneDoc& d)
         {
             CProcessImage* f = d.FindProgramFile("C:\\app\\b.exe");
             // b.exe was loaded without rules, so the single entry must come from this call.
             ASSERT_EQ(1u, f->GetRules().size());
             EXPECT_EQ("Quarantine", f->GetRuleListText());
             // Binding the Quarantine rule also stamps the local file with a time; without the
             // stamp the high part would still be zero.
             EXPECT_NE(0u, f->GetQuarantineTime().dwHighDateTime);
             EXPECT_EQ(1, d.FindRule("Quarantine")->GetUseCount());
         }},
        {"RemoveRuleFromImage", 49, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RemoveRuleFromImage("r1", "C:\\app\\a.exe"); },
         [](CQuillorvaneDoc& d)
         {
             // r2 is still named by the file although an earlier row removed the rule itself. r1
             // is still found under that name because the rename row changes nothing in the local
             // list.
             EXPECT_EQ("r2", d.FindProgramFile("C:\\app\\a.exe")->GetRuleListText());
             // a.exe was the one file that used r1, so the count goes from 1 to 0.
             EXPECT_EQ(0, d.FindRule("r1")->GetUseCount());
         }},
        {"RemoveProcImage", 48, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RemoveProcImage("C:\\app\\c.exe"); },
         [](CQuillorvaneDoc& d) { EXPECT_EQ(nullptr, d.FindProgramFile("C:\\app\\c.exe")); }},
        {"UpdateImage", 51, true, true, true,
         [](CQuillorvaneDoc& d) { return d.UpdateImage(*d.FindProgramFile("C:\\app\\b.exe")); },
         nullptr},
        {"UpdateChecksum", 52, true, true, true,
         [](CQuillorvaneDoc& d)
         {
             // The wrapper is given a copy, so the document's own entry can show the new checksum
             // only if the wrapper looks the file up and updates it there.
             CProcessImage copy(*d.FindProgramFile("C:\\app\\b.exe"));
             return d.UpdateChecksum(copy);
         },
         [](CQuillorvaneDoc& d)
         { EXPECT_EQ(4242u, d.FindProgramFile("C:\\app\\b.exe")->GetChecksum()); }},
        {"AddUser", 84, false, true, true,
         [](CQuillorvaneDoc& d)
         { return d.AddUser(std::make_unique<CQVUser>("u3", "three", "secret", 2)); },
         [](CQuillorvaneDoc& d)
         {
             // u1 and u2 from the fixture plus the new one, which is appended at the end.
             ASSERT_EQ(3u, d.GetUsers().size());
             EXPECT_EQ("u3", d.GetUsers()[2]->GetName());
             // The document keeps no clear password.
             EXPECT_EQ("", d.GetUsers()[2]->GetPassword());
         }},
        {"UpdateUser", 85, true, true, false,
         [](CQuillorvaneDoc& d) { return d.UpdateUser(*d.GetUsers()[0]); }, nullptr},
        {"RemoveUser", 86, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RemoveUser("u2"); },
         [](CQuillorvaneDoc& d)
         {
             // Relies on the AddUser row: of u1, u2 and u3 the middle one goes, and u3 moves up to
             // index 1.
             ASSERT_EQ(2u, d.GetUsers().size());
             EXPECT_EQ("u3", d.GetUsers()[1]->GetName());
         }},
        {"AddCertificate", 89, false, true, false,
         [](CQuillorvaneDoc& d) { return d.AddCertificate(std::make_unique<CCertificate>("s3")); },
         [](CQuillorvaneDoc& d) { EXPECT_EQ(3u, d.GetCertificates().size()); }},
        {"RemoveCert", 90, false, true, false,
         [](CQuillorvaneDoc& d) { return d.RemoveCert("s1"); },
         [](CQuillorvaneDoc& d)
         {
             // s3 was added by the row before, so removing s1 leaves s2 and s3.
             ASSERT_EQ(2u, d.GetCertificates().size());
             EXPECT_EQ("s2", d.GetCertificates()[0]->GetName());
         }},
        {"SetLoginOptions", 93, true, false, false,
         [](CQuillorvaneDoc& d) { return d.SetLoginOptions(0); }, nullptr},
        {"MonitorSuspend", 26, false, false, false,
         [](CQuillorvaneDoc& d) { return d.MonitorSuspend(Pid(7)); }, nullptr},
        {"MonitorResume", 27, false, false, false,
         [](CQuillorvaneDoc& d) { return d.MonitorResume(Pid(7)); }, nullptr},
        {"TerminateProcess", 28, false, false, false,
         [](CQuillorvaneDoc& d) { return d.TerminateProcess(Pid(7)); }, nullptr},
        {"RefreshCurrentList", 36, true, false, false,
         [](CQuillorvaneDoc& d) { return d.RefreshCurrentList(); }, nullptr},
        {"RefreshSuspendedList", 36, true, false, false,
         [](CQuillorvaneDoc& d) { return d.RefreshSuspendedList(); }, nullptr},
        {"ReloadProcessList", 37, false, false, false,
         [](CQuillorvaneDoc& d) { return d.ReloadProcessList(); }, nullptr},
        {"UpdatePendingSel", 107, false, false, false,
         [](CQuillorvaneDoc& d) { return d.UpdatePendingSel(0, TRUE); }, nullptr},
        {"SetPendingReviewDone", 108, false, false, false,
         [](CQuillorvaneDoc& d) { return d.SetPendingReviewDone(); }, nullptr},
        {"SetScriptPatterns", 98, true, false, true,
         [](CQuillorvaneDoc& d) { return d.SetScriptPatterns(1, {"OPT=0\tPAT=*.vbs\t"}); },
         [](CQuillorvaneDoc& d)
         {
             // Starting from 0 and an empty list makes sure that the values compared below were
             // filled in by the call.
             LONG enabled = 0;
             std::vector<std::string> patterns;
             EXPECT_TRUE(d.GetScriptPatterns(&enabled, &patterns));
             EXPECT_EQ(1, enabled);
             EXPECT_EQ(std::vector<std::string>{"OPT=0\tPAT=*.vbs\t"}, patterns);
         }},
        {"IsProcImage", 43, false, false, false,
         [](CQuillorvaneDoc& d)
         { return d.IsProcImage("C:\\app\\a.exe", nullptr, nullptr, nullptr); },
         nullptr},
        {"GetLoginOptions", 92, false, false, false,
         [](CQuillorvaneDoc& d) { return d.GetLoginOptions(nullptr); }, nullptr},
        {"GetSystemDirectory", 56, false, false, false,
         [](CQuillorvaneDoc& d)
         {
             std::string path;
             return d.GetSystemDirectory(path);
         },
         nullptr},
        {"GetCertFromImage", 91, false, false, false,
         [](CQuillorvaneDoc& d)
         {
             CCertificate c;
             return d.GetCertFromImage("C:\\app\\a.exe", c);
         },
         nullptr},
        {"ShowDiagnostics", 99, false, false, false,
         [](CQuillorvaneDoc& d) { return d.ShowDiagnostics(); }, nullptr},
    };
    return cases;
}

TEST_F(CDocWrappersTest, StatusAndExceptionLandInTheLastErrorAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    for (const CWrapperCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        m_host.ClearCalls();
        // Taken once per row and compared after both failures, so neither of them may add or drop
        // a local entry.
        const std::vector<size_t> before = Sizes();
        m_host.Answer(c.proc, 87);
        EXPECT_FALSE(c.call(*m_doc));
        EXPECT_EQ(87u, m_doc->GetLastErrorCode());
        // The second way to fail: the call raises an exception, which the wrapper has to catch and
        // turn into FALSE and a last error.
        m_host.Fault(c.proc, FAULT);
        EXPECT_FALSE(c.call(*m_doc));
        EXPECT_EQ(static_cast<DWORD>(FAULT), m_doc->GetLastErrorCode());
        // A script left in place would reach later rows. RefreshCurrentList and
        // RefreshSuspendedList, for example, share procedure 36.
        m_host.Unscript(c.proc);
        EXPECT_FALSE(m_doc->IsModified());
        EXPECT_EQ(before, Sizes());
        // One call for the status and one for the exception: a wrapper does not try again by
        // itself after a failure.
        EXPECT_EQ(2u, m_host.CountOf(c.proc));
    }
}

TEST_F(CDocWrappersTest, SuccessIsMirroredAndMarksTheHostModified)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    for (const CWrapperCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        m_doc->SetModifiedFlag(FALSE);
        // Rows whose result needs no output from the host get a plain 0; the others are left to
        // the fake's handler, because their checks look at what it returns.
        if (!c.handlerRuns)
            m_host.Answer(c.proc, 0);
        EXPECT_TRUE(c.call(*m_doc));
        EXPECT_EQ(0u, m_doc->GetLastErrorCode());
        EXPECT_EQ(c.modifies, m_doc->IsModified() != FALSE);
        if (c.mirrored)
            c.mirrored(*m_doc);
        m_host.Unscript(c.proc);
    }
    // Saving clears the mark.
    m_host.Answer(23, 0);
    // Set by hand, because the loop clears the mark before each row and its last row does not
    // modify the host. Otherwise there would be nothing for SaveAll to clear.
    m_doc->SetModifiedFlag(TRUE);
    EXPECT_TRUE(m_doc->SaveAll());
    EXPECT_FALSE(m_doc->IsModified());
}

TEST_F(CDocWrappersTest, ReadOnlySessionMakesNoCallForWritableWrappers)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(TRUE));
    EXPECT_FALSE(m_doc->IsWritable());
    for (const CWrapperCase& c : Cases())
    {
        if (!c.writable)
            continue;
        SCOPED_TRACE(c.name);
        // Success is scripted on purpose: a wrapper that made the call in spite of the read-only
        // session would return TRUE and be noticed.
        m_host.Answer(c.proc, 0);
        // A known last error that a refused wrapper must leave.
        m_host.Answer(26, 123);
        // MonitorSuspend is not among the writable wrappers, so it still reaches the host here and
        // can plant 123 as the last error. Its own call is then cleared from the list.
        m_doc->MonitorSuspend(Pid(1));
        m_host.ClearCalls();
        EXPECT_FALSE(c.call(*m_doc));
        EXPECT_EQ(123u, m_doc->GetLastErrorCode());
        EXPECT_TRUE(m_host.Calls().empty());
        m_host.Unscript(c.proc);
    }
    // It makes several calls, 77 to 81, and so does not fit the table with its one procedure per
    // row.
    EXPECT_FALSE(m_doc->SetEmailNotify(1, "a", "b", "c", "d"));
    EXPECT_TRUE(m_host.Calls().empty());
}

TEST_F(CDocWrappersTest, LengthsAreRefusedWithoutACall)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // One more than the 32 characters that a rule name may have; a name of exactly 32 is loaded in
    // ListsLoadWhatTheHostDelivers.
    const std::string name33(33, 'n');
    struct CCase
    {
        const char* name;
        std::function<BOOL(CQuillorvaneDoc&)> call;
        DWORD lastError; // 0: not looked at
    };
    const CCase cases[] = {
        {"AddRule with a 33-character name",
         [&](CQuillorvaneDoc& d) { return d.AddRule(std::make_unique<CRule>(name33.c_str())); }, 0},
        {"UpdateRule with a 33-character name",
         [&](CQuillorvaneDoc& d) { return d.UpdateRule(CRule(name33.c_str())); }, 0},
        {"UpdateRule with a text over 1024",
         [&](CQuillorvaneDoc& d)
         {
             CRule rule("r1");
             // The limit applies to the whole text of the rule, and this description alone already
             // exceeds it.
             rule.SetDescription(std::string(1100, 'd'));
             return d.UpdateRule(rule);
         },
         ERROR_OUTOFMEMORY},
        {"UpdateUser with a text over 1024",
         [&](CQuillorvaneDoc& d)
         { return d.UpdateUser(CQVUser("u1", std::string(1100, 'd'), "p", 3)); },
         ERROR_OUTOFMEMORY},
        {"AddProcImage with a text of 1024",
         [&](CQuillorvaneDoc& d)
         {
             // The path has 3 + 1010 = 1013 characters. The remaining fields of the record bring
             // the text up to the limit, where it is refused.
             return d.AddProcImage(
                 std::make_unique<CProcessImage>(("C:\\" + std::string(1010, 'p')).c_str()));
         },
         ERROR_OUTOFMEMORY},
        {"AddCertificate of 256 characters",
         [&](CQuillorvaneDoc& d)
         { return d.AddCertificate(std::make_unique<CCertificate>(std::string(256, 's'))); },
         0},
        {"RemoveCert of 256 characters",
         [&](CQuillorvaneDoc& d) { return d.RemoveCert(std::string(256, 's')); }, 0},
        {"SetScriptPatterns over 4096",
         [&](CQuillorvaneDoc& d) {
             // 2048 + 2048 makes 4096, and the separator between the two patterns is the one
             // character too many.
             return d.SetScriptPatterns(1, {std::string(2048, 'a'), std::string(2048, 'b')});
         },
         ERROR_BUFFER_OVERFLOW},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.ClearCalls();
        m_boxes.Clear();
        EXPECT_FALSE(c.call(*m_doc));
        // The length has to be checked before the call, so that the host never sees a shortened
        // text.
        EXPECT_TRUE(m_host.Calls().empty());
        if (c.lastError)
        {
            EXPECT_EQ(c.lastError, m_doc->GetLastErrorCode());
        }
    }
    // Only the signer's length is shown by the document itself.
    m_boxes.Clear();
    EXPECT_FALSE(m_doc->AddCertificate(std::make_unique<CCertificate>(std::string(300, 's'))));
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Signed by name too long!", m_boxes.Calls()[0].text);

    // The joined patterns may fill 4096 characters exactly.
    m_host.ClearCalls();
    // 2047 + 1 separator + 2048 = 4096, the longest text that is still sent.
    EXPECT_TRUE(m_doc->SetScriptPatterns(1, {std::string(2047, 'a'), std::string(2048, 'b')}));
    EXPECT_EQ(1u, m_host.CountOf(98));
    LONG cursor[2];
    std::string rule;
    m_host.ClearCalls();
    // The path has 3 + 257 = 260 characters. This wrapper returns the error code itself and not a
    // BOOL, so the refusal is compared directly.
    EXPECT_EQ(static_cast<DWORD>(ERROR_OUTOFMEMORY),
              m_doc->GetFirstImageRule("C:\\" + std::string(257, 'p'), cursor, rule));
    EXPECT_TRUE(m_host.Calls().empty());
}

TEST_F(CDocWrappersTest, ShieldModeIsReadBackFromTheHost)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // Filled after ConnectAndLoad, so the document's recorded count stays 0 until a mode change
    // reloads the list.
    m_host.lists[LIST_RECORDED] = {ProcessText(11, 1, "C:\\app\\a.exe")};
    EXPECT_EQ(30, m_doc->GetMonitorTask());
    // Refused: the failure is reported and the cache keeps what the host has.
    EXPECT_FALSE(m_doc->MonitorSetTask(25));
    // Nothing is scripted here: the fake itself refuses 25 with this status.
    EXPECT_EQ(87u, m_doc->GetLastErrorCode());
    EXPECT_EQ(30, m_doc->GetMonitorTask());
    // The refused change did not reload the recorded list either.
    EXPECT_EQ(0u, m_doc->GetRecordedCount());
    // Recording: the recorded list is reloaded.
    EXPECT_TRUE(m_doc->MonitorSetTask(20));
    EXPECT_EQ(20, m_doc->GetMonitorTask());
    EXPECT_EQ(1u, m_doc->GetRecordedCount());
    // The host took another mode than asked: the cache follows the host.
    m_host.Answer(18, 0);
    // The scripted answer to 18 leaves the fake's mode untouched, so it is set by hand. Asked for
    // 30 and told that it worked, the document must still read back 10.
    m_host.monitorTask = 10;
    EXPECT_TRUE(m_doc->MonitorSetTask(30));
    EXPECT_EQ(10, m_doc->GetMonitorTask());
}

TEST_F(CDocWrappersTest, ApplyingRulesReloadsAndReportsTheHostsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // These lists are filled after loading, so the counts 2 and 1 below can come only from the
    // reload that ApplyAllRules does.
    m_host.lists[LIST_CURRENT] = {ProcessText(1, 1, "C:\\a.exe"), ProcessText(2, 1, "C:\\b.exe")};
    m_host.lists[LIST_SUSPENDED] = {ProcessText(3, 2, "C:\\c.exe")};
    m_host.Answer(19, 5);
    EXPECT_FALSE(m_doc->ApplyAllRules());
    // The lists are reloaded after the refusal, and those successful calls must not cover up the
    // host's 5.
    EXPECT_EQ(5u, m_doc->GetLastErrorCode());
    EXPECT_EQ(2u, m_doc->GetCurrentCount());
    EXPECT_EQ(1u, m_doc->GetSuspendedCount());
    m_host.Answer(19, 0);
    EXPECT_TRUE(m_doc->ApplyAllRules());

    m_host.Answer(21, 87);
    // Here the return value is the status itself, as with RemoveRule: 0 means success and 87 is
    // the failure. An exception comes back the same way, as its code.
    EXPECT_EQ(87u, m_doc->ApplyExecRules("C:\\a.exe"));
    m_host.Fault(21, FAULT);
    EXPECT_EQ(static_cast<DWORD>(FAULT), m_doc->ApplyExecRules("C:\\a.exe"));
    EXPECT_EQ(static_cast<DWORD>(FAULT), m_doc->GetLastErrorCode());

    // An unknown rule: the host's status, nothing removed.
    m_host.Answer(47, 1168);
    EXPECT_EQ(1168u, m_doc->RemoveRule("nope"));
    EXPECT_EQ(3u, m_doc->GetRules().size());
}

TEST_F(CDocWrappersTest, ProcessesAreFiledByTheStatusTheHostGives)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // Pid 5 is put in both lists so that a terminated process can be seen to leave both.
    m_host.lists[LIST_CURRENT] = {ProcessText(5, 1, "C:\\a.exe")};
    m_host.lists[LIST_SUSPENDED] = {ProcessText(5, 2, "C:\\a.exe"), ProcessText(6, 2, "C:\\b.exe")};
    ASSERT_TRUE(m_doc->LoadCurrentList());
    ASSERT_TRUE(m_doc->LoadSuspendedList());
    struct CCase
    {
        DWORD pid;
        int status;
        bool current;
        bool suspended;
    };
    // The rows build on each other. Pid 6 goes from suspended to current and back again. Pid 7 is
    // in no list at first, enters the suspended one when blocked, and leaves it with the last
    // status.
    const CCase cases[] = {
        {5, PROCESS_STATUS_TERMINATED, false, false}, {6, PROCESS_STATUS_RUNNING, true, false},
        {6, PROCESS_STATUS_SUSPENDED, false, true},   {7, PROCESS_STATUS_BLOCKED, false, true},
        {7, PROCESS_STATUS_BLOCKTERM, false, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.pid) + "/" + std::to_string(c.status));
        m_host.processByPid = ProcessText(c.pid, c.status, "C:\\x.exe");
        // Starts with an invalid pid, so a matching one must have come from the host's text.
        CProcess p(INVALID_PID, "");
        EXPECT_TRUE(m_doc->GetProcessByPid(c.pid, p));
        EXPECT_EQ(c.pid, p.GetPid());
        EXPECT_EQ(c.current, m_doc->IsCurrentProcess(c.pid) != FALSE);
        EXPECT_EQ(c.suspended, m_doc->IsSuspendedProcess(c.pid) != FALSE);
    }
}

TEST_F(CDocWrappersTest, RemovingFromTheRecordedListNeedsALocalEntry)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // Pid 8 is recorded twice, so that removing it has to deal with more than one entry.
    m_host.lists[LIST_RECORDED] = {ProcessText(8, 1, "C:\\a.exe"), ProcessText(9, 1, "C:\\b.exe"),
                                   ProcessText(8, 1, "C:\\a.exe")};
    ASSERT_TRUE(m_doc->LoadRecordedList());
    CProcess other(INVALID_PID, "");
    other.FromString(ProcessText(10, 1, "C:\\a.exe"));
    // Pid 10 has the same path as an entry in the list, but the path alone does not make a match,
    // and without a match the host is not called.
    EXPECT_FALSE(m_doc->RemoveFromList(other));
    EXPECT_EQ(0u, m_host.CountOf(38));
    CProcess p(INVALID_PID, "");
    p.FromString(ProcessText(8, 1, "C:\\a.exe"));
    m_host.Answer(38, 0);
    EXPECT_TRUE(m_doc->RemoveFromList(p));
    // One call for each matching entry. Three entries less the two with pid 8 leave pid 9.
    EXPECT_EQ(2u, m_host.CountOf(38));
    EXPECT_EQ(1u, m_doc->GetRecordedCount());
    // The host refuses: the entry stays.
    CProcess q(INVALID_PID, "");
    q.FromString(ProcessText(9, 1, "C:\\b.exe"));
    m_host.Answer(38, 5);
    EXPECT_FALSE(m_doc->RemoveFromList(q));
    EXPECT_EQ(1u, m_doc->GetRecordedCount());
}

TEST_F(CDocWrappersTest, HostAnswersThatAreNotStatuses)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    // Missing files still succeed, with the mark cleared.
    CDiskFileInfo info;
    // Preset to 1, so that the 0 below shows that the wrapper cleared it.
    info.m_exists = 1;
    m_host.Answer(102, 2);
    // Status 2 is an answer here and not a failure, while 5 in the next call still returns FALSE.
    EXPECT_TRUE(m_doc->GetDiskFileInfo("C:\\gone.exe", info));
    EXPECT_EQ(0, info.m_exists);
    m_host.Answer(102, 5);
    EXPECT_FALSE(m_doc->GetDiskFileInfo("C:\\locked.exe", info));
    m_host.Unscript(102);
    EXPECT_TRUE(m_doc->GetDiskFileInfo("C:\\app\\a.exe", info));
    EXPECT_EQ(1, info.m_exists);
    EXPECT_EQ(1234u, info.m_sizeLow);
    EXPECT_EQ("Maker", info.m_company);
    EXPECT_EQ(4242u, info.m_checksum);

    // No such pending file: FALSE, and the last error stays.
    m_host.Answer(26, 55);
    // Used only to plant 55 as the last error, so that the next wrapper can be seen to leave it
    // alone.
    m_doc->MonitorSuspend(Pid(1));
    m_host.Answer(106, 259);
    CPendingFile pending;
    EXPECT_FALSE(m_doc->GetPendingFile(3, pending));
    EXPECT_EQ(55u, m_doc->GetLastErrorCode());

    // The e-mail setters answer 1 when written; the first 0 ends the walk.
    for (unsigned proc = 77; proc <= 81; ++proc)
        m_host.Answer(proc, 1);
    // The five values go out through procedures 77 to 81, one call each. For these a 1 is success,
    // the reverse of the status convention of the other wrappers.
    EXPECT_TRUE(m_doc->SetEmailNotify(1, "from", "smtp", "subject", "a@b"));
    m_host.Answer(79, 0);
    m_host.ClearCalls();
    EXPECT_FALSE(m_doc->SetEmailNotify(1, "from", "smtp", "subject", "a@b"));
    // 79 is the third setter and answers 0, so 80 and 81 are not called. What 77 and 78 wrote
    // before is not taken back by a further call.
    EXPECT_EQ((std::vector<unsigned>{77, 78, 79}), m_host.Calls());

    // Drives as letter, colon, backslash.
    std::string drives;
    EXPECT_TRUE(m_doc->GetFixedDriveList(drives));
    EXPECT_EQ("C:\\D:\\", drives);
}

TEST_F(CDocWrappersTest, ProgramFileUpdatesReportTheFirstRefusal)
{
    // Replaces the fixture's list before the session is opened, so c.exe is not loaded although it
    // still has an entry among the bindings.
    m_host.lists[LIST_PROGRAM_FILES] = {FileText("C:\\app\\a.exe", 1),
                                        FileText("C:\\app\\b.exe", 1)};
    m_host.commandLines["C:\\app\\a.exe"] = {
        {0, "a.exe one"}, {0, "a.exe two"}, {0, "a.exe three"}};
    // The second line is delivered with 234, which marks it as cut. That is enough to block every
    // later update of b.exe.
    m_host.commandLines["C:\\app\\b.exe"] = {{0, "b.exe whole"}, {234, "b.exe cut"}};
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad());
    EXPECT_EQ(3u, File("C:\\app\\a.exe")->GetCommandLines().size());
    EXPECT_TRUE(File("C:\\app\\c.exe") == nullptr);

    m_host.Answer(50, 0);
    m_host.ClearCalls();
    EXPECT_TRUE(m_doc->UpdateImage(*File("C:\\app\\a.exe")));
    // The file itself goes first with 51, then 50, then one call of 45 for each command line in
    // the stored order.
    EXPECT_EQ((std::vector<unsigned>{51, 50, 45, 45, 45}), m_host.Calls());
    EXPECT_EQ((std::vector<std::string>{"a.exe one", "a.exe two", "a.exe three"}),
              m_host.Received(45));

    // A refusal in the middle: every line is still offered, the refusal is reported.
    m_host.Answer(45, 87);
    m_host.ClearCalls();
    // The refusal is remembered while the remaining lines are sent, and is reported at the end.
    EXPECT_FALSE(m_doc->UpdateImage(*File("C:\\app\\a.exe")));
    EXPECT_EQ(87u, m_doc->GetLastErrorCode());
    EXPECT_EQ(3u, m_host.CountOf(45));
    // A failed update stops at once.
    m_host.Answer(51, 5);
    m_host.ClearCalls();
    EXPECT_FALSE(m_doc->UpdateImage(*File("C:\\app\\a.exe")));
    // Procedure 45 is still scripted to refuse, but it is not reached, and neither is 50.
    EXPECT_EQ((std::vector<unsigned>{51}), m_host.Calls());
    m_host.Unscript(51);

    // A command line that arrived cut is never written back.
    m_host.ClearCalls();
    // The check comes before 51, so nothing of the file is changed on the host. ERROR_MORE_DATA is
    // the 234 that came with the cut line.
    EXPECT_FALSE(m_doc->UpdateImage(*File("C:\\app\\b.exe")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), m_doc->GetLastErrorCode());
    EXPECT_TRUE(m_host.Calls().empty());
}

TEST_F(CDocWrappersTest, ListsLoadWhatTheHostDelivers)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // An empty list.
    EXPECT_TRUE(m_doc->LoadCurrentList());
    EXPECT_EQ(0u, m_doc->GetCurrentCount());
    // A host that does not know the procedure answers 120: a failure, not an endless walk.
    m_host.Answer(30, 120);
    // The scripted 120 comes back for each index, so a walk that waited for the end-of-list answer
    // alone would not stop.
    EXPECT_FALSE(m_doc->LoadRules());
    EXPECT_EQ(120u, m_doc->GetLastErrorCode());
    m_host.Unscript(30);

    // Rules and their bindings; a file whose rules cannot be read shows the status.
    m_host.lists[LIST_PROGRAM_FILES].push_back(FileText("C:\\app\\unknown.exe"));
    const std::string longName(32, 'L');
    m_host.lists[LIST_RULES].push_back(longName + "\t0\t0\t0\t\t\t\t0\t0");
    // Four rules for one file: one more than the list text shows by name.
    m_host.imageRules["C:\\app\\c.exe"] = {longName, "r1", "r2", "Quarantine"};
    ASSERT_TRUE(m_doc->LoadRules());
    ASSERT_TRUE(m_doc->LoadProgramFiles());
    // unknown.exe has no entry among the bindings, so the result is FALSE. The other files are
    // bound all the same, as the next checks show.
    EXPECT_FALSE(m_doc->UpdateRuleBindings());
    EXPECT_EQ("r1, r2", File("C:\\app\\a.exe")->GetRuleListText());
    // Three names are written out and the fourth is replaced by dots, while a.exe with two rules
    // is shown in full.
    EXPECT_EQ(longName + ", r1, r2, ...", File("C:\\app\\c.exe")->GetRuleListText());
    EXPECT_EQ("<ERROR: 1168>", File("C:\\app\\unknown.exe")->GetRuleListText());
    // Used by a.exe and c.exe. The count covers every bound rule and not just those that fit into
    // the text.
    EXPECT_EQ(2, m_doc->FindRule("r1")->GetUseCount());
    EXPECT_EQ(1, m_doc->FindRule(longName)->GetUseCount());
    // One file again: counted once.
    EXPECT_TRUE(m_doc->LoadImageRules(*File("C:\\app\\a.exe")));
    // Loading a file's rules again has to release its earlier bindings first, or r1 would now
    // stand at 3.
    EXPECT_EQ(2, m_doc->FindRule("r1")->GetUseCount());

    // Users: the first failing index ends the load.
    m_host.users = {"a\t\t3\t", "b\t\t2\t", "c\t\t2\t"};
    EXPECT_TRUE(m_doc->LoadUsers());
    EXPECT_EQ(3u, m_doc->GetUsers().size());
    m_host.Answer(83, 234);
    EXPECT_FALSE(m_doc->LoadUsers());
    EXPECT_EQ(234u, m_doc->GetLastErrorCode());
}

TEST_F(CDocWrappersTest, ACutPatternListIsNeverWrittenBack)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // The vertical tab separates the patterns and a tab closes each one. The second pattern breaks
    // off before its closing tab.
    m_host.scriptPatterns = "OPT=0\tPAT=*.vbs\t\vOPT=0\tPAT=*.j";
    m_host.scriptPatternsResult = 111;
    LONG enabled = 0;
    std::vector<std::string> patterns;
    // The result is FALSE, yet the patterns that arrived whole are still handed out. The broken
    // one is dropped.
    EXPECT_FALSE(m_doc->GetScriptPatterns(&enabled, &patterns));
    EXPECT_EQ(111u, m_doc->GetLastErrorCode());
    EXPECT_EQ(std::vector<std::string>{"OPT=0\tPAT=*.vbs\t"}, patterns);
    m_host.ClearCalls();
    // Writing back the one whole pattern would delete the rest on the host, so the document
    // refuses without a call and repeats the status of the read.
    EXPECT_FALSE(m_doc->SetScriptPatterns(1, patterns));
    EXPECT_EQ(111u, m_doc->GetLastErrorCode());
    EXPECT_TRUE(m_host.Calls().empty());

    // A new session reads them again.
    m_doc->Disconnect(TRUE);
    // The block lasts as long as the session. After a new connection and a complete read the list
    // has all three patterns.
    m_host.scriptPatterns = "OPT=0\tPAT=*.vbs\t\vOPT=1\tPAT=.*\\.js$\t\vOPT=0\tPAT=.cmd\t";
    m_host.scriptPatternsResult = 0;
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    EXPECT_TRUE(m_doc->GetScriptPatterns(&enabled, &patterns));
    EXPECT_EQ(3u, patterns.size());
}
TEST_F(CDocWrappersTest, AutostartEntriesBecomeProcessRecords)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // The first command line contains a tab, the character that separates the fields of a process
    // record. The second entry has no command line at all.
    m_host.autoStart = {{"C:\\tools\\agent.exe", "agent.exe\t-quiet", "HKEY_LOCAL_MACHINE"},
                        {"C:\\tools\\tray.exe", "", "HKEY_CURRENT_USER"}};
    std::vector<std::string> texts, origins;
    // Both lists are filled in step: the origin at an index belongs to the record at the same
    // index.
    ASSERT_TRUE(m_doc->EnumAutoStart(texts, origins));
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}), origins);
    CProcess first(INVALID_PID, "");
    first.FromString(texts[0]);
    EXPECT_EQ("C:\\tools\\agent.exe", first.GetFullPath());
    // A tab inside the command line would split the record: it becomes a blank.
    EXPECT_EQ("agent.exe -quiet", first.GetCommandLine());
    // The first failing index ends the walk.
    m_host.Answer(65, 87);
    // Emptied by hand, so that the last check can tell whether the failing walk added anything.
    texts.clear();
    origins.clear();
    EXPECT_FALSE(m_doc->EnumAutoStart(texts, origins));
    EXPECT_EQ(87u, m_doc->GetLastErrorCode());
    EXPECT_TRUE(texts.empty());
}

TEST_F(CDocWrappersTest, ScriptHostsComeFromPlainEnabledPatterns)
{
    ASSERT_NO_FATAL_FAILURE(ConnectDoc());
    // Two patterns lead to a program: *.vbs and .js. The one with OPT=1 is an expression, *.p? has
    // a wildcard in the extension itself, and run*.bat has a name in front of the star, so these
    // three are passed over. .none is plain but has no program.
    m_host.scriptPatterns = "OPT=0\tPAT=*.vbs\t\vOPT=0\tPAT=.js\t\vOPT=1\tPAT=.*\\.cmd$\t"
                            "\vOPT=0\tPAT=*.p?\t\vOPT=0\tPAT=run*.bat\t\vOPT=0\tPAT=.none\t";
    // The entry for .p? is a trap: C:\never.exe would be reported as a script host if that pattern
    // were asked about.
    m_host.extensionPrograms = {{".vbs", "C:\\Windows\\wscript.exe"},
                                {".js", "C:\\Windows\\cscript.exe"},
                                {".p?", "C:\\never.exe"}};
    std::string extension;
    // The path is compared without regard to case, and the extension that led to the program is
    // handed back.
    EXPECT_TRUE(m_doc->IsScriptHost("c:\\windows\\WSCRIPT.EXE", &extension));
    EXPECT_EQ(".vbs", extension);
    EXPECT_TRUE(m_doc->IsScriptHost("C:\\Windows\\cscript.exe", &extension));
    EXPECT_EQ(".js", extension);
    EXPECT_FALSE(m_doc->IsScriptHost("C:\\never.exe", &extension));
    // Only the plain patterns of an extension were asked about, once.
    EXPECT_EQ((std::vector<std::string>{".vbs", ".js", ".none"}), m_host.Received(68));
    // The extension may be left out by passing null.
    EXPECT_FALSE(m_doc->IsScriptHost("C:\\other.exe", nullptr));
    // Still three after four questions: the programs are looked up once and then kept by the
    // document.
    EXPECT_EQ(3u, m_host.Received(68).size());
}
} // namespace
