// Browser versions, the default browser's program and showing a page with it.
#include "SdmTestSupport.h"

#include "WaitUntil.h"

#include "libs/sdmextend/SDMBrowser.h"
#include "libs/sdmextend/SolvendaUtil.h"

#include <filesystem>
#include <sys/stat.h>

namespace
{
// The tests write the command as this key's default value, which is the one with the empty name.
constexpr const char* COMMAND = "SOFTWARE\\Classes\\HTTP\\shell\\open\\command";

class BrowserTest : public CSdmMachine
{
};
} // namespace

TEST_F(BrowserTest, VersionsAreTheFirstDigit)
{
    // Neither browser has a key yet, and that reads as version 0.
    EXPECT_EQ(CSDMBrowser::GetIEVersion(), 0);
    EXPECT_EQ(CSDMBrowser::GetNSVersion(), 0);
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
              "6.0.2800.1106");
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape 6", "CurrentVersion", "6.2 (en)");
    EXPECT_EQ(CSDMBrowser::GetIEVersion(), 6);
    EXPECT_EQ(CSDMBrowser::GetNSVersion(), 6);
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator", "CurrentVersion",
              "4.79 (en)");
    // Both Netscape keys exist now, and the Navigator key's 4 wins over the 6 found before.
    EXPECT_EQ(CSDMBrowser::GetNSVersion(), 4);
}

TEST_F(BrowserTest, DefaultBrowserProgram)
{
    char path[MAX_PATH];
    EXPECT_EQ(CSDMBrowser::GetDefaultBrowserPath(sizeof path, path), 0);
    EXPECT_NE(LogText().find("Default Browser not found in the registry"), std::string::npos);
    // A quoted program runs to its closing quote, spaces included; an unquoted one ends at the
    // first space. In the last row a length of 9 less 3 leaves 6 characters, "C:\web".
    struct
    {
        const char* command;
        DWORD length;
        const char* program;
    } const cases[] = {
        {"\"C:\\Program Files\\Web\\web.exe\" -nohome \"%1\"", MAX_PATH,
         "C:\\Program Files\\Web\\web.exe"},
        {"C:\\PROGRA~1\\web.exe -nohome", MAX_PATH, "C:\\PROGRA~1\\web.exe"},
        {"C:\\web.exe", MAX_PATH, "C:\\web.exe"},
        {"C:\\web.exe -x", 9, "C:\\web"}, // read with the length less 3
    };
    for (const auto& c : cases)
    {
        SetString(HKEY_LOCAL_MACHINE, COMMAND, "", c.command);
        EXPECT_EQ(CSDMBrowser::GetDefaultBrowserPath(c.length, path), 1) << c.command;
        EXPECT_STREQ(path, c.program);
    }
}

TEST_F(BrowserTest, PagesOpenInTheDefaultBrowser)
{
    // A browser that writes down what it was asked to show.
    const std::string browser = m_machine.Path("browser");
    const std::string seen = m_machine.Path("seen.txt");
    // The script prints each argument on a line of its own, so an argument split in two would show
    // as a second line.
    WriteFileText(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen + "'\n");
    ::chmod(browser.c_str(), 0755);
    SetString(HKEY_LOCAL_MACHINE, COMMAND, "", "\"" + Windows(browser) + "\" \"%1\"");
    EXPECT_EQ(CSDMBrowser::ShowPage("file://C:\\App\\..\\Doc\\sdmgr.html", "proxy\"x"), 1);
    // The browser is a separate process and may write its file after ShowPage has returned.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(seen).empty(); }, 10000));
    // One argument; a quote in it cannot end it.
    EXPECT_EQ(ReadFileText(seen), "file://C:\\App\\..\\Doc\\sdmgr.html#proxyx\n");

    // Without this the next wait would be satisfied at once by the first page's text.
    std::filesystem::remove(seen);
    // The help page's address is this folder followed by "..\Doc\sdmgr.html", with the ".." left
    // in place.
    SetString(HKEY_LOCAL_MACHINE, SDM_PRODUCT_KEY, "ApplicationPath7", "C:\\App\\");
    CSolvendaUtil::LaunchHelpSection("wpad");
    ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(seen).empty(); }, 10000));
    EXPECT_EQ(ReadFileText(seen), "file://C:\\App\\..\\Doc\\sdmgr.html#wpad\n");
}
