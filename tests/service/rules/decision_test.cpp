/*
 * Checks the verdict and the reason CheckProcess gives, as decided by rules, checksums, command
 * lines, signers, exemptions and resumed ancestors. The fixture builds a rule manager, links a
 * fake monitor and a signer list to it, registers programs and signs a real image with
 * command-line tools. Tables of rows go through RunRows, which builds a process from each row and
 * compares what comes back; edits between the tables change the shared state, so their order
 * matters. Separate tests cover the lock order between monitor and manager, the default system
 * folder, cut command lines and the signer list's log lines.
 */
#include "../../platform/crypto/PeBuilder.h"
#include "FileText.h"
#include "RulesFixture.h"
#include "collections/LogLines.h"

#include "platform/base/Strings.h"
#include "platform/crypto/Authenticode.h"
#include "platform/files/SystemFolders.h"
#include "platform/sync/CriticalSection.h"
#include "service/certs/CertMgr.h"
#include "service/rules/ProcessAncestry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace
{
// The two times differ only in the low part. Together with a pid they tell a process from a later
// one that reuses the pid.
const FILETIME T1{1000, 7};
const FILETIME T2{2000, 7};

// The process monitor's side of the ancestry test: its own lock around its lists.
class CFakeMonitor : public IProcessAncestry
{
  public:
    explicit CFakeMonitor(CRuleManager& rules) : m_rules(rules) {}
    std::vector<CProcessId> GetAncestors(const CProcess& process) override
    {
        // The decision must not hold any rule-manager lock here, or this lock order
        // (monitor, then rule manager) would be reversed.
        heldRuleLock |= m_rules.IsAnyLockHeldByCaller();
        // Taken only after the lock probe above, whose result accumulates: a single call made with
        // a rule lock held leaves the flag true for the rest of the test.
        CCriticalSectionLock lock(m_csCurrent);
        ++calls;
        auto it = parents.find(process.GetPid());
        // A pid without an entry has no ancestors, so a test lists only the pids whose descent
        // matters.
        return it == parents.end() ? std::vector<CProcessId>{} : it->second;
    }

    CRuleManager& m_rules;
    // Public so that a test can hold it while calling the rule manager, as a monitor busy with its
    // own lists would.
    CCriticalSection m_csCurrent;
    std::map<DWORD, std::vector<CProcessId>> parents;
    bool heldRuleLock = false;
    int calls = 0;
};

// Runs a command with its output discarded; a non-zero exit status is a fatal failure. ASSERT_EQ
// leaves only this function, which is why it returns void, and the caller goes on with its next
// step.
void Shell(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// One process and the outcome expected for it. Rows are written as positional initialisers, so a
// new field in the middle shifts the values of every table; trailing fields may be left out and
// take their defaults.
struct CRow
{
    const char* name;
    std::string path;
    std::string user;
    std::string commandLine;
    DWORD pid = 1000;
    BOOL skipCmdLine = FALSE;
    WORD monitorState = 0;
    BOOL allowed;
    // Starts with a slash for a built-in ground such as "/Checksum"; otherwise it is the name of
    // the deciding rule or signer, or empty when a registered program has nothing that allows it.
    std::string reason;
    // Can also be set on an allowed row: the service's own pid and pid 8 pass although OwnBlock
    // matched, and the copy of that rule is still handed back.
    const char* blockRule = nullptr; // the copy handed back, when a Block rule decided
    int valid = -1;                  // expected valid-checksum flag, -1: not checked
};

class DecisionTest : public ::testing::Test, public CRulesFixture
{
  protected:
    void SetUp() override
    {
        // The monitor needs the manager's reference, so the manager is made first. It then gets
        // plain pointers to the monitor and the signer list, which the fixture keeps owning.
        m_rm = NewManager();
        m_monitor = std::make_unique<CFakeMonitor>(*m_rm);
        m_rm->SetAncestry(m_monitor.get());
        m_certs = std::make_unique<CCertMgr>(m_app);
        m_rm->SetCertMgr(m_certs.get());

        // In these texts the second field is 0 for the Allow rules and 1 for the Block rules. The
        // fourth is 1 for the two global rules, which take effect without being added to a
        // program; the others work only through Register.
        for (const char* rule : {
                 "GAllowBob\t0\t0\t1\tglobal allow\tbob\t\t0\t1",
                 "GBlockMallory\t1\t2\t1\tglobal block\tmallory\t\t0\t1",
                 "OwnAllow\t0\t0\t0\t\t\t\t0\t0",
                 "OwnBlock\t1\t1\t0\t\t\t\t0\t0",
                 "UserAllow\t0\t0\t0\t\talice,bob\t\t0\t1",
                 "Quarantine\t1\t2\t0\t\t\t\t0\t0",
             })
            ASSERT_EQ(m_rm->AddRule(rule), 0u) << rule;
        // The program without rules is the baseline: whatever allows it in a row must come from a
        // global rule or a resumed ancestor.
        Register("plain.exe", 100, 0, 0, {});
        Register("allowed.exe", 200, 0, 0, {"OwnAllow"});
        Register("blocked.exe", 300, 0, 0, {"OwnAllow", "OwnBlock"});
        Register("invalidok.exe", 400, 1, 0, {"OwnAllow"});
        Register("cmd.exe", 500, 0, 1, {"OwnAllow"});
        // Mask 3 has bit 1 set, which mask 1 of cmd.exe leaves clear. The rows expect an empty
        // command line to pass under mask 1 and to be refused under mask 3.
        Register("cmdne.exe", 600, 0, 3, {"OwnAllow"});
        Register("users.exe", 700, 0, 0, {"UserAllow"});
        Register("quarantined.exe", 800, 0, 0, {"OwnAllow", "Quarantine"});
        ASSERT_EQ(m_rm->AddCmdLineToImage("cmd.exe /a", P("cmd.exe").c_str()), 0u);
        ASSERT_EQ(m_rm->AddCmdLineToImage(m_long260.c_str(), P("cmd.exe").c_str()), 0u);
        ASSERT_EQ(m_rm->AddCmdLineToImage("a", P("cmdne.exe").c_str()), 0u);
        m_sums[P("changed.exe")] = 0; // placeholder, see rows

        MakeSignedImage();
    }

    // The path serves as a key into m_sums; this class creates no file there.
    std::string P(const std::string& file) { return "C:\\p\\" + file; }

    // Registers a program with its checksum and then adds its rules in the given order. The sum
    // has to be in m_sums first, because AddProcImage stores the checksum it finds at that moment;
    // a later change to m_sums then looks like a changed file. For cmd.exe with mask 1 the text
    // after the path is 0, 1, 0, 1, 0:0 and an empty field, closed by \v.
    void Register(const std::string& file, DWORD sum, int allowInvalid, int mask,
                  std::vector<std::string> rules)
    {
        m_sums[P(file)] = sum;
        const std::string text = P(file) + "\t0\t1\t" + std::to_string(allowInvalid) + "\t" +
                                 std::to_string(mask) + "\t0:0\t\v";
        ASSERT_EQ(m_rm->AddProcImage(text.c_str(), nullptr), 0u) << file;
        for (const auto& rule : rules)
            ASSERT_EQ(m_rm->AddRuleToImage(rule.c_str(), P(file).c_str()), 0u) << rule;
    }

    // A PE file signed by a certificate whose root the machine trusts.
    void MakeSignedImage()
    {
        // Quoted for the shell. Text appended later, such as /ca.key, stands outside the quotes,
        // and the shell joins both parts into one path.
        const std::string d = "'" + m_machine.Path("pki") + "'";
        std::filesystem::create_directories(m_machine.Path("pki"));
        // A self-signed root. Its key is written without a passphrase (-nodes), so the later
        // signing commands run without a prompt.
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
              "/ca.pem -days 30 -subj '/CN=Decision Root'");
        // Handed to openssl through -extfile, so that each signer's certificate is issued for code
        // signing.
        WriteFileText(m_machine.Path("pki/ext"), "extendedKeyUsage=codeSigning\n");
        const auto pe = MakeMinimalPe(0);
        WriteFileText(m_machine.Path("pki/plain.exe"), std::string(pe.begin(), pe.end()));
        std::filesystem::create_directories(GetTrustedRootFolder());
        // Placing the root in this folder is what makes the machine trust the chain; without it
        // the signer rows could not be allowed.
        std::filesystem::copy_file(m_machine.Path("pki/ca.pem"), GetTrustedRootFolder() + "/ca.pem");
        m_signed = SignImage("/CN=Trusted Maker", "signed");
    }

    // The plain image signed by a new signer of the subject; its Windows path.
    std::string SignImage(const std::string& subject, const std::string& name)
    {
        // Quoted as in MakeSignedImage, so a folder with blanks stays one argument.
        const std::string d = "'" + m_machine.Path("pki") + "'";
        const std::string signer = d + "/" + name;
        Shell("openssl req -newkey rsa:2048 -nodes -keyout " + signer + ".key -out " + signer +
              ".csr -subj '" + subject + "'");
        // The root signs the request. -CAcreateserial makes the serial number file when there is
        // none yet, so the first signer needs no extra preparation.
        Shell("openssl x509 -req -in " + signer + ".csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -CAcreateserial -out " + signer + ".pem -days 30 -extfile " + d + "/ext");
        Shell("osslsigncode sign -certs " + signer + ".pem -key " + signer + ".key -in " + d +
              "/plain.exe -out " + signer + ".exe");
        return *LinuxPathToWindows(m_machine.Path("pki/" + name + ".exe"));
    }

    // Gives each row a fresh process created at T2, while the manager and whatever earlier tables
    // changed in it stay.
    void RunRows(const std::vector<CRow>& rows)
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            CProcess process(row.pid, row.path.c_str());
            process.SetUser(row.user);
            process.SetCommandLine(row.commandLine);
            process.SetMonitorState(row.monitorState);
            process.SetCreateTime(T2);
            // A non-empty start value proves that CheckProcess clears the reason even where an
            // empty one is expected.
            std::string reason = "stale";
            // Starts without a name, so a row without a blockRule also checks that no rule was
            // copied out.
            CRule out("");
            EXPECT_EQ(m_rm->CheckProcess(process, reason, &out, row.skipCmdLine), row.allowed);
            EXPECT_EQ(reason, row.reason);
            EXPECT_EQ(out.GetName(), row.blockRule ? row.blockRule : "");
            if (row.valid >= 0)
            {
                EXPECT_EQ(process.GetValidChecksum(), row.valid);
            }
        }
    }

    std::unique_ptr<CRuleManager> m_rm;
    std::unique_ptr<CFakeMonitor> m_monitor;
    std::unique_ptr<CCertMgr> m_certs;
    std::string m_signed;
    // "cmd.exe " has 8 characters, and 252 more make exactly 260, the length the command-line rows
    // turn on.
    std::string m_long260 = "cmd.exe " + std::string(252, 'x');
};
} // namespace

TEST_F(DecisionTest, VerdictTable)
{
    ASSERT_EQ(m_long260.size(), 260u);
    // Listed before the table runs, since its last row relies on this signer for a program that is
    // not registered yet.
    m_certs->Add("Trusted Maker");
    m_sums[m_signed] = 999; // registered below with another checksum
    // Each row changes little against a neighbour, so a failure points to one cause. The user
    // "carol" matches no user mask, "bob" brings in the global Allow and "mallory" the global
    // Block. A pid of 1000 stands for an ordinary process; OWN_PID, 0, 4 and 8 are the exempt
    // ones.
    std::vector<CRow> rows = {
        // program files and their own rules
        {"unregistered", P("none.exe"), "carol", "", 1000, FALSE, 0, FALSE, "/Notfound", nullptr, 1},
        {"registered, no rule allows", P("plain.exe"), "carol", "", 1000, FALSE, 0, FALSE, "", nullptr, 1},
        {"own Allow rule", P("allowed.exe"), "carol", "", 1000, FALSE, 0, TRUE, "OwnAllow", nullptr, 1},
        {"own Block after own Allow", P("blocked.exe"), "carol", "", 1000, FALSE, 0, FALSE, "OwnBlock", "OwnBlock"},
        {"quarantined file", P("quarantined.exe"), "carol", "", 1000, FALSE, 0, FALSE, "Quarantine", "Quarantine"},
        // global rules, in order, and Block over Allow
        {"global Allow alone", P("plain.exe"), "bob", "", 1000, FALSE, 0, TRUE, "GAllowBob"},
        {"own Allow after global Allow names the own rule", P("allowed.exe"), "bob", "", 1000, FALSE, 0, TRUE, "OwnAllow"},
        {"own Block after global Allow blocks", P("blocked.exe"), "bob", "", 1000, FALSE, 0, FALSE, "OwnBlock", "OwnBlock"},
        {"global Block beats own Allow", P("allowed.exe"), "mallory", "", 1000, FALSE, 0, FALSE, "GBlockMallory", "GBlockMallory"},
        // user masks
        {"user-masked rule, listed user", P("users.exe"), "alice", "", 1000, FALSE, 0, TRUE, "UserAllow"},
        {"user-masked rule, other user", P("users.exe"), "carol", "", 1000, FALSE, 0, FALSE, ""},
        {"user-masked rule, other case", P("users.exe"), "Alice", "", 1000, FALSE, 0, FALSE, ""},
        {"user-masked rule, empty user", P("users.exe"), "", "", 1000, FALSE, 0, FALSE, ""},
        // command-line masks
        {"listed command line", P("cmd.exe"), "carol", "cmd.exe /a", 1000, FALSE, 0, TRUE, "OwnAllow"},
        {"command line in other case", P("cmd.exe"), "carol", "cmd.exe /A", 1000, FALSE, 0, FALSE, "/CmdLine"},
        {"command line with trailing blank", P("cmd.exe"), "carol", "cmd.exe /a ", 1000, FALSE, 0, FALSE, "/CmdLine"},
        {"empty command line, bit 1 clear", P("cmd.exe"), "carol", "", 1000, FALSE, 0, TRUE, "OwnAllow"},
        {"empty command line, bit 1 set", P("cmdne.exe"), "carol", "", 1000, FALSE, 0, FALSE, "/CmdLine"},
        {"details not read", P("cmd.exe"), "carol", "cmd.exe /a", 1000, FALSE, 1, FALSE, "/CmdLine"},
        {"skip command line", P("cmd.exe"), "carol", "anything", 1000, TRUE, 0, TRUE, "OwnAllow"},
        {"allowed line of 260 characters", P("cmd.exe"), "carol", m_long260, 1000, FALSE, 0, TRUE, "OwnAllow"},
        {"longer line whose first 260 characters are allowed", P("cmd.exe"), "carol", m_long260 + "; rm -rf /", 1000, FALSE, 0, FALSE, "/CmdLine"},
        // recursive resume and signers come later; exemptions
        {"the service itself", P("none.exe"), "carol", "", OWN_PID, FALSE, 0, TRUE, "/QVSrv"},
        {"the service even under a Block rule", P("blocked.exe"), "carol", "", OWN_PID, FALSE, 0, TRUE, "/QVSrv", "OwnBlock"},
        {"own program", m_app + "\\QVTray.exe", "carol", "", 1000, FALSE, 0, TRUE, "/QVClient"},
        {"own program, other case", m_app + "\\qvtray.EXE", "carol", "", 1000, FALSE, 0, TRUE, "/QVClient"},
        {"own program under a global Block", m_app + "\\Quillorvane.exe", "mallory", "", 1000, FALSE, 0, TRUE, "/QVClient"},
        {"own program name in a subfolder", m_app + "\\sub\\QVTray.exe", "carol", "", 1000, FALSE, 0, FALSE, "/Notfound"},
        {"core process", m_sys + "\\lsass.exe", "carol", "", 1000, FALSE, 0, TRUE, "/System"},
        {"core process name elsewhere", m_app + "\\LSASS.EXE", "carol", "", 1000, FALSE, 0, FALSE, "/Notfound"},
        {"pid 0", "", "", "", 0, FALSE, 0, TRUE, "/System"},
        {"pid 4", P("none.exe"), "", "", 4, FALSE, 0, TRUE, "/System"},
        {"pid 8", P("blocked.exe"), "carol", "", 8, FALSE, 0, TRUE, "/System", "OwnBlock"},
        // signers
        {"unregistered, trusted signer", m_signed, "carol", "", 1000, FALSE, 0, TRUE, "Trusted Maker"},
    };
    RunRows(rows);

    // Checksums: a changed file, tolerated or not.
    m_sums[P("allowed.exe")] = 201;
    // Both files were registered with other sums, 200 and 400, and are now off by one. Only
    // invalidok.exe was registered with allowInvalid 1, so it alone keeps its Allow rule's
    // verdict.
    m_sums[P("invalidok.exe")] = 401;
    RunRows({
        {"changed checksum", P("allowed.exe"), "carol", "", 1000, FALSE, 0, FALSE, "/Checksum", nullptr, 0},
        {"changed checksum allowed", P("invalidok.exe"), "carol", "", 1000, FALSE, 0, TRUE, "OwnAllow", nullptr, 0},
        {"changed checksum, service exemption", P("allowed.exe"), "carol", "", OWN_PID, FALSE, 0, TRUE, "/QVSrv", nullptr, 0},
    });

    // A registered signed file whose checksum changed is still allowed by its signer;
    // one that a Block rule catches is not.
    ASSERT_EQ(m_rm->AddProcImage((m_signed + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr), 0u);
    // Registered above with 999, so the sum no longer matches and the entry does not tolerate
    // that; only the signer can still allow the file.
    m_sums[m_signed] = 1000;
    RunRows({{"changed checksum, trusted signer", m_signed, "carol", "", 1000, FALSE, 0, TRUE, "Trusted Maker", nullptr, 0}});
    ASSERT_EQ(m_rm->AddRuleToImage("OwnBlock", m_signed.c_str()), 0u);
    m_sums[m_signed] = 0; // registered with the table's checksum 999 at AddProcImage time
    DWORD stored = 0;
    // Reads back the stored 999 although m_sums now says 0. Putting it into m_sums makes the
    // checksum valid again, so the refusal that follows can come only from OwnBlock.
    ASSERT_TRUE(m_rm->FindProcImage(m_signed, &stored));
    m_sums[m_signed] = stored;
    RunRows({{"Block rule beats a trusted signer", m_signed, "carol", "", 1000, FALSE, 0, FALSE, "OwnBlock", "OwnBlock", 1}});
    // With signer and Block rule both gone, the file is registered and unchanged but has nothing
    // that allows it, hence the empty reason.
    m_certs->Remove("Trusted Maker");
    m_rm->RemoveRuleFromImage("OwnBlock", m_signed.c_str());
    RunRows({{"signer no longer trusted", m_signed, "carol", "", 1000, FALSE, 0, FALSE, ""}});
    EXPECT_EQ(m_monitor->calls, 0); // the resume list is empty: no ancestry walk
}

TEST_F(DecisionTest, RecursiveResumeAllowsDescendantsWithoutHoldingRuleLocks)
{
    // The creation time is part of the entry's identity: pid 500 at T1 is the resumed process, pid
    // 500 at T2 is another one.
    CProcess resumed(500, "C:\\p\\setup.exe");
    resumed.SetCreateTime(T1);
    ASSERT_TRUE(m_rm->AddRecursiveResume(resumed, TRUE));
    EXPECT_FALSE(m_rm->AddRecursiveResume(resumed, FALSE)); // one entry per pid
    CProcess plain(501, "C:\\p\\other.exe");
    plain.SetCreateTime(T1);
    ASSERT_TRUE(m_rm->AddRecursiveResume(plain, FALSE));
    // Nearest ancestor first. The parent 550 was never resumed, so this process passes only if the
    // search goes on to the grandparent 500.
    m_monitor->parents[600] = {CProcessId(550, T2, 0), CProcessId(500, T1, 0)};
    m_monitor->parents[601] = {CProcessId(500, T2, 0)}; // pid reused: another process
    m_monitor->parents[602] = {CProcessId(501, T1, 0)};
    m_monitor->parents[603] = {CProcessId(500, T1, 0)};
    RunRows({
        {"grandchild of a recursive resume", P("none.exe"), "carol", "", 600, FALSE, 0, TRUE, "/Admin"},
        {"reused pid is no ancestor", P("none.exe"), "carol", "", 601, FALSE, 0, FALSE, "/Notfound"},
        {"child of a plain resume", P("none.exe"), "carol", "", 602, FALSE, 0, TRUE, "/Admin"},
        {"registered but changed, resumed parent", P("plain.exe"), "carol", "", 603, FALSE, 0, TRUE, "/Admin"},
        {"a Block rule is final for the ancestry", P("blocked.exe"), "carol", "", 603, FALSE, 0, FALSE, "OwnBlock", "OwnBlock"},
    });
    // Five rows but four walks: the one caught by OwnBlock is decided without asking the monitor.
    EXPECT_EQ(m_monitor->calls, 4);
    EXPECT_FALSE(m_monitor->heldRuleLock);

    BOOL recursive = FALSE;
    // The flag is still TRUE, so the refused second adding with FALSE did not overwrite the first
    // entry.
    EXPECT_TRUE(m_rm->MatchRecursiveResume(resumed, &recursive));
    EXPECT_TRUE(recursive);
    EXPECT_TRUE(m_rm->RemoveRecursiveResume(resumed));
    EXPECT_FALSE(m_rm->MatchRecursiveResume(resumed, &recursive));

    // The monitor holds its list lock and calls into the rule manager while another thread
    // asks for a verdict that walks the monitor's lists: no lock-order inversion.
    std::thread verdicts([&] {
        for (int i = 0; i < 200; ++i)
        {
            // Pid 602 descends from 501, whose plain resume is still listed, so these verdicts
            // have a reason to consult the monitor after 500 was removed.
            CProcess child(602, P("none.exe").c_str());
            std::string reason;
            m_rm->CheckProcess(child, reason, nullptr, FALSE);
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        // Held across CheckProcess, giving the order monitor, then rule manager. If the other
        // thread held a rule lock while waiting for this one, both could block forever and the
        // test would hang.
        CCriticalSectionLock lock(m_monitor->m_csCurrent);
        CProcess running(1000, P("allowed.exe").c_str());
        std::string reason;
        m_rm->CheckProcess(running, reason, nullptr, FALSE);
    }
    // Joining first also makes the read of the flag below free of a race with the thread that
    // writes it.
    verdicts.join();
    EXPECT_FALSE(m_monitor->heldRuleLock);
}

// A set-up that names no system folder takes the machine's: its core processes are exempt.
TEST(DecisionSystemFolderTest, WithoutAFolderInTheSetUpTheMachinesSystemFolderHoldsTheCoreProcesses)
{
    // Supplies the temporary machine and the application folder; its own NewManager is not used,
    // because the set-up here must leave the system folder out.
    CRulesFixture fixture;
    CRuleManagerSetup setup;
    setup.applicationFolder = fixture.m_app;
    setup.modulePath = fixture.m_app + "\\QuillorvaneSrv.exe";
    setup.ownPid = CRulesFixture::OWN_PID;
    CRuleManager rm(setup);
    const std::string system = GetSystemFolder();
    // Fatal, because an empty folder would turn the rows into paths such as "\LSASS.EXE" that test
    // nothing useful.
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(rm.GetSystemFolder(), system);
    // The file name is matched without regard to case, but the program must lie directly in the
    // system folder: a subfolder or another folder makes it an ordinary unregistered one.
    struct
    {
        std::string path;
        BOOL allowed;
        const char* reason;
    } const rows[] = {
        {system + "\\LSASS.EXE", TRUE, "/System"},
        {system + "\\csrss.exe", TRUE, "/System"},
        {system + "\\sub\\LSASS.EXE", FALSE, "/Notfound"},
        {"C:\\elsewhere\\LSASS.EXE", FALSE, "/Notfound"},
    };
    for (const auto& row : rows)
    {
        CProcess process(1000, row.path.c_str());
        std::string reason;
        EXPECT_EQ(rm.CheckProcess(process, reason, nullptr, FALSE), row.allowed) << row.path;
        EXPECT_EQ(reason, row.reason) << row.path;
    }
}

TEST_F(DecisionTest, ACommandLineCutToItsStartNeverMatchesAnAllowedOne)
{
    // The command line is the same listed one of 260 characters in each row, so only the cut mark
    // and the skip flag can change the verdict.
    struct
    {
        BOOL cut;
        BOOL skipCmdLine;
        BOOL allowed;
        const char* reason;
    } const rows[] = {
        {FALSE, FALSE, TRUE, "OwnAllow"},
        {TRUE, FALSE, FALSE, "/CmdLine"},
        {TRUE, TRUE, TRUE, "OwnAllow"}, // the re-evaluation that skips the command line
    };
    for (const auto& row : rows)
    {
        CProcess process(1000, P("cmd.exe").c_str());
        process.SetCommandLine(m_long260);
        process.SetCommandLineCut(row.cut);
        // The verdict is asked for the copy, so a mark lost in copying would let the second row
        // pass as a full match.
        CProcess copy(process);
        EXPECT_EQ(copy.IsCommandLineCut(), row.cut) << "copies keep it";
        std::string reason;
        EXPECT_EQ(m_rm->CheckProcess(copy, reason, nullptr, row.skipCmdLine), row.allowed);
        EXPECT_EQ(reason, row.reason);
    }
}

// The signer list's own lines: a file without a valid signature says nothing, a verified
// one whose signer has no usable name says so; a signer without a name cannot be listed.
TEST_F(DecisionTest, SignerLookupsThatFindNoNameAreLoggedOnlyForAVerifiedSignature)
{
    // This subject has no common name, yet the certificate comes from the same trusted root, so
    // the signature verifies and only the name lookup fails.
    const std::string nameless = SignImage("/C=DE/L=Berlin", "nameless");
    const std::string unsigned_ = *LinuxPathToWindows(m_machine.Path("pki/plain.exe"));
    struct
    {
        const char* what;
        std::string path;
        const char* name; // nullptr: none
        int lines;        // of the no-name line
    } const rows[] = {
        {"signed by a named signer", m_signed, "Trusted Maker", 0},
        {"verified, but the signer has no usable name", nameless, nullptr, 1},
        {"not signed", unsigned_, nullptr, 0},
        {"no such file", m_app + "\\missing.exe", nullptr, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Made anew for each row, so the counts cover this lookup alone.
        CLogLines log;
        const auto name = m_certs->GetSignerName(row.path);
        EXPECT_EQ(name.has_value(), row.name != nullptr);
        if (name && row.name)
        {
            EXPECT_EQ(Utf16ToUtf8(*name), row.name);
        }
        // Counts the start of the line and the next check its end. Where 0 is expected, this one
        // rules out any error line from that source, whatever its text.
        EXPECT_EQ(log.Count("\tERROR\tCertMgr.cpp<"), row.lines);
        EXPECT_EQ(log.Count("> : Error [0x80092004]: CertGetNameString() failed."), row.lines);
        // Looked up only after the counts, so lines it may log cannot disturb them. A record is
        // expected exactly where a name was found.
        CCertificate record;
        EXPECT_EQ(m_certs->GetCertFromImage(row.path, record) != FALSE, row.name != nullptr);
    }
    // The name is what stands before the first tab, so the second text has an empty name as well.
    for (const char* empty : {"", "\tonly a second field"})
        EXPECT_FALSE(m_certs->Add(empty)) << empty;
    // Covers the lookups too: neither they nor the refused additions may leave an entry or mark
    // the list as modified.
    EXPECT_EQ(m_certs->GetCount(), 0);
    EXPECT_FALSE(m_certs->IsModified());
}
