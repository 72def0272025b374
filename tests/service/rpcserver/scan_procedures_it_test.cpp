// The setup scans over the local channel from a client in another process: autostart
// entries and suite programs with their Get procedures, a document type's program and the
// mail client.
#include "ClientChild.h"
#include "FileText.h"
#include "RpcServerFixture.h"

#include "service/setup/QVSetup.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace
{
// Each test runs against a registry and file tree prepared before the server starts. The calls are
// made in a child process, so its results come back to the test as text, and the tests expect that
// text to be empty.
class ScanProceduresTest : public CRpcServerFixture
{
  protected:
    void SetUp() override
    {
        CRpcServerFixture::SetUp();
        const std::string d = m_machine.Path("d");
        // The scans need programs that exist on disk. Two bytes of content are enough for the
        // results expected below.
        for (const char* f :
             {"apps/editor.exe", "apps/mailer.exe", "suite/Tellwick.exe", "suite/VessMgr.exe"})
        {
            fs::create_directories(fs::path(d + "/" + f).parent_path());
            WriteFileText(d + "/" + f, "MZ");
        }
        // Maps the drive letter to folder d, so the registry text D:\apps\editor.exe leads to the
        // file d/apps/editor.exe written above.
        ASSERT_TRUE(SetMachineSetting("Drive.D", d + ";\\Device\\HarddiskVolume2;fixed"));
        ASSERT_TRUE(SetMachineSetting("ShellUser", "none"));
        // One command is quoted and has an argument, the next is bare and has none, so both ways
        // of splitting program from arguments are covered.
        Set(RUN_KEY_MACHINE, "Editor", "\"D:\\apps\\editor.exe\" -tray");
        Set(RUN_KEY_MACHINE, "Mail", "D:\\apps\\mailer.exe");
        Set(SUITE_KEY, SUITE_FOLDER_VALUE, "D:\\suite");
        // Finding the program takes two steps: the extension names the class txtfile, and the open
        // command of that class names the editor.
        Set("SOFTWARE\\Classes\\.txt", "", "txtfile");
        Set("SOFTWARE\\Classes\\txtfile\\shell\\open\\command", "", "D:\\apps\\editor.exe %1");
        Set(MAIL_CLIENTS_KEY, "", "Mailer");
        Set(std::string(MAIL_CLIENTS_KEY) + "\\Mailer\\shell\\open\\command", "",
            "\"D:\\apps\\mailer.exe\" -compose");
        StartServer();
    }
    // A failed ASSERT leaves only this helper, not SetUp, so the remaining keys are still written
    // and the server still starts.
    static void Set(const std::string& key, const char* name, const std::string& value)
    {
        CRegKey k;
        ASSERT_EQ(ERROR_SUCCESS, k.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS));
        ASSERT_EQ(ERROR_SUCCESS, k.SetStringValue(name, value));
    }
};

TEST_F(ScanProceduresTest, AutostartEntriesAndSuiteProgramsComeOneByOne)
{
    const std::string at = std::string("HKEY_LOCAL_MACHINE\\") + RUN_KEY_MACHINE;
    EXPECT_EQ(
        "", RunClientChild(
                "admin", "secret",
                [&](CClientChecks& c)
                {
                    LONG handle = 0;
                    // No interactive user: only the machine's entries.
                    c.Eq(2, RPC_EnumAutoStart(&handle), "autostart");
                    char program[261], rest[261], key[261], name[33];
                    // Row i is expected at index i, so the order of the entries is checked along
                    // with their text.
                    const struct
                    {
                        const char* program;
                        const char* rest;
                    } entries[] = {{"D:\\apps\\editor.exe", "-tray"}, {"D:\\apps\\mailer.exe", ""}};
                    for (LONG i = 0; i < 2; ++i)
                    {
                        c.Eq(0, RPC_GetAutoStart(handle, i, program, rest, key), "entry");
                        c.Eq(at, std::string(key), "location");
                        c.Eq(std::string(entries[i].program), std::string(program), "program");
                        c.Eq(std::string(entries[i].rest), std::string(rest), "arguments");
                    }
                    // The enumeration gave 2, so the valid indexes are 0 and 1. Index 2 is an
                    // invalid parameter (87).
                    c.Eq(87, RPC_GetAutoStart(handle, 2, program, rest, key), "past the end");
                    char folder[260];
                    // The handle is valid but belongs to another kind of list, which gives 6
                    // (invalid handle) and not the 87 of a bad index.
                    c.Eq(6, RPC_GetSubFolder(handle, 0, folder), "not sub-folders");

                    // The same variable now receives the handle of the suite list, and the calls
                    // below read from that.
                    c.Eq(2, RPC_EnumSuiteApps(&handle), "suite");
                    for (const char* file : {"Tellwick.exe", "VessMgr.exe"})
                    {
                        const LONG i = file[0] == 'T' ? 0 : 1;
                        c.Eq(0, RPC_GetSuiteApp(handle, i, program, name), file);
                        c.Eq(std::string("Solvendarine Manager"), std::string(name), "name");
                        c.Eq("D:\\suite\\" + std::string(file), std::string(program), "path");
                    }
                    // Kind 4 serves both: an autostart Get reads a suite line too.
                    c.Eq(0, RPC_GetAutoStart(handle, 0, program, rest, key), "same kind");
                    // A suite line has two fields and so a single tab. The first field lands in
                    // key; program, which still held the VessMgr.exe path from the loop, must come
                    // back empty, and so must rest.
                    c.Eq(std::string("Solvendarine Manager"), std::string(key), "first field");
                    c.Eq(std::string(), std::string(program) + rest, "one tab only");
                }));
}

TEST_F(ScanProceduresTest, DocumentProgramAndMailClient)
{
    EXPECT_EQ("", RunClientChild(
                      "admin", "secret",
                      [](CClientChecks& c)
                      {
                          char path[260];
                          // Here 1 means found and 0 not found, unlike the Get procedures above,
                          // where 0 is success. The %1 of the command is not part of the path.
                          c.Eq(1, RPC_GetExtensionProgram(".txt", path), "text files");
                          c.Eq(std::string("D:\\apps\\editor.exe"), std::string(path), "editor");
                          c.Eq(0, RPC_GetExtensionProgram(".none", path), "unknown type");
                          // The buffer held the editor's path from the call before, so this shows
                          // that a miss clears it.
                          c.Eq(std::string(), std::string(path), "no program");
                          c.Eq(0, RPC_GetExtensionProgram(nullptr, path), "no type");
                          c.Eq(1, RPC_GetMailClient(path), "mail");
                          c.Eq(std::string("D:\\apps\\mailer.exe"), std::string(path), "mailer");
                      }));
    // The scans read the registry and files as root: the administrator's alone.
    EXPECT_EQ("", RunClientChild("reader", "rpw",
                                 [](CClientChecks& c)
                                 {
                                     char path[260];
                                     LONG handle = 0;
                                     // The refusal arrives as a raised status that CodeOf catches,
                                     // not as a return value. For the enumeration below a returned
                                     // 5 could not be told from a count of five entries.
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([&] { RPC_GetMailClient(path); }), "mail");
                                     c.Eq(static_cast<RPC_STATUS>(5),
                                          CodeOf([&] { RPC_EnumAutoStart(&handle); }), "autostart");
                                 }));
}
} // namespace
