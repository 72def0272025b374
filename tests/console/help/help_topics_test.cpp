// The console's help requests: which page of the installed help each request opens, the
// help map's contexts, and the default topic for everything the map does not know.
#include "console/shell/HelpTopics.h"
#include "platform/shell/ShellLaunch.h"
#include "tests/console/ConsoleTestInstall.h"

#include <functional>

namespace
{
// Finds out which page a help request opens by recording the program start it causes and reading
// the path from it. The fixture builds a temporary machine, an installation on it and help pages
// for five contexts. A request without a page of its own falls back to /index.html, and without
// the help folder it returns FALSE and starts nothing. OpenedPage empties the record, so it can be
// asked once for each request.
class HelpTopicsTest : public ::testing::Test
{
  protected:
    // The page the one start of a request opened ("" when nothing started).
    std::string OpenedPage()
    {
        const auto starts = m_spy.Starts();
        m_spy.Clear();
        // A proper start has two parts, the program and the page. No start gives an empty string,
        // and anything else gives a text that equals no page and so fails the comparison.
        if (starts.size() != 1 || starts[0].size() != 2)
            return starts.empty() ? "" : "several starts";
        EXPECT_EQ(starts[0][0], "/usr/bin/xdg-open");
        // Cuts off the help folder, which leaves for example "/context/4.html".
        return starts[0][1].substr(m_help.size());
    }

    // The order of the members matters: the installation needs the machine, and m_help needs the
    // installation.
    CTempMachine m_machine;
    CConsoleInstall m_install{m_machine};
    std::string m_help = m_install.WriteHelp({4, 5, 15, 18, 20});
    CRecordingProgramStarter m_spy;
};

TEST_F(HelpTopicsTest, TheHelpFileIsInTheInstallationFolder)
{
    EXPECT_EQ(GetHelpFilePath(), m_install.WindowsFolder() + "\\Quillorvane.chm");
}

TEST_F(HelpTopicsTest, TheHelpMapGivesEachListedIdItsContext)
{
    const struct
    {
        DWORD id;
        // 0 stands for an id the map does not list, such as 102.
        DWORD context;
    } cases[] = {{137, 4},    {149, 4},    {14006, 4},  {28673, 4}, {14027, 5},
                 {180, 5},    {28674, 5},  {28672, 18}, {100, 15},  {101, 15},
                 {14016, 15}, {14029, 15}, {202, 15},   {171, 15},  {0x7000, 18},
                 {0x7001, 4}, {0x7002, 5}, {0, 0},      {102, 0},   {57667, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HelpMapContext(c.id), c.context) << c.id;
}

TEST_F(HelpTopicsTest, EachRequestOpensItsPage)
{
    // 0x10000 + 28672 is 0x17000, whose low 16 bits are 0x7000, an id with context 18. Id 102
    // fails in the map and context 21 for want of a page, yet both end at /index.html.
    const struct
    {
        const char* name;
        std::function<BOOL()> request;
        const char* page;
    } cases[] = {
        {"Help Topics", [] { return HelpTopics(); }, "/index.html"},
        {"a dialog of context 4", [] { return HelpForFormPane(149); }, "/context/4.html"},
        {"the About box", [] { return HelpForFormPane(100); }, "/context/15.html"},
        {"only the low 16 bits count", [] { return AppWinHelp(0x10000 + 28672, HELP_CONTEXT); },
         "/context/18.html"},
        {"the pattern dialog", [] { return HelpForPatternDialog(); }, "/context/5.html"},
        {"an id the map lacks", [] { return HelpForFormPane(102); }, "/index.html"},
        {"the process lists of the tree", [] { return HelpForHostTree(HELP_TREE_PROCESS_LISTS); },
         "/context/18.html"},
        {"the rules of the tree", [] { return HelpForHostTree(HELP_TREE_RULES); },
         "/context/4.html"},
        {"the script filter of the tree", [] { return HelpForHostTree(HELP_TREE_SCRIPT_FILTER); },
         "/context/5.html"},
        {"another command", [] { return AppWinHelp(149, HELP_FINDER); }, "/index.html"},
        {"a tip's link context", [] { return ShowHelpContext(20); }, "/context/20.html"},
        {"a context without a page", [] { return ShowHelpContext(21); }, "/index.html"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.request());
        EXPECT_EQ(OpenedPage(), c.page);
    }
}

TEST_F(HelpTopicsTest, AMappedContextWithoutAPageOpensTheDefaultTopic)
{
    std::filesystem::remove(m_help + "/context/4.html");
    // Id 149 still maps to context 4, so only the missing page can cause the fallback.
    EXPECT_TRUE(HelpForFormPane(149));
    EXPECT_EQ(OpenedPage(), "/index.html");
}

TEST_F(HelpTopicsTest, WithoutInstalledHelpNothingStarts)
{
    // Removes the index as well, so not even the default topic is left to fall back on.
    std::filesystem::remove_all(m_help);
    for (const auto& request :
         std::vector<std::function<BOOL()>>{[] { return HelpTopics(); },
                                            [] { return HelpForFormPane(149); },
                                            [] { return ShowHelpContext(20); }})
    {
        EXPECT_FALSE(request());
        EXPECT_EQ(OpenedPage(), "");
    }
}
} // namespace
