// The help pages the console installs: every context of the help map, of the host tree and
// of the tips opens a page of its own that exists, and every page's links lead to pages
// that exist.
#include "console/shell/HelpTopics.h"
#include "platform/shell/ShellLaunch.h"
#include "tests/console/ConsoleTestInstall.h"

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace
{
namespace fs = std::filesystem;

class HelpPagesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The installation gets the pages the build installs.
        fs::copy(std::string(QV_BIN_DIR) + "/Quillorvane.chm", m_help, fs::copy_options::recursive);
    }

    // The page one request opened, relative to the help folder ("" when none).
    std::string Opened()
    {
        const auto starts = m_spy.Starts();
        m_spy.Clear();
        if (starts.size() != 1 || starts[0].size() != 2 || starts[0][1].rfind(m_help, 0) != 0)
            return "";
        return starts[0][1].substr(m_help.size());
    }

    CTempMachine m_machine;
    CConsoleInstall m_install{m_machine};
    std::string m_help = m_install.Folder() + "/Quillorvane.chm";
    CRecordingProgramStarter m_spy;
};

TEST_F(HelpPagesTest, EveryIdOfTheMapOpensTheExistingPageOfItsContext)
{
    const auto map = GetHelpMap();
    ASSERT_EQ(map.size(), 55u);
    std::set<DWORD> contexts;
    for (const auto& [id, context] : map)
    {
        SCOPED_TRACE(id);
        contexts.insert(context);
        EXPECT_TRUE(AppWinHelp(id, HELP_CONTEXT));
        const std::string page = Opened();
        EXPECT_EQ(page, "/context/" + std::to_string(context) + ".html");
        EXPECT_TRUE(fs::is_regular_file(m_help + page));
    }
    EXPECT_EQ(contexts, (std::set<DWORD>{4, 5, 15, 18}));
}

TEST_F(HelpPagesTest, TheTreeTheTipsAndTheContentsOpenTheirPages)
{
    const struct
    {
        const char* name;
        std::function<BOOL()> request;
        const char* page;
    } cases[] = {
        {"process lists", [] { return HelpForHostTree(HELP_TREE_PROCESS_LISTS); },
         "/context/18.html"},
        {"rules", [] { return HelpForHostTree(HELP_TREE_RULES); }, "/context/4.html"},
        {"script filter", [] { return HelpForHostTree(HELP_TREE_SCRIPT_FILTER); },
         "/context/5.html"},
        {"pattern dialog", [] { return HelpForPatternDialog(); }, "/context/5.html"},
        {"the tip's link", [] { return ShowHelpContext(20); }, "/context/20.html"},
        {"Help Topics", [] { return HelpTopics(); }, "/index.html"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.request());
        const std::string page = Opened();
        EXPECT_EQ(page, c.page);
        EXPECT_TRUE(fs::is_regular_file(m_help + page));
    }
}

TEST_F(HelpPagesTest, EveryPageHasATitleAndItsLinksLeadToPagesThatExist)
{
    const std::regex link(R"re((?:href|src)="([^"#:]+)")re");
    int pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_help))
    {
        if (entry.path().extension() != ".html")
            continue;
        ++pages;
        SCOPED_TRACE(entry.path().string());
        const std::string text = ReadFileText(entry.path().string());
        EXPECT_NE(text.find("<title>"), std::string::npos);
        EXPECT_NE(text.find("<h1>"), std::string::npos);
        int links = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
        {
            ++links;
            EXPECT_TRUE(fs::exists(entry.path().parent_path() / (*it)[1].str())) << (*it)[1].str();
        }
        // The style sheet and a way back to the contents (or into the pages).
        EXPECT_GE(links, 2);
    }
    EXPECT_EQ(pages, 6);
}
} // namespace
