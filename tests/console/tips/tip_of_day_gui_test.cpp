// The tip of the day: the tip split into its text and links, the tip index that wraps, the
// start-up option saved by Close and kept by Escape, and a click on a link opening the help
// at the link's context.
#include "common/registry/ProductValues.h"
#include "console/panes/tips/TipOfDayDlg.h"
#include "platform/shell/ShellLaunch.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Profile.h"
#include "tests/console/ConsoleTestInstall.h"
#include "tests/console/ModalRun.h"
#include "tests/console/StoredSettings.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <optional>

namespace
{
using Links = std::vector<CTipLink>;

// The table below fixes how \v works: marks come in pairs and are left out of the text, and each
// link is a half-open range counted in the text without them. In "Read the \vWindows Update\v
// section" the link starts after 9 characters and is 14 long, so it is {9, 23}. Text after a mark
// that is never closed is dropped and makes no link.
TEST(SplitTip, KeepsTheTextDropsTheMarksAndRemembersEachLinksRange)
{
    const struct
    {
        const char* name;
        std::string tip;
        std::string text;
        Links links;
    } cases[] = {
        {"no link", "Plain text.", "Plain text.", {}},
        {"one link",
         "Read the \vWindows Update\v section",
         "Read the Windows Update section",
         {{9, 23}}},
        {"links side by side", "\vab\v\vc\v.", "abc.", {{0, 2}, {2, 3}}},
        {"an empty link", "x\v\vy", "xy", {{1, 1}}},
        {"an opening mark never closed", "keep\vdropped text", "keep", {}},
        {"a closed link, then an open one", "a\vb\vc\vdropped", "abc", {{1, 2}}},
        {"line ends stay", "one\r\n\r\n\vtwo\v", "one\r\n\r\ntwo", {{7, 10}}},
        {"nothing", "", "", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The list starts with a range that no case expects, so a case passes only if SplitTip
        // replaces what the caller's list held instead of adding to it.
        Links links = {{7, 7}};
        EXPECT_EQ(SplitTip(c.tip, links), c.text);
        EXPECT_EQ(links, c.links);
    }
}

TEST(SplitTip, TheConsolesTipHasTheWindowsUpdateLink)
{
    ASSERT_EQ(ConsoleTips().size(), 2u);
    EXPECT_EQ(ConsoleTips().back(), "");
    Links links;
    const std::string text = SplitTip(ConsoleTips().front(), links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(text.substr(links[0].start, links[0].end - links[0].start), "Windows Update");
    // The lookup takes the link's exact wording: another case or an unknown name gives 0, which
    // the click test below sees end at the help's default topic.
    EXPECT_EQ(TipLinkContext("Windows Update"), 20u);
    EXPECT_EQ(TipLinkContext("windows update"), 0u);
    EXPECT_EQ(TipLinkContext(""), 0u);
}

int StoredTip()
{
    // No case expects -100, so an index that was never stored fails the comparison instead of
    // passing for tip 0.
    return StoredSettings::Read("TipOfDayCur").value_or(-100);
}

TEST(NextTip, StepsToTheNextTipAndWrapsToTheFirst)
{
    // Each list has one closing entry after its last tip, which is not counted: "two" holds three
    // strings, yet the index goes from 1 back to 0.
    const std::vector<std::string> two = {"first", "second", ""};
    const std::vector<std::string> three = {"first", "second", "third", ""};
    const struct
    {
        const char* name;
        std::vector<std::string> tips;
        // The index left by the tip shown last, or nothing on a first run. The next one is a step
        // further, so -1 gives 0 and 0 gives 1; an index outside the list, such as 5 or -7, gives
        // 0.
        std::optional<int> stored;
        int next;
    } cases[] = {
        {"the console's tip, nothing stored", ConsoleTips(), std::nullopt, 0},
        {"the console's tip after itself", ConsoleTips(), 0, 0},
        {"the console's tip after a tip it does not have", ConsoleTips(), 5, 0},
        {"a negative index", ConsoleTips(), -7, 0},
        {"two tips, the first next", two, -1, 0},
        {"two tips, the second after the first", two, 0, 1},
        {"two tips, back to the first", two, 1, 0},
        {"never past the second tip", three, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so that the index stored by the case before cannot pass for
        // this one's, above all where nothing is to be stored.
        CTempMachine machine;
        SetProfileKey(CONSOLE_PROFILE_KEY);
        if (c.stored)
        {
            ASSERT_TRUE(StoredSettings::Write("TipOfDayCur", *c.stored));
        }
        // The dialog gets no window here: NextTip works from the tips and the stored index alone,
        // and stores the index it returns.
        CTipOfDayDlg dialog(0, c.tips);
        EXPECT_EQ(dialog.NextTip(), c.next);
        EXPECT_EQ(StoredTip(), c.next);
    }
}

// Open leaves the window's handle in m_hwnd, and Control, Text, ClickLink and TearDown all work on
// that handle, so a test calls Open before it uses them.
class TipOfDayDialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        SetProfileKey(CONSOLE_PROFILE_KEY);
    }
    void TearDown() override
    {
        // The handle is 0 if the test never called Open, and stale if the test destroyed the
        // window itself, so it is checked first.
        if (IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
        QvUi::ProcessGuiEvents(0);
    }

    // Returns void because the ASSERT macros leave the function with a plain return. The wait for
    // the window to be exposed comes before any click, which needs the text laid out.
    void Open(CTipOfDayDlg& dialog)
    {
        m_hwnd = dialog.Create();
        ASSERT_NE(m_hwnd, 0u);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(m_hwnd)));
    }
    // Null if the control is missing or its widget is of another type than T.
    template <class T> T* Control(int id)
    {
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }
    QTextBrowser* Text() { return Control<QTextBrowser>(IDC_TIP_TEXT); }
    // A left click in the middle of a shown link.
    void ClickLink(const CTipLink& link)
    {
        // The link must come from GetShownLinks, whose positions count the heading too, not from
        // SplitTip. The heading and its blank line take 14 characters, so "first" in "The first
        // tip." is {18, 23} and the click goes to position 20. cursorRect answers in viewport
        // coordinates, so the viewport gets the click.
        QTextCursor cursor(Text()->document());
        cursor.setPosition((link.start + link.end) / 2);
        const QRect at = Text()->cursorRect(cursor);
        QTest::mouseClick(Text()->viewport(), Qt::LeftButton, {}, at.center());
    }
    // Empty means the option was never written, which the tests tell apart from a stored 0.
    std::optional<int> StoredOption() { return StoredSettings::Read("TipOfDayOpt"); }

    CTempMachine m_machine;
    HWND m_hwnd = 0;
};

TEST_F(TipOfDayDialogTest, ShowsTheHeadingAndTheTipWithItsLink)
{
    CTipOfDayDlg dialog(0);
    Open(dialog);
    EXPECT_EQ(GetWindowText(m_hwnd), "Important information");
    // Opening the dialog already takes a step: with nothing stored it shows tip 0 and stores that
    // index.
    EXPECT_EQ(dialog.GetCurrentTip(), 0);
    EXPECT_EQ(StoredTip(), 0);
    const QString shown = Text()->toPlainText();
    EXPECT_EQ(shown.toStdString(),
              "Please note:\n\nEach time that you have run Windows Update, you need to tell "
              "Quillorvane to check all registered files. \n\nYou do this by selecting 'Check "
              "Program Files' from the Tools menu. \n\nRead the Windows Update section in the "
              "Quillorvane help file for more information.");
    EXPECT_TRUE(Text()->isReadOnly());

    // The heading in Times New Roman, bold, 15 points; the text in the default format.
    QTextCursor cursor(Text()->document());
    cursor.setPosition(3);
    EXPECT_TRUE(cursor.charFormat().fontFamilies().toStringList().contains("Times New Roman"));
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(cursor.charFormat().fontPointSize(), 15);
    // Position 20 lies past the heading's 14 characters, in the tip's own text.
    cursor.setPosition(20);
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_FALSE(cursor.charFormat().isAnchor());

    // The one link is the second "Windows Update", and only it.
    ASSERT_EQ(dialog.GetShownLinks().size(), 1u);
    const CTipLink link = dialog.GetShownLinks()[0];
    EXPECT_EQ(shown.mid(link.start, link.end - link.start).toStdString(), "Windows Update");
    // The tip names Windows Update twice; the first mention is plain text, so the link has to be
    // the last one.
    EXPECT_EQ(link.start, shown.lastIndexOf("Windows Update"));
    for (int at = 0; at < shown.size(); ++at)
    {
        // A cursor's charFormat describes the character before it, so the character at index "at"
        // is read from position at + 1.
        cursor.setPosition(at + 1);
        EXPECT_EQ(cursor.charFormat().isAnchor(), at >= link.start && at < link.end) << at;
    }
    // The caret at the end; Next disabled; the start-up box ticked by default.
    EXPECT_EQ(Text()->textCursor().position(), static_cast<int>(shown.size()));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_hwnd, IDC_TIP_NEXT)));
    ASSERT_NE(Control<QCheckBox>(IDC_TIP_STARTUP), nullptr);
    EXPECT_TRUE(Control<QCheckBox>(IDC_TIP_STARTUP)->isChecked());
    EXPECT_EQ(Control<QCheckBox>(IDC_TIP_STARTUP)->text().toStdString(),
              "Show this at startup (at most, once a day)");
    EXPECT_FALSE(Control<QLabel>(IDC_TIP_PICTURE)->pixmap().isNull());
}

TEST_F(TipOfDayDialogTest, CloseSavesTheStartupOptionAndEscapeKeepsIt)
{
    const struct
    {
        const char* name;
        std::optional<int> stored;
        bool shownTicked;
        // The state the user leaves the box in, whatever it showed at first.
        bool tick;
        bool escape;
        // What is stored afterwards. Escape writes nothing at all: an option that was absent stays
        // absent rather than becoming 1.
        std::optional<int> after;
    } cases[] = {
        {"cleared and closed", std::nullopt, true, false, false, 0},
        {"ticked and closed", 0, false, true, false, 1},
        {"left as it is and closed", 1, true, true, false, 1},
        {"cleared and escaped", std::nullopt, true, false, true, std::nullopt},
        {"ticked and escaped", 0, false, true, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempMachine machine;
        if (c.stored)
        {
            ASSERT_TRUE(StoredSettings::Write("TipOfDayOpt", *c.stored));
        }
        // An option that is absent counts as on; only a stored 0 turns the tip off.
        EXPECT_EQ(CTipOfDayDlg::IsShowAtStartup(), !c.stored || *c.stored != 0);
        CTipOfDayDlg dialog(0);
        // Starts as the opposite of what is expected, so the check after the run fails if the
        // callback never read the box.
        bool shownTicked = !c.shownTicked;
        // DoModal returns only once the dialog has closed, so the user's part runs in the
        // callback. It finds controls through the handle it is given, as m_hwnd is not set in this
        // test.
        const LRESULT result = RunModal(
            [&] { return dialog.DoModal(); }, [&] { return dialog.GetWindow(); },
            [&](HWND hwnd)
            {
                auto* box =
                    dynamic_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(hwnd, IDC_TIP_STARTUP)));
                shownTicked = box->isChecked();
                // A click toggles the box, so it is made only if the state differs. In "left as it
                // is and closed" there is no click, and Close still leaves 1 stored.
                if (box->isChecked() != c.tick)
                    QTest::mouseClick(box, Qt::LeftButton);
                if (c.escape)
                    QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Escape);
                else
                    QTest::mouseClick(
                        dynamic_cast<QPushButton*>(GetWindowWidget(GetDlgItem(hwnd, IDOK))),
                        Qt::LeftButton);
            });
        EXPECT_EQ(result, c.escape ? IDCANCEL : IDOK);
        EXPECT_EQ(shownTicked, c.shownTicked);
        EXPECT_EQ(StoredOption(), c.after);
        EXPECT_EQ(CTipOfDayDlg::IsShowAtStartup(), !c.after || *c.after != 0);
    }
}

TEST_F(TipOfDayDialogTest, ClickingTheLinkOpensTheHelpAtItsContextOrItsDefaultTopic)
{
    CConsoleInstall install(m_machine);
    const struct
    {
        const char* name;
        std::vector<std::string> tips;
        // The contexts the written help file has pages for. The Windows Update link asks for 20,
        // so a file with only page 4 falls back to the index.
        std::vector<unsigned> pages;
        const char* opened;
    } cases[] = {
        {"the Windows Update page", ConsoleTips(), {20}, "/context/20.html"},
        {"a help file without that context", ConsoleTips(), {4}, "/index.html"},
        {"a link the help table does not know", {"See \velsewhere\v.", ""}, {20}, "/index.html"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one installation, so the last case's help goes first; its page 20 must
        // not be there for the case that expects it missing.
        std::filesystem::remove_all(install.Folder() + "/Quillorvane.chm");
        const std::string help = install.WriteHelp(c.pages);
        CRecordingProgramStarter spy;
        CTipOfDayDlg dialog(0, c.tips);
        Open(dialog);
        ASSERT_EQ(dialog.GetShownLinks().size(), 1u);
        ClickLink(dialog.GetShownLinks()[0]);
        // The start may come only after further events, and Starts()[0] below needs an entry.
        ASSERT_TRUE(PumpUntil([&] { return !spy.Starts().empty(); }));
        EXPECT_EQ(spy.Starts()[0],
                  (std::vector<std::string>{"/usr/bin/xdg-open", help + c.opened}));
        // A click beside the link opens nothing.
        spy.Clear();
        QTest::mouseClick(Text()->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
        QvUi::ProcessGuiEvents(0);
        EXPECT_TRUE(spy.Starts().empty());
        // The next Open overwrites m_hwnd, and TearDown would then no longer reach this window.
        DestroyWindow(m_hwnd);
    }
}

TEST_F(TipOfDayDialogTest, NextShowsTheFollowingTip)
{
    CTipOfDayDlg dialog(0, {"The \vfirst\v tip.", "The second tip.", ""});
    Open(dialog);
    EXPECT_TRUE(Text()->toPlainText().endsWith("The first tip."));
    EXPECT_EQ(dialog.GetShownLinks().size(), 1u);
    // The button's notification goes straight to the dialog, without a click on the button.
    SendMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(IDC_TIP_NEXT, BN_CLICKED), 0);
    // The whole text is compared, to show that the new tip replaces the old one under the same
    // heading; the old tip's link must go with it.
    EXPECT_EQ(Text()->toPlainText().toStdString(), "Please note:\n\nThe second tip.");
    EXPECT_TRUE(dialog.GetShownLinks().empty());
    EXPECT_EQ(StoredTip(), 1);
    SendMessage(m_hwnd, WM_COMMAND, MAKEWPARAM(IDC_TIP_NEXT, BN_CLICKED), 0);
    EXPECT_TRUE(Text()->toPlainText().endsWith("The first tip."));
    EXPECT_EQ(StoredTip(), 0);
}
} // namespace
