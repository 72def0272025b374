// The update check and the default programs: the update address for a version and a
// system, the browser and mail commands from the classes registry, from
// "SOFTWARE\Clients\Mail" and from the desktop, and what Check for Updates starts, shows and
// records.
#include "common/registry/ProductValues.h"
#include "console/shell/DefaultPrograms.h"
#include "console/shell/InstalledProduct.h"
#include "console/shell/UpdateCheck.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/shell/ShellLaunch.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"
#include "tests/console/ConsoleTestInstall.h"
#include "tests/console/StoredSettings.h"

#include "collections/LogLines.h"

#include <sys/stat.h>

namespace
{
using Argv = std::vector<std::string>;

// The address up to the query. The expected strings add the query themselves, so the order of the
// keys is checked too.
constexpr const char* PAGE = "https://www.mervantel.example/cgi-bins/get_qvane_update.asp";

TEST(UpdateUrl, CarriesTheSystemAndTheInstalledVersionsWithEveryValueEncoded)
{
    // The three numbers of the system are major, minor and build: {6, 1, 7601} reads "WinNT 6.1
    // (7601)" before encoding turns blanks into %20 and the brackets into %28 and %29. A query
    // left at its defaults gives 1.1 for all three versions. In the last case the & and = inside a
    // value must come out as %26 and %3D, or the value would end early and start a second
    // MaxVersion.
    const struct
    {
        const char* name;
        CSystemVersion system;
        CUpdateQuery query;
        std::string url;
    } cases[] = {
        {"an installed product",
         {6, 1, 7601},
         {"1.1.15", "1", "1"},
         std::string(PAGE) + "?CGIURL=&OSVersion=WinNT%206.1%20%287601%29&Version=1.1.15"
                             "&MaxVersion=1&MinVersion=1"},
        {"nothing read from the installation",
         {6, 12, 0},
         {},
         std::string(PAGE) + "?CGIURL=&OSVersion=WinNT%206.12%20%280%29&Version=1.1"
                             "&MaxVersion=1.1&MinVersion=1.1"},
        {"values that would add keys of their own",
         {5, 0, 2195},
         {"1.1&MaxVersion=9", "1 #2", "x=y?z/%"},
         std::string(PAGE) + "?CGIURL=&OSVersion=WinNT%205.0%20%282195%29"
                             "&Version=1.1%26MaxVersion%3D9&MaxVersion=1%20%232"
                             "&MinVersion=x%3Dy%3Fz%2F%25"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeUpdateUrl(c.system, c.query), c.url);
    }
}

TEST(UpdateUrl, PercentEncodingKeepsOnlyUnreservedCharacters)
{
    // Encoding works byte by byte with upper-case hex digits, so a character of two UTF-8 bytes
    // becomes two escapes. A blank becomes %20, not a plus sign.
    const struct
    {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" \"&'+/:;=?@[]", "%20%22%26%27%2B%2F%3A%3B%3D%3F%40%5B%5D"},
        {"\xC3\xA4\x7F\x01", "%C3%A4%7F%01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncode(c.text), c.encoded) << c.text;
}

class DefaultProgramsTest : public ::testing::Test
{
  protected:
    std::string DesktopHandler(const std::string& name)
    {
        // The :: is needed: inside the class the plain name finds this one-argument member, which
        // hides the free function.
        return ::DesktopHandler(m_machine, name);
    }
    // Tests give a path under /nowhere for the handler that must not be used, so taking the wrong
    // one shows in the result.
    static void SetDesktop(const std::string& opener, const std::string& mailer)
    {
        SetDesktopHandlers(opener, mailer);
    }

    CTempMachine m_machine;
    CLogLines m_log;
};

TEST_F(DefaultProgramsTest, TheBrowserCommandIsTheHtmClassCommandCutBeforeItsDocument)
{
    // The cut is made at the first quoted \"%1\" and, only if there is none, at a bare %1. That is
    // why the fourth command keeps its bare %1 although it comes first. The blank before the cut
    // stays, and a command without a place for the document is kept whole.
    const struct
    {
        const char* registered;
        const char* command;
    } cases[] = {
        {"\"C:\\Browser\\browser.exe\" -osint -url \"%1\"",
         "\"C:\\Browser\\browser.exe\" -osint -url "},
        {"C:\\Browser\\browser.exe %1", "C:\\Browser\\browser.exe "},
        {"C:\\Browser\\browser.exe -new \"%1\" %1", "C:\\Browser\\browser.exe -new "},
        {"C:\\Browser\\browser.exe %1 \"%1\"", "C:\\Browser\\browser.exe %1 "},
        {"C:\\Browser\\browser.exe -nohome", "C:\\Browser\\browser.exe -nohome"},
        {"/usr/bin/browser --url=%1", "/usr/bin/browser --url="},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.registered);
        RegisterBrowser(c.registered);
        // Filled beforehand, so that a call which leaves the string alone cannot pass.
        std::string command = "old";
        EXPECT_TRUE(GetDefaultBrowserCommand(command));
        EXPECT_EQ(command, c.command);
    }
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(DefaultProgramsTest, WithoutAnAssociationTheDesktopOpenerServesAndTheMissIsLogged)
{
    // The blank in the name shows why the opener comes back in quotes: the browser command is one
    // string, which would otherwise split at the blank.
    const std::string opener = DesktopHandler("open er");
    SetDesktop(opener, "/nowhere/mail");
    // Each case breaks the lookup one step later: the extension's key, the class it names, the
    // class's command key, the command itself. Code 2 is ERROR_FILE_NOT_FOUND and 234 is
    // ERROR_MORE_DATA. The last command has 3 + 300 + 9 = 312 characters, over the limit of 260.
    const struct
    {
        const char* name;
        std::function<void()> registry;
        const char* logged;
    } cases[] = {
        {"no .htm key", [] {}, "Failed to open \".htm\" registry key. ret=2"},
        {"no class named",
         []
         {
             CRegKey key;
             ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, ".htm"), ERROR_SUCCESS);
         },
         "Failed to open \".htm\" default value. ret=2"},
        {"no command key", [] { SetKeyDefault(HKEY_CLASSES_ROOT, ".htm", "QvNoClass"); },
         "Failed to open \"QvNoClass\\shell\\open\\command\" registry key. ret=2"},
        {"a command longer than 260 characters",
         [] { RegisterBrowser("C:\\" + std::string(300, 'b') + ".exe \"%1\""); },
         "Failed to open \"QvTestHtml\\shell\\open\\command\" default value. ret=234"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempMachine machine; // a registry of its own
        SetDesktop(opener, "/nowhere/mail");
        // A new log for each case, so the counts below start from zero.
        CLogLines log;
        c.registry();
        std::string command;
        EXPECT_TRUE(GetDefaultBrowserCommand(command));
        EXPECT_EQ(command, "\"" + opener + "\"");
        EXPECT_EQ(log.Count(c.logged), 1) << c.logged;
        // Together with the count above, this shows that the expected line is the only error: the
        // lookup stops at its first failure.
        EXPECT_EQ(log.Count("ERROR"), 1);
    }
}

TEST_F(DefaultProgramsTest, WithNeitherAnAssociationNorADesktopOpenerThereIsNoBrowser)
{
    SetDesktop(m_machine.Path("missing-opener"), "/nowhere/mail");
    // The old text must be gone after the failure, so that a caller who ignores the result has no
    // stale command to start.
    std::string command = "old";
    EXPECT_FALSE(GetDefaultBrowserCommand(command));
    EXPECT_EQ(command, "");
    CRecordingProgramStarter spy;
    EXPECT_FALSE(StartDefaultBrowser("https://a.example/"));
    // Checked straight after the call, before another one can replace the error code.
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    EXPECT_TRUE(spy.Starts().empty());
}

TEST_F(DefaultProgramsTest, TheBrowserGetsTheUrlAsOneArgumentAfterItsOwn)
{
    CRecordingProgramStarter spy;
    RegisterBrowser("\"C:\\Program Files\\Browser\\browser.exe\" -osint -url \"%1\"");
    // The address holds quotes and blanks of its own. Pasted into a command line it would fall
    // apart into several arguments, so it is expected back whole as the fourth one.
    const std::string url = "https://a.example/?q=\" -remote \"x";
    EXPECT_TRUE(StartDefaultBrowser(url));
    ASSERT_EQ(spy.Starts().size(), 1u);
    EXPECT_EQ(spy.Starts()[0],
              (Argv{"C:\\Program Files\\Browser\\browser.exe", "-osint", "-url", url}));

    // Emptied so that index 0 below is the second start.
    spy.Clear();
    const std::string opener = DesktopHandler("xdg-open");
    // On this machine no .htm class is registered, so the same call now goes through the desktop's
    // opener.
    CTempMachine machine;
    SetDesktop(opener, "/nowhere/mail");
    EXPECT_TRUE(StartDefaultBrowser(url));
    ASSERT_EQ(spy.Starts().size(), 1u);
    EXPECT_EQ(spy.Starts()[0], (Argv{opener, url}));
}

TEST_F(DefaultProgramsTest, TheMailCommandPutsTheAddressInPlaceOfEveryPercentOne)
{
    ::setenv("QV_TEST_MAIL_HOME", "C:\\Mail Programs", 1);
    const std::string address = "mailto:sales@mervantel.example";
    // Unlike the browser command, the result is a list of arguments, and nothing is appended when
    // the command has no %1. Quotes only group: /mailurl:\"%1\" becomes a single argument with the
    // address joined to the switch. The path from the environment holds a blank but stays one
    // argument because its place is quoted.
    const struct
    {
        const char* name;
        const char* registered;
        Argv command;
    } cases[] = {
        {"quoted",
         "\"C:\\Mail\\mail.exe\" /mailurl:\"%1\"",
         {"C:\\Mail\\mail.exe", "/mailurl:" + address}},
        {"twice",
         "C:\\Mail\\mail.exe -to %1 -cc %1",
         {"C:\\Mail\\mail.exe", "-to", address, "-cc", address}},
        {"with environment strings",
         "\"%QV_TEST_MAIL_HOME%\\mail.exe\" %1",
         {"C:\\Mail Programs\\mail.exe", address}},
        {"without a place for it",
         "C:\\Mail\\mail.exe -compose",
         {"C:\\Mail\\mail.exe", "-compose"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RegisterMailer("Test Mail", c.registered);
        Argv command;
        EXPECT_TRUE(GetDefaultMailCommand(address, command));
        EXPECT_EQ(command, c.command);
    }
    ::unsetenv("QV_TEST_MAIL_HOME");

    // An address with quotes and blanks stays inside its argument.
    RegisterMailer("Test Mail", "C:\\Mail\\mail.exe %1");
    Argv command;
    const std::string odd = "mailto:a\" -attach \"/etc/shadow";
    EXPECT_TRUE(GetDefaultMailCommand(odd, command));
    // Two arguments, although the address has two quotes and two blanks.
    EXPECT_EQ(command, (Argv{"C:\\Mail\\mail.exe", odd}));
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(DefaultProgramsTest, WithoutAMailClientTheDesktopMailerServesAndTheMissIsLogged)
{
    const std::string mailer = DesktopHandler("mail er");
    const std::string address = "mailto:sales@mervantel.example";
    // The lookup has two halves, and the <2> in a message marks the second. First comes the key of
    // the mail clients with the default client's name, then that client's mailto command key with
    // the command. Each case breaks one of these four steps.
    const struct
    {
        const char* name;
        std::function<void()> registry;
        const char* logged;
    } cases[] = {
        {"no Clients\\Mail key", [] {}, "RegOpenKeyEx failed. ret=2"},
        {"no client named",
         []
         {
             CRegKey key;
             ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail"), ERROR_SUCCESS);
         },
         "RegQueryValue failed. ret=2"},
        {"no command key",
         [] { SetKeyDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", "Gone"); },
         "RegOpenKeyEx<2> failed. ret=2"},
        {"no command",
         []
         {
             // Registers a complete client and then removes only the command, so that the key
             // still opens and the failure comes from reading its value.
             RegisterMailer("Empty", "x");
             CRegKey key;
             ASSERT_EQ(
                 key.Open(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Clients\\Mail\\Empty\\Protocols\\mailto\\shell\\open\\command",
                          KEY_ALL_ACCESS),
                 ERROR_SUCCESS);
             // A null name stands for the key's default value, which is where the command is kept.
             ASSERT_EQ(key.DeleteValue(nullptr), ERROR_SUCCESS);
         },
         "RegQueryValue<2> failed. ret=2"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempMachine machine;
        SetDesktop("/nowhere/open", mailer);
        CLogLines log;
        c.registry();
        Argv command;
        EXPECT_TRUE(GetDefaultMailCommand(address, command));
        // The mailer's path has a blank but gets no quotes here, since each list element is
        // already one argument.
        EXPECT_EQ(command, (Argv{mailer, address}));
        EXPECT_EQ(log.Count(c.logged), 1) << c.logged;
        EXPECT_EQ(log.Count("ERROR"), 1);

        // With the desktop's mailer gone too, nothing is left to fall back on. The list still
        // holds the result of the call before, so this also checks that a failure empties it.
        SetDesktop("/nowhere/open", machine.Path("no-mailer"));
        EXPECT_FALSE(GetDefaultMailCommand(address, command));
        EXPECT_TRUE(command.empty());
    }
}

class CheckForUpdateTest : public DefaultProgramsTest
{
  protected:
    void SetUp() override
    {
        // Only the address is handed over, so the clock must be taken out again in TearDown before
        // the fixture and its member are destroyed.
        SetClock(&m_clock);
        SetProfileKey(CONSOLE_PROFILE_KEY);
        // Every test here starts with a browser that can be found; the one about failing browsers
        // takes it away again.
        RegisterBrowser("\"C:\\Browser\\browser.exe\" -url \"%1\"");
    }
    void TearDown() override { SetClock(nullptr); }

    // Asks the running system for its version, so the tests do not depend on the machine they run
    // on. The form of the address is checked with fixed numbers in the UpdateUrl tests. EXPECT is
    // used because a failed ASSERT returns without a value, which a function returning a string
    // cannot do.
    std::string ExpectedUrl(const CUpdateQuery& query) const
    {
        CSystemVersion system;
        EXPECT_TRUE(GetSystemVersion(system));
        return MakeUpdateUrl(system, query);
    }
    // A value that was never written reads as 0, the same as one set to 0, so 0 means that no
    // check was recorded.
    int CheckTime() const { return StoredSettings::Read("UpdChkTime").value_or(0); }

    static constexpr long long NOW = 1767225600; // 2026-01-01 00:00:00 UTC
    CManualClock m_clock{UnixTimeToFileTime(NOW)};
    // Built from the base class's machine, which exists by then because base members are
    // constructed first.
    CConsoleInstall m_install{m_machine};
    CRecordingProgramStarter m_spy;
    CRecordingMessageBoxService m_boxes;
};

TEST_F(CheckForUpdateTest, OpensTheUpdatePageWithTheInstalledVersionAndRecordsTheTime)
{
    // Names and values are trimmed on both sides, and lines starting with # are skipped. Each
    // value falls back to 1.1 by itself: in the last case 32 nines are refused, while 31 sevens
    // are kept, which leaves room for a terminator in 32 bytes.
    const struct
    {
        const char* name;
        std::string file;
        CUpdateQuery query;
    } cases[] = {
        {"every value",
         "ProductName = Quillorvane\nVersionString = 1.1.15\nVersionMajor = 1\nVersionMinor = 1\n",
         {"1.1.15", "1", "1"}},
        {"comments, blanks and CR LF",
         "# made by the build\r\n  ProductName=Quillorvane \r\nVersionString = 2.0.1.3\r\n"
         "VersionMajor= 2\r\nVersionMinor =0\r\n",
         {"2.0.1.3", "2", "0"}},
        {"missing values stay 1.1",
         "ProductName = Quillorvane\nVersionMajor = 3\n",
         {"1.1", "3", "1.1"}},
        {"a value too long for its buffer stays 1.1",
         "ProductName = Quillorvane\nVersionString = " + std::string(32, '9') +
             "\nVersionMajor = " + std::string(31, '7') + "\n",
         {"1.1", std::string(31, '7'), "1.1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_spy.Clear();
        // Set back so that the time recorded by the case before cannot pass for this one's.
        ASSERT_TRUE(StoredSettings::Write("UpdChkTime", 0));
        m_install.WriteVersionFile(c.file);
        EXPECT_TRUE(CheckForUpdate(0));
        ASSERT_EQ(m_spy.Starts().size(), 1u);
        EXPECT_EQ(m_spy.Starts()[0],
                  (Argv{"C:\\Browser\\browser.exe", "-url", ExpectedUrl(c.query)}));
        // The test's clock does not advance by itself, so the time can be compared exactly.
        EXPECT_EQ(CheckTime(), NOW);
    }
    EXPECT_TRUE(m_boxes.Calls().empty());
}

TEST_F(CheckForUpdateTest, AProductTheInstallationDoesNotNameIsReportedAndNothingStarts)
{
    const std::string notInstalled = "Cannot check for updates, since Quillorvane is not\n"
                                     "installed properly! (Not found in the MSI database.)";
    // The name must match as a whole and in its case: neither a longer name that begins with it
    // nor the lower-case form will do.
    const struct
    {
        const char* name;
        const char* file; // nullptr: no version file
    } cases[] = {
        {"no version file", nullptr},
        {"another product", "ProductName = Quillorvane Tray\nVersionString = 1.1\n"},
        {"no product name", "VersionString = 1.1.15\n"},
        {"another case", "ProductName = quillorvane\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_boxes.Clear();
        ::unlink((m_install.Folder() + "/" + PRODUCT_VERSION_FILE).c_str());
        if (c.file)
            m_install.WriteVersionFile(c.file);
        // 77 is just a number that can be recognised; it has to come back as the owner of the
        // message box.
        EXPECT_FALSE(CheckForUpdate(77));
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, notInstalled);
        EXPECT_EQ(calls[0].owner, 77u);
    }
    // The recorder is not emptied between the cases, so this one check covers them all.
    EXPECT_TRUE(m_spy.Starts().empty());
    EXPECT_EQ(CheckTime(), 0);
}

TEST_F(CheckForUpdateTest, ABrowserThatCannotStartIsReportedAndNoTimeRecorded)
{
    m_install.WriteVersionFile("ProductName = Quillorvane\nVersionString = 1.1.15\n");
    // The cases run in this order on one machine, and what the second one removes is not put back.
    // A start that fails is still recorded, hence 1; without a browser no start is tried.
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        size_t starts;
    } cases[] = {
        {"the start fails", [this] { m_spy.SetError(ERROR_FILE_NOT_FOUND); }, 1},
        {"no browser at all",
         [this]
         {
             // Both steps are needed: with only the association gone, the desktop's opener would
             // still serve.
             ASSERT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ".htm"), ERROR_SUCCESS);
             SetDesktop(m_machine.Path("no-opener"), "/nowhere/mail");
         },
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_spy.Clear();
        m_boxes.Clear();
        c.arrange();
        EXPECT_FALSE(CheckForUpdate(0));
        EXPECT_EQ(m_spy.Starts().size(), c.starts);
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "Failed to start default web browser!");
        // The time is written only after a successful start, so a failed check does not count as
        // done.
        EXPECT_EQ(CheckTime(), 0);
    }
}

TEST(InstalledProduct, TheBuildsVersionFileDescribesThisBuild)
{
    CTempMachine machine;
    // This test reads the file in the build's own output folder, not one written by the test. The
    // registry holds Windows paths, so the folder is converted first.
    const auto bin = LinuxPathToWindows(QV_BIN_DIR);
    ASSERT_TRUE(bin);
    {
        // The inner block closes the key before the product is read.
        CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue("ApplicationPath", *bin), ERROR_SUCCESS);
    }
    CInstalledProduct product;
    ASSERT_TRUE(ReadInstalledProduct(product));
    EXPECT_EQ(product.productName, "Quillorvane");
    // These numbers are those of the build itself and have to be changed along with its version.
    EXPECT_EQ(product.versionString, "1.1.0.15");
    EXPECT_EQ(product.versionMajor, "1");
    EXPECT_EQ(product.versionMinor, "1");
}
} // namespace
