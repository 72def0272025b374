// Starting programs, documents and help pages: what reaches the program (its arguments
// exactly, no descriptor of ours), what is refused before anything starts, and where the
// help pages of a context come from.
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/shell/HtmlHelp.h"
#include "platform/shell/ShellLaunch.h"

#include "FileText.h"
#include "TempMachine.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Argv = std::vector<std::string>;

// A program that writes its arguments and what its descriptors name to "<itself>.out".
std::string RecordingProgram(const CTempMachine& machine, const std::string& name)
{
    const std::string path = machine.Path(name);
    // The shell writes one "arg:" line per argument, so an empty argument shows as a bare "arg:",
    // and one "fd:" line per entry in its own descriptor folder. The output goes to a .tmp file
    // and is renamed at the end, so a reader polling for ".out" finds it complete or not at all.
    WriteFileText(path,
                  "#!/bin/sh\n"
                  "out=\"$0.out\"\n"
                  "{\n"
                  "  for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                  "  for f in /proc/$$/fd/*; do printf 'fd:%s\\n' \"$(readlink \"$f\")\"; done\n"
                  "} > \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The program runs on its own after the start returns, so its output has to be polled for. If the
// wait gives up, the text is empty and the caller's searches in it fail.
std::string WaitForOutput(const std::string& program)
{
    std::string text;
    // The assignment inside the condition keeps the text that ended the wait, so the file need not
    // be read a second time.
    WaitUntil([&] { return !(text = ReadFileText(program + ".out")).empty(); });
    return text;
}

TEST(ShellStartProgram, RefusesWhatIsNoFullPathBeforeAnythingStarts)
{
    CTempMachine machine;
    // While the spy exists, starts are recorded in it and no process is made.
    CRecordingProgramStarter spy;
    // An empty vector is a bad parameter, while a vector whose program is an empty string is a bad
    // path: the two have different error codes.
    const struct
    {
        const char* name;
        Argv argv;
        DWORD error;
    } cases[] = {
        {"nothing", {}, ERROR_INVALID_PARAMETER},
        {"a name for the search path", {"xdg-open", "https://a.example"}, ERROR_BAD_PATHNAME},
        {"a relative path", {"bin\\browser.exe", "x"}, ERROR_BAD_PATHNAME},
        {"an empty program", {"", "x"}, ERROR_BAD_PATHNAME},
        {"a URL", {"https://www.example.org/?a=1"}, ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the code left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(ShellStartProgram(c.argv));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(spy.Starts().empty());
}

TEST(ShellStartProgram, GivesTheStarterTheVectorAsItIsAndItsAnswer)
{
    CTempMachine machine;
    CRecordingProgramStarter spy;
    // The last argument holds quotes and a space followed by a dash. Joining the vector into one
    // command line and splitting it again would turn "-evil" into an option of its own.
    const Argv argv = {"C:\\Programs\\browser.exe", "-url", "https://a.example/?q=\"x\" -evil"};
    EXPECT_TRUE(ShellStartProgram(argv));
    ASSERT_EQ(spy.Starts().size(), 1u);
    // The program is still in its Windows form here, so translating the path is left to whatever
    // comes after this point.
    EXPECT_EQ(spy.Starts()[0], argv);
    // From here the spy fails each start with this code, which must come back through
    // GetLastError.
    spy.SetError(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(ShellStartProgram({"/usr/bin/none"}));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ShellStartProgram, StartsTheProgramWithEachArgumentWholeAndNoDescriptorOfOurs)
{
    CTempMachine machine;
    const std::string program = RecordingProgram(machine, "recorder");
    // A descriptor that a careless start would hand on.
    const std::string marker = machine.Path("leak-marker");
    WriteFileText(marker, "");
    // Opened without O_CLOEXEC, so the descriptor would survive an exec unless the start closes
    // it. The fcntl check below confirms that premise; without it the test could pass for the
    // wrong reason.
    const int leak = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leak, 0);
    ASSERT_EQ(::fcntl(leak, F_GETFD) & FD_CLOEXEC, 0);

    // A shell between caller and program would split this at the space and the semicolons and run
    // "touch x".
    const std::string tricky = "https://a.example/?a=\"b\" c&d=';touch x;'";
    const auto windowsPath = LinuxPathToWindows(program);
    ASSERT_TRUE(windowsPath);
    // Runs the same program by its Linux path and by its Windows path. The output of the previous
    // round is deleted first, or the second round would read the first one's result.
    for (const std::string& path : {program, *windowsPath})
    {
        SCOPED_TRACE(path);
        ::unlink((program + ".out").c_str());
        ASSERT_TRUE(ShellStartProgram({path, "one two", tricky, ""})) << GetLastError();
        const std::string out = WaitForOutput(program);
        // One search across three lines checks the order, the borders between arguments and the
        // empty last argument together.
        EXPECT_NE(out.find("arg:one two\narg:" + tricky + "\narg:\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("leak-marker"), std::string::npos) << out;
        // Shows that the descriptor list was written at all; without it, the missing marker above
        // would prove nothing.
        EXPECT_NE(out.find("fd:"), std::string::npos) << out;
    }
    ::close(leak);
}

TEST(ShellStartProgram, AMissingProgramIsReportedAsNotFound)
{
    CTempMachine machine;
    // No spy here: a real start is tried, and its failure has to reach the caller as the return
    // value and error code.
    EXPECT_FALSE(ShellStartProgram({machine.Path("no-such-program"), "x"}));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ShellOpenDocument, GivesTheDesktopOpenerTheDocumentsLinuxPath)
{
    CTempMachine machine;
    // Naming an opener of the test's own keeps the expected vector independent of the default one.
    WriteFileText(machine.Path("machine.conf"), "DesktopOpener = /opt/desk/open\n");
    CRecordingProgramStarter spy;
    const std::string page = machine.Path("page.html");
    WriteFileText(page, "<html></html>");
    const auto windowsPage = LinuxPathToWindows(page);
    ASSERT_TRUE(windowsPage);
    for (const std::string& path : {page, *windowsPage})
    {
        SCOPED_TRACE(path);
        // The spy collects starts until it is cleared, and the check below expects exactly one per
        // round.
        spy.Clear();
        EXPECT_TRUE(ShellOpenDocument(path));
        ASSERT_EQ(spy.Starts().size(), 1u);
        EXPECT_EQ(spy.Starts()[0], (Argv{"/opt/desk/open", page}));
    }
    spy.Clear();
    // An absent file is told apart from a path that cannot be used: a relative name and a network
    // share both give the bad path error.
    const struct
    {
        std::string path;
        DWORD error;
    } refused[] = {{machine.Path("missing.html"), ERROR_FILE_NOT_FOUND},
                   {"page.html", ERROR_BAD_PATHNAME},
                   {"\\\\server\\share\\page.html", ERROR_BAD_PATHNAME}};
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.path);
        EXPECT_FALSE(ShellOpenDocument(r.path));
        EXPECT_EQ(GetLastError(), r.error);
    }
    EXPECT_TRUE(spy.Starts().empty());
}

TEST(ShellOpenDocument, UsesXdgOpenUnlessTheMachineNamesAnotherOpener)
{
    CTempMachine machine;
    // The defaults are read before the file exists and the named programs after it, so the first
    // answer must not be kept for later calls.
    EXPECT_EQ(GetDesktopOpener(), "/usr/bin/xdg-open");
    EXPECT_EQ(GetDesktopMailer(), "/usr/bin/xdg-email");
    WriteFileText(machine.Path("machine.conf"),
                  "DesktopOpener = /opt/a/open\nDesktopMailer = /opt/a/mail\n");
    EXPECT_EQ(GetDesktopOpener(), "/opt/a/open");
    EXPECT_EQ(GetDesktopMailer(), "/opt/a/mail");
}

// A help file is a folder here, although its name ends in .chm: index.html is the default topic
// and context/20.html is the page of context 20. The spy takes the starts, so no browser opens.
class HtmlHelpTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ::mkdir(m_help.c_str(), 0755);
        ::mkdir((m_help + "/context").c_str(), 0755);
        WriteFileText(m_help + "/index.html", "<html>contents</html>");
        WriteFileText(m_help + "/context/20.html", "<html>Windows Update</html>");
    }

    CTempMachine m_machine;
    // Built from m_machine, so it must stay declared after it: members are initialised in the
    // order of declaration.
    std::string m_help = m_machine.Path("Quillorvane.chm");
    CRecordingProgramStarter m_spy;
};

TEST_F(HtmlHelpTest, AContextOpensItsPageAndAContextWithoutOneOpensNothing)
{
    const auto windowsHelp = LinuxPathToWindows(m_help);
    ASSERT_TRUE(windowsHelp);
    // The folder may be named by its Linux path, by its Windows path, or with a backslash at the
    // end. Contexts 21 and 0 have no page, and Other.chm has no folder, so these rows must start
    // nothing.
    const struct
    {
        std::string helpFile;
        DWORD context;
        bool shown;
        std::string page;
    } cases[] = {
        {m_help, 20, true, m_help + "/context/20.html"},
        {*windowsHelp, 20, true, m_help + "/context/20.html"},
        {*windowsHelp + "\\", 20, true, m_help + "/context/20.html"},
        {m_help, 21, false, ""},
        {m_help, 0, false, ""},
        {m_machine.Path("Other.chm"), 20, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.helpFile + " " + std::to_string(c.context));
        m_spy.Clear();
        EXPECT_EQ(HtmlHelpContext(c.helpFile, c.context) != FALSE, c.shown);
        if (c.shown)
        {
            // An ASSERT, because the next line reads the first start. Index 0 of its vector is the
            // opener, index 1 the page.
            ASSERT_EQ(m_spy.Starts().size(), 1u);
            EXPECT_EQ(m_spy.Starts()[0].at(1), c.page);
        }
        else
            EXPECT_TRUE(m_spy.Starts().empty());
    }
}

TEST_F(HtmlHelpTest, TheDefaultTopicIsTheIndexPage)
{
    EXPECT_TRUE(HtmlHelpDisplayTopic(*LinuxPathToWindows(m_help)));
    ASSERT_EQ(m_spy.Starts().size(), 1u);
    EXPECT_EQ(m_spy.Starts()[0], (Argv{"/usr/bin/xdg-open", m_help + "/index.html"}));
    ::unlink((m_help + "/index.html").c_str());
    m_spy.Clear();
    // With the index page deleted, the same call fails and starts nothing, so the page is looked
    // for before the opener is run.
    EXPECT_FALSE(HtmlHelpDisplayTopic(m_help));
    EXPECT_TRUE(m_spy.Starts().empty());
}
} // namespace
