// Settings, users and trusted signers over the local channel from a client in another
// process: the e-mail values at their limits, the login option, the script patterns at
// the 4096-byte array, users whose passwords never leave the service, and the signers.
#include "ClientChild.h"
#include "FileText.h"
#include "PeVersionImage.h"
#include "RpcServerFixture.h"

#include "common/model/QVUser.h"
#include "platform/files/DriveMap.h"
#include "service/certs/CertMgr.h"
#include "service/rules/RuleManager.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
// One change through a procedure of a context and a text, and its result.
struct CEdit
{
    const char* what;
    // The add, update and remove procedures share this signature, which lets one table drive them
    // all.
    LONG (*proc)(const CLIENT_CONTEXT_HANDLE&, const char*);
    // A std::string can hold the long generated texts but not a null pointer, so calls with null
    // are made outside the tables.
    std::string text;
    LONG result;
};

// Rows run from top to bottom against the same server, so a row may depend on what an earlier one
// changed: a second add of a name is refused only because the first succeeded.
template <size_t N> void RunEdits(CClientChecks& c, const CEdit (&edits)[N])
{
    for (const CEdit& e : edits)
        c.Eq(e.result, e.proc(c.ctx, e.text.c_str()), e.what);
}

// The server gets its signer and rule managers as raw pointers. This fixture owns both and has to
// keep them alive for as long as the server may use them.
class SettingsProceduresTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        fs::create_directories(m_machine.Path("app/Config"));
        // The dereference relies on the test machine's root lying on a mapped drive; without one
        // there would be no Windows path to take.
        m_app = *LinuxPathToWindows(m_machine.Path("app"));
        m_certs = std::make_unique<CCertMgr>(m_app);
        CRuleManagerSetup setup;
        setup.applicationFolder = m_app;
        m_rules = std::make_unique<CRuleManager>(setup);
        StartServer();
        Server().SetCertMgr(m_certs.get());
        Server().SetRuleManager(m_rules.get());
    }
    // The base class goes first, while both managers still exist. Resetting them earlier would
    // leave the server holding dangling pointers.
    void TearDown() override
    {
        CRpcServerFixture::TearDown();
        m_rules.reset();
        m_certs.reset();
    }

    std::string m_app;
    std::unique_ptr<CCertMgr> m_certs;
    std::unique_ptr<CRuleManager> m_rules;
};

TEST_F(SettingsProceduresTest, EmailTextsAreWrittenUpToTheirLimitsAndNeverBreakAHeader)
{
    using Set = LONG (*)(const CLIENT_CONTEXT_HANDLE&, const char*);
    using Get = void (*)(char(&)[260]);
    // One row for each text value, so that all four go through the same steps. The limit counts
    // characters without the terminator.
    const struct
    {
        const char* name;
        Set set;
        Get get;
        size_t limit;
    } values[] = {
        {"RPC_SetEmailNotifyFrom", RPC_SetEmailNotifyFrom, RPC_GetEmailNotifyFrom, 128},
        {"RPC_SetEmailNotifySmtpSrv", RPC_SetEmailNotifySmtpSrv, RPC_GetEmailNotifySmtpSrv, 128},
        {"RPC_SetEmailNotifySubject", RPC_SetEmailNotifySubject, RPC_GetEmailNotifySubject, 128},
        {"RPC_SetEmailNotifySendList", RPC_SetEmailNotifySendList, RPC_GetEmailNotifySendList,
         260}};
    EXPECT_EQ("",
              RunClientChild("admin", "secret",
                             [&](CClientChecks& c)
                             {
                                 for (const auto& v : values)
                                 {
                                     const std::string what = v.name;
                                     const std::string longest(v.limit, 'm');
                                     // The preset text exposes a Get that writes nothing. For the
                                     // send list at its limit of 260 the expected result is empty,
                                     // so the array must really be cleared.
                                     char text[260] = "untouched";
                                     // These setters return 1 on success, where most others in
                                     // this file return 0.
                                     c.Eq(1, v.set(c.ctx, longest.c_str()), what + " at the limit");
                                     v.get(text);
                                     // A value of 260 characters does not fit the array: empty.
                                     c.Eq(v.limit < 260 ? longest : std::string(),
                                          std::string(text), what + " read back");
                                     // This short value is the one that the three refused writes
                                     // below must leave in place.
                                     c.Eq(1, v.set(c.ctx, "mail.example.org"), what + " short");
                                     // One character more than the limit: 129 for the first three
                                     // values, 261 for the send list.
                                     c.Eq(87, v.set(c.ctx, std::string(v.limit + 1, 'm').c_str()),
                                          what + " one over");
                                     c.Eq(87, v.set(c.ctx, nullptr), what + " none");
                                     // Written into a mail as it stands, this text would end its
                                     // header line and begin a Bcc line of its own, so the whole
                                     // value is refused and not just cut at the break.
                                     c.Eq(87, v.set(c.ctx, "a\r\nBcc: victim@example.org"),
                                          what + " line break");
                                     v.get(text);
                                     c.Eq(std::string("mail.example.org"), std::string(text),
                                          what + " kept");
                                 }
                                 // The start value -1 differs from the flags set, so a read that
                                 // leaves the variable alone is noticed.
                                 LONG flags = -1;
                                 c.Eq(1, RPC_SetEmailNotifyFlags(c.ctx, 0x15), "flags set");
                                 RPC_GetEmailNotifyFlags(&flags);
                                 c.Eq(0x15, flags, "flags read");
                             }));
    // Each setter refused three values with 87, yet only two of those refusals are logged as too
    // long.
    for (const auto& v : values)
        EXPECT_EQ(2, m_log.Count(std::string(v.name) + ": Value too long!")) << v.name;
    // The reader reads and changes nothing.
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c)
                                 {
                                     char text[260] = "";
                                     RPC_GetEmailNotifySmtpSrv(text);
                                     // The value was set by the administrator's client, which has
                                     // ended by now, so the setting lives in the service and not
                                     // with a connection.
                                     c.Eq(std::string("mail.example.org"), std::string(text),
                                          "read");
                                     // The setters take the caller's context and return 5 (access
                                     // denied) as an ordinary result, so no CodeOf is needed here.
                                     c.Eq(5, RPC_SetEmailNotifySmtpSrv(c.ctx, "x"), "write");
                                     c.Eq(5, RPC_SetEmailNotifyFlags(c.ctx, 0), "flags");
                                 }));
    EXPECT_EQ(1, m_log.Count("RPC_SetEmailNotifySmtpSrv: Access denied. user='reader'"));
}

TEST_F(SettingsProceduresTest, LoginOptionDecidesTheNextAnonymousLogin)
{
    EXPECT_EQ("", RunClientChild("admin", "secret",
                                 [](CClientChecks& c)
                                 {
                                     // Starts at a value that is neither on nor off, so the 1 read
                                     // next must come from the service.
                                     LONG allow = -1;
                                     c.Eq(0, RPC_GetLoginOptions(&allow), "get");
                                     c.Eq(1, allow, "default");
                                     // Stays in force after this client has ended, which is what
                                     // the anonymous client below depends on.
                                     c.Eq(0, RPC_SetLoginOptions(c.ctx, 0), "set");
                                     c.Eq(0, RPC_GetLoginOptions(&allow), "get again");
                                     c.Eq(0, allow, "changed");
                                 }));
    // Empty name and password make this the anonymous client, and it connects after the option was
    // set to 0.
    EXPECT_EQ("", RunClientChild("", "",
                                 [](CClientChecks& c)
                                 {
                                     // Level 1 reads nothing.
                                     LONG allow = -1;
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([&] { RPC_GetLoginOptions(&allow); }), "none");
                                 }));
    // Without the product key nothing can be written, and the caller learns so.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKey(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
    // Only a result other than 0 is required, not a particular error code.
    EXPECT_EQ("", RunClientChild("admin", "secret",
                                 [](CClientChecks& c)
                                 { c.True(RPC_SetLoginOptions(c.ctx, 1) != 0, "write fails"); }));
}

TEST_F(SettingsProceduresTest, ScriptPatternsTravelJoinedByVerticalTabsInto4096Bytes)
{
    // Entries "OPT=0<TAB>PAT=<p><TAB>" of 11 + length bytes, joined by one VT each.
    const auto patterns = [](size_t count, size_t lastLength)
    {
        // All entries but the last have 200 pattern characters. With 20 entries that is 19 * 211 =
        // 4009 bytes, plus 19 separators = 4028, plus 11 + 56 for the last entry = 4095.
        std::vector<std::string> entries;
        // The option alternates between 0 and 1 and the letter moves on with each entry, so a lost
        // or swapped entry changes the text.
        for (size_t i = 0; i < count; ++i)
            entries.push_back("OPT=" + std::to_string(i % 2) + "\tPAT=" +
                              std::string(i + 1 == count ? lastLength : 200, 'a' + i % 26) + "\t");
        return entries;
    };
    const auto joined = [](const std::vector<std::string>& entries)
    {
        std::string text;
        // The separator goes before every entry except the first. The test for an empty text works
        // because no entry is itself empty.
        for (const auto& e : entries)
            text += (text.empty() ? "" : "\v") + e;
        return text;
    };
    // The array holds 4095 characters and a terminator. One byte more still gets stored, but
    // reading it gives 111 (buffer overflow) and a cut text.
    const struct
    {
        size_t lastLength;
        size_t joinedLength;
        LONG result;
    } cases[] = {{56, 4095, 0}, {57, 4096, 111}, {58, 4097, 111}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.joinedLength);
        const std::string text = joined(patterns(20, k.lastLength));
        // Guards the arithmetic of the table: if the entry format changes, the test stops here and
        // not at a misleading result below.
        ASSERT_EQ(k.joinedLength, text.size());
        EXPECT_EQ("", RunClientChild("admin", "secret",
                                     [&](CClientChecks& c)
                                     {
                                         // Blanks and empty items around the separators are
                                         // dropped.
                                         c.Eq(0,
                                              RPC_SetScriptPatterns(
                                                  c.ctx, 1, (" \v" + text + "\v\v").c_str()),
                                              "set");
                                         LONG use = -1;
                                         char out[4096];
                                         c.Eq(k.result, RPC_GetScriptPatterns(&use, out), "get");
                                         c.Eq(1, use, "use");
                                         // For 4095 bytes this is the whole text. At 4096 the
                                         // final tab is lost, at 4097 the last pattern letter as
                                         // well.
                                         c.Eq(text.substr(0, 4095), std::string(out), "text");
                                     }));
    }
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c)
                                 {
                                     LONG use = -1;
                                     char out[4096];
                                     // The 4097-byte list of the last case is still stored, so the
                                     // reader gets the same overflow code as the administrator:
                                     // reading is allowed, the write below is not.
                                     c.Eq(111, RPC_GetScriptPatterns(&use, out), "read");
                                     c.Eq(5, RPC_SetScriptPatterns(c.ctx, 0, ""), "write");
                                 }));
}

TEST_F(SettingsProceduresTest, UsersNeverCarryAPasswordAndAnEditWithoutOneKeepsIt)
{
    EXPECT_EQ("",
              RunClientChild(
                  "admin", "secret",
                  [](CClientChecks& c)
                  {
                      c.Eq(3, RPC_GetUserCount(), "count");
                      char text[1024];
                      // The fields are name, password, level and description, parted by tabs. The
                      // two tabs after the name enclose the password field, which is empty in
                      // everything the service sends out.
                      const char* expected[] = {"admin\t\t3\tfirst administrator",
                                                "admin2\t\t3\tsecond administrator",
                                                "reader\t\t2\treads only"};
                      for (LONG i = 0; i < 3; ++i)
                      {
                          c.Eq(0, RPC_GetUser(i, text), "get");
                          c.Eq(std::string(expected[i]), std::string(text), "user text");
                      }
                      // An index outside the list is no error: the result is 0 and the record has
                      // no name, so a caller must look at the name to notice it.
                      c.Eq(0, RPC_GetUser(3, text), "outside");
                      c.Eq(std::string("\t\t0\t"), std::string(text), "an empty record");

                      // The order matters. The second add of "new" is refused because the first
                      // one worked, and the second removal because the first took the user away.
                      // The text that is too long has 10 + 1020 = 1030 characters, more than the
                      // 1024-byte array a user is read into.
                      const CEdit edits[] = {
                          {"new user", RPC_AddUser, "new\tnewpw\t2\tadded", 0},
                          {"same name", RPC_AddUser, "new\tother\t3\tagain", 87},
                          {"no password", RPC_AddUser, "nopw\t\t3\tno password", 87},
                          {"record break", RPC_AddUser, "bad\tpw\t2\tline\nbreak", 87},
                          {"too long", RPC_AddUser, "long\tpw\t2\t" + std::string(1020, 'd'), 87},
                          {"description only", RPC_UpdateUser, "admin2\t\t2\tnow a reader", 0},
                          {"new password", RPC_UpdateUser, "reader\tfresh\t2\treads only", 0},
                          {"no such user", RPC_UpdateUser, "ghost\tpw\t2\t", 87},
                          {"no such user, no password", RPC_UpdateUser, "ghost\t\t2\t", 87},
                          {"remove", RPC_RemoveUser, "new", 0},
                          {"remove again", RPC_RemoveUser, "new", 87},
                          {"name too long", RPC_RemoveUser, std::string(32, 'n'), 87},
                      };
                      RunEdits(c, edits);
                      c.Eq(87, RPC_AddUser(c.ctx, nullptr), "none");
                      // One user was added and removed again and the refused edits added none, so
                      // the count is back at 3.
                      c.Eq(3, RPC_GetUserCount(), "count after");
                      // The edited user is still at index 1: an update changes the record in its
                      // place.
                      c.Eq(0, RPC_GetUser(1, text), "edited");
                      c.Eq(std::string("admin2\t\t2\tnow a reader"), std::string(text),
                           "edited text");
                  }));
    // The edit without a password kept the old one; the one with a password replaced it.
    EXPECT_EQ(2, m_users->Login("admin2", "other"));
    // Login gives the user's level, or 0 when it is refused. The old password must stop working
    // once a new one is set.
    EXPECT_EQ(0, m_users->Login("reader", "rpw"));
    EXPECT_EQ(2, m_users->Login("reader", "fresh"));
    // The refused add must not have left a user behind who could log in with an empty password.
    EXPECT_EQ(0, m_users->Login("nopw", ""));
    // Five adds were refused in all, but just two of them count as too long.
    EXPECT_EQ(2, m_log.Count("RPC_AddUser: User info too long!"));
    EXPECT_EQ(1, m_log.Count("RPC_RemoveUser: User name too long!"));
    // Logs in with the password set a moment ago, so the change holds for new connections too.
    EXPECT_EQ("", RunClientChild("reader", "fresh",
                                 [](CClientChecks& c)
                                 {
                                     char text[1024];
                                     c.Eq(0, RPC_GetUser(0, text), "read");
                                     c.Eq(5, RPC_AddUser(c.ctx, "x\ty\t3\t"), "add");
                                     // The text names the caller's own account with level 3 in
                                     // place of 2. Changing users needs the administrator's level
                                     // even for one's own record.
                                     c.Eq(5, RPC_UpdateUser(c.ctx, "reader\t\t3\t"),
                                          "raise itself");
                                     c.Eq(5, RPC_RemoveUser(c.ctx, "admin"), "remove");
                                 }));
}

TEST_F(SettingsProceduresTest, SignersAreListedAddedRemovedAndCutAt1023)
{
    // Builds a program image without a signature, so that the certificate lookup has a readable
    // file in which it finds no signer.
    const auto pe = MakePeWithVersion({});
    WriteFileText(m_machine.Path("app/unsigned.exe"), std::string(pe.begin(), pe.end()));
    // The same file as the one just written, by the Windows path a client would send.
    const std::string unsignedPath = m_app + "\\unsigned.exe";
    EXPECT_EQ("", RunClientChild(
                      "admin", "secret",
                      [&](CClientChecks& c)
                      {
                          // The longest name that can be added, at 1024 characters. It is one more
                          // than a client's 1024-byte array can hold beside the terminator, so it
                          // can be stored but not read back whole.
                          const std::string longName(1024, 'L');
                          // Adding a name twice is refused because of the first row, so the rows
                          // must keep their order. Two adds succeed, which gives the count of 2
                          // below.
                          const CEdit edits[] = {
                              {"add", RPC_AddCertificate, "Example Signing Ltd", 0},
                              {"add again", RPC_AddCertificate, "Example Signing Ltd", 87},
                              {"longest", RPC_AddCertificate, longName, 0},
                              {"too long", RPC_AddCertificate, longName + "L", 87},
                              {"remove unknown", RPC_RemoveCert, "Nobody Ltd", 87},
                              {"name too long", RPC_RemoveCert, std::string(256, 'n'), 87},
                          };
                          RunEdits(c, edits);
                          c.Eq(2, RPC_GetCertCount(), "count");
                          char text[1024] = "";
                          c.Eq(0, RPC_GetCert(0, text), "first");
                          c.Eq(std::string("Example Signing Ltd"), std::string(text), "first text");
                          // 234 (more data) tells the client that the text is incomplete. It still
                          // gets the first 1023 characters, terminated.
                          c.Eq(234, RPC_GetCert(1, text), "cut");
                          c.Eq(std::string(1023, 'L'), std::string(text), "cut text");
                          // Puts old content into the array, so that the empty text expected after
                          // the next call proves that it was cleared.
                          std::strcpy(text, "stale");
                          c.Eq(0, RPC_GetCert(2, text), "outside");
                          c.Eq(std::string(), std::string(text), "outside text");
                          c.Eq(0, RPC_RemoveCert(c.ctx, "Example Signing Ltd"), "remove");
                          // The signer with the long name is what remains, and the reader's client
                          // below counts it again.
                          c.Eq(1, RPC_GetCertCount(), "count after");
                          // A file without a signature, and a path too long.
                          c.Eq(87, RPC_GetCertFromImage(unsignedPath.c_str(), text), "unsigned");
                          // "C:\" and 258 letters make 261 characters, one above 260. The code is
                          // the same 87 as for the unsigned file; the log line checked below tells
                          // the two apart.
                          c.Eq(87,
                               RPC_GetCertFromImage(("C:\\" + std::string(258, 'p')).c_str(), text),
                               "path too long");
                      }));
    // Just one read was cut, so the warning appears once; storing the long name does not write it.
    EXPECT_EQ(1, m_log.Count("WARNING: CERT OBJECT EXCEEDED MAX CHARACTERS OF 1024 -> TRUNCATED"));
    EXPECT_EQ(1, m_log.Count("RPC_GetCertFromImage: Image path too long!"));
    // Reading any file as root is the administrator's: a reader may list, not probe.
    EXPECT_EQ("", RunClientChild(
                      "reader", "rpw",
                      [&](CClientChecks& c)
                      {
                          char text[1024];
                          c.Eq(1, RPC_GetCertCount(), "count");
                          // The refusal is raised as a status, although this procedure returns
                          // error codes in other cases. The add below returns its 5 as a plain
                          // result.
                          c.Eq(static_cast<RPC_STATUS>(5),
                               CodeOf([&] { RPC_GetCertFromImage(unsignedPath.c_str(), text); }),
                               "probe");
                          c.Eq(5, RPC_AddCertificate(c.ctx, "Mine"), "add");
                      }));
}
} // namespace
