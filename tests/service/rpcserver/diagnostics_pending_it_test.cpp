// Diagnostics and the review of pending file replacements over the local channel from a
// client in another process: the dispersion of each hash table, the string check, the
// 540-byte pending record with its cut paths, the selection and the end of the review.
#include "ClientChild.h"
#include "FileText.h"
#include "RpcServerFixture.h"

#include "common/registry/ProductRegistry.h"
#include "platform/files/DriveMap.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace
{
// Runs the server with a rule manager and a process monitor in the test process, while a child
// process calls the diagnostics and pending-file procedures. Checks made in the child come back as
// a report, and an empty report means that they all held. Program checksums come from a map
// instead of from files, so a test decides which paths exist and what their sums are. The server
// gets plain pointers to the manager and the monitor, which stay owned by the fixture.
class StoresTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        fs::create_directories(m_machine.Path("app/Config"));
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        CRuleManagerSetup setup;
        setup.applicationFolder = m_app;
        setup.systemFolder = "C:\\Windows\\system32";
        m_rules = std::make_unique<CRuleManager>(setup);
        // Paths are looked up exactly as spelled, case included. An unknown path gives 110 and
        // leaves the caller's sum unwritten.
        m_rules->SetChecksumFunction(
            [this](const char* path, DWORD* sum) -> DWORD
            {
                const auto it = m_sums.find(path);
                if (it == m_sums.end())
                    return 110;
                *sum = it->second;
                return 0;
            });
        CProcessMonitorSetup monitorSetup;
        monitorSetup.applicationFolder = m_app;
        monitorSetup.modulePath = m_app + "\\QuillorvaneSrv.exe";
        monitorSetup.applyRulesAtStart = FALSE;
        // The monitor is built but never started here; the tests need it only as an object the
        // server can refer to.
        m_monitor = std::make_unique<CProcessMonitor>(*m_rules, m_stop, monitorSetup);
        StartServer();
        Server().SetRuleManager(m_rules.get());
        Server().SetProcessMonitor(m_monitor.get());
    }
    // The base teardown comes first because the server holds pointers to both objects; the monitor
    // goes before the rules it was given by reference.
    void TearDown() override
    {
        CRpcServerFixture::TearDown();
        m_monitor.reset();
        m_rules.reset();
    }

    // The sum is entered before the image is added, so that a lookup made while adding finds it
    // instead of failing with 110.
    void Register(const std::string& path, DWORD sum)
    {
        m_sums[path] = sum;
        ASSERT_EQ(0u, m_rules->AddProcImage((path + "\t0\t1\t0\t0\t0:0\t\v").c_str(), nullptr));
    }

    std::string m_app;
    std::map<std::string, DWORD> m_sums;
    std::unique_ptr<CRuleManager> m_rules;
    CEvent m_stop{TRUE, FALSE};
    std::unique_ptr<CProcessMonitor> m_monitor;
};

TEST_F(StoresTest, HashDispersionOfEachTableAndOnlyWhileNoOtherEnumCame)
{
    for (const char* p : {"C:\\p\\a.exe", "C:\\p\\b.exe", "C:\\q\\c.exe"})
        Register(p, 7);
    ASSERT_EQ(0u, m_rules->AddRule("Office\t0\t0\t0\tallowed\t\t\t0\t0"));
    fs::create_directories(m_machine.Path("d/x"));
    ASSERT_TRUE(
        SetMachineSetting("Drive.D", m_machine.Path("d") + ";\\Device\\HarddiskVolume2;fixed"));
    const struct
    {
        LONG id;
        LONG buckets; // 0: not a hash table, or no such id
        // A row such as {30, 512, 3} reads: table 30 has 512 buckets, which together hold the
        // three programs registered above. The single rule is the one item of table 60.
        LONG items;
    } tables[] = {{20, 32, 0}, {30, 512, 3}, {40, 64, 0}, {41, 0, 0}, {42, 0, 0},
                  {60, 32, 1}, {10, 0, 0},   {50, 0, 0},  {0, 0, 0},  {61, 0, 0}};
    EXPECT_EQ("",
              RunClientChild(
                  "admin", "secret",
                  [&](CClientChecks& c)
                  {
                      for (const auto& t : tables)
                      {
                          const std::string what = "table " + std::to_string(t.id);
                          LONG handle = 0;
                          // The result is the number of buckets, so 0 is the refusal of an id.
                          c.Eq(t.buckets, RPC_DiagEnumHashDisp(t.id, &handle), what);
                          if (t.buckets == 0)
                              continue;
                          LONG items = 0, length = -1;
                          for (LONG i = 0; i < t.buckets; ++i)
                          {
                              c.Eq(0, RPC_DiagGetHashDisp(handle, i, &length), what + " bucket");
                              // How the hash spreads the items is left open; only the sum of the
                              // chain lengths is fixed, for table 30 512 lengths that add up to 3.
                              items += length;
                          }
                          c.Eq(t.items, items, what + " items");
                          // Valid indexes end at the bucket count minus one, so the count itself
                          // gives 87, while a handle that was not issued gives 6.
                          c.Eq(87, RPC_DiagGetHashDisp(handle, t.buckets, &length), what + " past");
                          c.Eq(6, RPC_DiagGetHashDisp(handle + 1, 0, &length), what + " handle");
                      }
                      // A refused id changes nothing: the last table is still served.
                      LONG handle = 0, refused = 0, length = -1;
                      c.Eq(512, RPC_DiagEnumHashDisp(30, &handle), "program files");
                      c.Eq(0, RPC_DiagEnumHashDisp(50, &refused), "logged");
                      c.Eq(0, RPC_DiagGetHashDisp(handle, 0, &length), "still served");
                      // Any other Enum replaces it.
                      LONG folders = 0;
                      // D: is mapped to a folder holding just x, hence the count of 1.
                      c.Eq(1, RPC_EnumSubFolders("D:\\", &folders), "sub-folders");
                      c.Eq(6, RPC_DiagGetHashDisp(handle, 0, &length), "replaced");
                      char name[260];
                      c.Eq(6, RPC_GetSubFolder(handle, 0, name), "numbers are no folders");
                  }));
    EXPECT_EQ(1, m_log.Count("RPC_DiagEnumHashDisp: Invalid hash table id: 10."));
    // Id 50 is asked for twice, once in the table loop and once while table 30 was being served;
    // id 10 only in the loop.
    EXPECT_EQ(2, m_log.Count("RPC_DiagEnumHashDisp: Invalid hash table id: 50."));
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c)
                                 {
                                     LONG handle = 0;
                                     // The refusal does not come back as the procedure's result,
                                     // so CodeOf is used to obtain the status.
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([&] { RPC_DiagEnumHashDisp(30, &handle); }),
                                          "diagnostics are the administrator's");
                                 }));
}

TEST_F(StoresTest, DebugStringLengthTellsWhetherTheTextCameThrough)
{
    EXPECT_EQ("", RunClientChild("admin", "secret",
                                 [](CClientChecks& c)
                                 {
                                     // Despite the name no length is returned: 0 means that a text
                                     // arrived, even an empty one, and 1 that the pointer was
                                     // null.
                                     c.Eq(0, RPC_DebugStringLength("four"), "a text");
                                     c.Eq(0, RPC_DebugStringLength(""), "an empty text");
                                     c.Eq(1, RPC_DebugStringLength(nullptr), "none");
                                 }));
}

TEST_F(StoresTest, PendingFilesTravelAs540ByteRecordsWithCutPaths)
{
    const std::string a = "C:\\p\\a.exe";
    // 5 characters of folder, 291 of name and 4 of extension make 300, more than the 260 that a
    // record can carry.
    const std::string longTarget = "C:\\p\\" + std::string(291, 'l') + ".exe";
    ASSERT_EQ(300u, longTarget.size());
    Register(a, 0x11);
    Register(longTarget, 0x22);
    // The replacement files get sums but are not registered as programs.
    m_sums["C:\\t\\a.new"] = 0xA1;
    m_sums["C:\\t\\b.new"] = 0xFEEDFACE;
    std::string value;
    // The entries go in pairs, the new file first and then its target, whose leading exclamation
    // mark stands before the path prefix. Each string keeps its own terminator, and one more null
    // ends the list.
    for (const std::string& s : {std::string("\\??\\C:\\t\\a.new"), "!\\??\\" + a,
                                 std::string("\\??\\C:\\t\\b.new"), "!\\??\\" + longTarget})
        value += s + '\0';
    value += '\0';
    CRegKey session;
    ASSERT_EQ(ERROR_SUCCESS, session.Create(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueEx(session, "PendingFileRenameOperations", REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(value.data()),
                                           static_cast<DWORD>(value.size())));

    EXPECT_EQ("", RunClientChild(
                      "admin", "secret",
                      [&](CClientChecks& c)
                      {
                          const RPC_BINDING_HANDLE binding = ProtectionService_GetImplicitBinding();
                          c.Eq(1, RPC_IsPendingReviewNeeded(binding, 0), "review needed");
                          c.Eq(2, RPC_EnumPendingFiles(0), "pending files");
                          QV_PENDING_FILE_RECORD r;
                          // A non-zero fill makes the padding check meaningful: the zeros must
                          // come from the call and not from fresh memory.
                          std::memset(&r, 0x77, sizeof r);
                          c.Eq(0, RPC_GetPendingFile(0, r), "first");
                          c.Eq(a, std::string(r.szTarget), "target");
                          c.Eq(std::string("C:\\t\\a.new"), std::string(r.szReplacement),
                               "new file");
                          c.Eq(0, r.padding[0] | r.padding[1], "padding");
                          c.Eq(0x11u, r.dwTargetChecksum, "target checksum");
                          c.Eq(0xA1u, r.dwNewChecksum, "new checksum");
                          c.Eq(1u, r.bRegistered, "registered");
                          c.Eq(0u, r.bSelected, "not selected");
                          // 234 reports the cut, yet the record is filled in: 260 of the 300
                          // characters arrive, and the fields behind the text are intact.
                          c.Eq(234, RPC_GetPendingFile(1, r), "a cut target");
                          c.Eq(longTarget.substr(0, 260), std::string(r.szTarget), "its first 260");
                          c.Eq(0xFEEDFACEu, r.dwNewChecksum, "checksum past the cut");
                          // With two files the valid indexes are 0 and 1, so 2 and -1 are the
                          // nearest ones outside.
                          for (const LONG outside : {2, -1})
                              c.Eq(259, RPC_GetPendingFile(outside, r), "outside");
                          c.Eq(0, RPC_UpdatePendingSel(c.ctx, 1, 1), "select");
                          c.Eq(259, RPC_UpdatePendingSel(c.ctx, 2, 1), "select outside");
                          // The record is a copy, so it has to be fetched again to show the new
                          // selection.
                          RPC_GetPendingFile(1, r);
                          c.Eq(1u, r.bSelected, "selected");
                          c.Eq(0, RPC_SetPendingReviewDone(c.ctx), "review done");
                          c.Eq(0, RPC_IsPendingReviewNeeded(binding, 0), "no review now");
                      }));
    // Checked on the service's side once the child has finished: the review left a file in the
    // configuration folder and its state in the registry.
    EXPECT_FALSE(ReadFileText(m_machine.Path("app/Config/FileReplace.xml")).empty());
    EXPECT_EQ(1u, GetProductDword("ConfCheckStat", 0));
    // The review rewrites the review state and the list: not for a reader.
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c)
                                 {
                                     const RPC_BINDING_HANDLE binding =
                                         ProtectionService_GetImplicitBinding();
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([&] { RPC_IsPendingReviewNeeded(binding, 0); }),
                                          "review needed");
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([] { RPC_EnumPendingFiles(0); }), "enumerate");
                                     QV_PENDING_FILE_RECORD r;
                                     // A reader may not enumerate, but can still read the list
                                     // that the administrator's enumeration left behind.
                                     c.Eq(0, RPC_GetPendingFile(0, r), "read the list");
                                     // Procedures that take the context return the refusal as
                                     // their result, so no CodeOf is needed here.
                                     c.Eq(5, RPC_UpdatePendingSel(c.ctx, 0, 1), "select");
                                     c.Eq(5, RPC_SetPendingReviewDone(c.ctx), "finish");
                                 }));
}
} // namespace
