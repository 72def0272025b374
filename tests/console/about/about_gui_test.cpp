// The About box: its layout and texts, and each link starting the right program with the
// right argument through the dialog (never by the link itself), or saying why it could not.
#include "common/controls/HyperLink.h"
#include "console/panes/about/AboutDlg.h"
#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/shell/ShellLaunch.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "tests/console/ConsoleTestInstall.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "WaitUntil.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <functional>
#include <sys/stat.h>

namespace
{
using Argv = std::vector<std::string>;

const std::string WEB = "https://www.mervantel.example";
// The target carries the mailto: scheme, while the label shows the bare address. That is why the
// mail link's text and URL are checked against different strings and the web link's against one.
const std::string MAIL = "mailto:sales@mervantel.example";

// Each test gets its own dialog, already on screen. The tests reach its controls by ID through
// m_hwnd, so SetUp stops at the first failure with ASSERT rather than let them work on a missing
// window.
class AboutTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureTestGuiThread();
        m_hwnd = m_dialog.Create();
        ASSERT_NE(m_hwnd, 0u);
        // Simulated clicks and the measured layout need a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(m_hwnd)));
    }
    void TearDown() override
    {
        // CloseEndsTheDialog has already ended the window by this point, so the handle is checked
        // before it is destroyed.
        if (IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
        // Members are destroyed only after TearDown returns, so events still pending run here
        // while m_dialog and m_machine exist.
        QvUi::ProcessGuiEvents(0);
    }

    // Null when the control is not a CHyperLink; the layout test asserts that it is one, and the
    // click tests pass the result straight on.
    CHyperLink* Link(int id) const
    {
        return dynamic_cast<CHyperLink*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }
    // Width is right minus left, so edges 10 and 110 give 100. QRect::right() would then answer
    // 109, which is why the tests add left and width instead.
    QRect Place(int id) const
    {
        RECT r{};
        EXPECT_TRUE(GetChildRect(GetDlgItem(m_hwnd, id), &r));
        return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    // The leading :: is needed because this member hides the free function of the same name.
    // Handlers made here belong to m_machine, which outlives the machine each loop pass creates.
    std::string DesktopHandler(const std::string& name)
    {
        return ::DesktopHandler(m_machine, name);
    }
    static void SetDesktop(const std::string& opener, const std::string& mailer)
    {
        SetDesktopHandlers(opener, mailer);
    }

    // Declared before m_dialog, so it is constructed first and destroyed last.
    CTempMachine m_machine;
    CAboutDlg m_dialog{0};
    HWND m_hwnd = 0;
};

TEST_F(AboutTest, ShowsTheProductInBoldTheConsolesVersionAndTheMakersLinks)
{
    EXPECT_EQ(GetWindowText(m_hwnd), "About Quillorvane");
    EXPECT_EQ(GetWindowText(GetDlgItem(m_hwnd, IDC_ABOUT_PRODUCT)), "Quillorvane");
    EXPECT_EQ(GetWindowText(GetDlgItem(m_hwnd, IDC_ABOUT_VERSION)), "Version: 1.1.0.15");
    EXPECT_EQ(GetWindowText(GetDlgItem(m_hwnd, IDOK)), "Close");
    QWidget* dialog = GetWindowWidget(m_hwnd);
    QWidget* product = GetWindowWidget(GetDlgItem(m_hwnd, IDC_ABOUT_PRODUCT));
    EXPECT_EQ(product->font().weight(), QFont::Bold);
    EXPECT_NE(dialog->font().weight(), QFont::Bold);
    // The family must match the dialog's, so that the product name differs by weight and not by
    // typeface.
    EXPECT_EQ(product->font().family(), dialog->font().family());
    EXPECT_NE(GetWindowWidget(GetDlgItem(m_hwnd, IDC_ABOUT_VERSION))->font().weight(), QFont::Bold);

    const struct
    {
        int id;
        std::string text;
        std::string url;
    } links[] = {{IDC_ABOUT_WEB, WEB, WEB}, {IDC_ABOUT_MAIL, "sales@mervantel.example", MAIL}};
    for (const auto& l : links)
    {
        SCOPED_TRACE(l.text);
        CHyperLink* link = Link(l.id);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text().toStdString(), l.text);
        EXPECT_EQ(link->GetURL(), l.url);
        EXPECT_EQ(link->toolTip().toStdString(), l.url);
        // The mask ignores other style bits but demands both of these; one alone would fail.
        EXPECT_EQ(link->GetLinkStyle() & (HLS_UNDERLINE | HLS_HOVERCOLOR),
                  HLS_UNDERLINE | HLS_HOVERCOLOR);
        EXPECT_TRUE(link->font().underline());
    }
}

TEST_F(AboutTest, TheHeaderPictureEndsAtTheRightEdgeWithTheLineBelowIt)
{
    RECT client{};
    ASSERT_TRUE(GetClientRect(m_hwnd, &client));
    const QRect header = Place(IDC_ABOUT_HEADER);
    const QRect line = Place(IDC_ABOUT_LINE);
    // The picture must be wider than the dialog for this test to mean anything: its left edge is
    // then negative. With a client width of 400 and a picture of 500 it would be -100, cutting off
    // the left side.
    ASSERT_GT(header.width(), client.right);
    EXPECT_EQ(header.left(), client.right - header.width());
    EXPECT_EQ(header.left() + header.width(), client.right);
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(line.top(), header.height());
    EXPECT_EQ(line.left(), 0);
    auto* picture = dynamic_cast<QLabel*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_ABOUT_HEADER)));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), header.size());
}

TEST_F(AboutTest, EachLinkStartsTheDefaultProgramWithItsTarget)
{
    // The space in each name shows that a handler's path reaches the starter as one argument, not
    // split in two.
    const std::string opener = DesktopHandler("open er");
    const std::string mailer = DesktopHandler("mail er");
    const struct
    {
        const char* name;
        // Puts a program in the registry for the case; an empty function leaves none, so the
        // desktop's handler is expected. The quoted browser command splits into three arguments
        // with %1 replaced, while /mailurl:%1 stays one argument joined to the address.
        std::function<void()> registry;
        int link;
        Argv started;
    } cases[] = {
        {"the web link and the registered browser",
         [] { RegisterBrowser("\"C:\\Program Files\\Browser\\browser.exe\" -url \"%1\""); },
         IDC_ABOUT_WEB,
         {"C:\\Program Files\\Browser\\browser.exe", "-url", WEB}},
        {"the web link and the desktop's opener", [] {}, IDC_ABOUT_WEB, {opener, WEB}},
        {"the mail link and the registered client",
         [] { RegisterMailer("Test Mail", "\"C:\\Mail\\mail.exe\" /mailurl:%1"); },
         IDC_ABOUT_MAIL,
         {"C:\\Mail\\mail.exe", "/mailurl:" + MAIL}},
        {"the mail link and the desktop's mailer", [] {}, IDC_ABOUT_MAIL, {mailer, MAIL}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new machine for each case: the second expects the desktop's opener although the first
        // registered a browser.
        CTempMachine machine;
        SetDesktop(opener, mailer);
        c.registry();
        CRecordingProgramStarter spy;
        CRecordingMessageBoxService boxes;
        QTest::mouseClick(Link(c.link), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return !spy.Starts().empty(); }));
        // Comparing the whole list also fails if one click starts the program twice.
        EXPECT_EQ(spy.Starts(), std::vector<Argv>{c.started});
        EXPECT_TRUE(boxes.Calls().empty());
    }
}

TEST_F(AboutTest, ALinkThatCannotBeFollowedSaysWhy)
{
    const std::string mailer = DesktopHandler("mailer");
    const struct
    {
        const char* name;
        bool noDesktop;
        DWORD startError;
        int link;
        // Tells the two failures apart: 0 when no handler was found to try, 1 when one was tried
        // and refused. The web link shows the same text for both, so only this count separates
        // them.
        size_t starts;
        const char* shown;
    } cases[] = {
        {"no browser at all", true, ERROR_SUCCESS, IDC_ABOUT_WEB, 0,
         "Failed to start default web browser!"},
        {"a browser that does not start", false, ERROR_FILE_NOT_FOUND, IDC_ABOUT_WEB, 1,
         "Failed to start default web browser!"},
        {"no mail client at all", true, ERROR_SUCCESS, IDC_ABOUT_MAIL, 0,
         "Failed to open default mail client!Please check the error log file."},
        {"a mail client that does not start", false, ERROR_ACCESS_DENIED, IDC_ABOUT_MAIL, 1,
         "Failed to start default mail client!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempMachine machine;
        // The two paths lie inside the new machine, where nothing has created such files.
        if (c.noDesktop)
            SetDesktop(machine.Path("none-open"), machine.Path("none-mail"));
        else
            SetDesktop(DesktopHandler("opener"), mailer);
        CRecordingProgramStarter spy;
        spy.SetError(c.startError);
        CRecordingMessageBoxService boxes;
        QTest::mouseClick(Link(c.link), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Calls().empty(); }));
        EXPECT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, c.shown);
        EXPECT_EQ(boxes.Calls()[0].owner, m_hwnd);
        EXPECT_EQ(spy.Starts().size(), c.starts);
    }
}

TEST_F(AboutTest, TheWebLinkReallyStartsTheBrowserOnItsAddress)
{
    // The desktop's opener is a program that writes down what it was given.
    const std::string opener = m_machine.Path("opener");
    // Each argument is written on a line of its own, so the exact comparison below also proves
    // there was only one. The output is renamed into place when complete, so the waiting test
    // cannot read half of it.
    WriteFileText(opener,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.out\"\n");
    ::chmod(opener.c_str(), 0755);
    // No recording starter is set up in this test, so the click launches the script for real.
    SetDesktop(opener, "/nowhere/mail");
    CRecordingMessageBoxService boxes;
    QTest::mouseClick(Link(IDC_ABOUT_WEB), Qt::LeftButton);
    std::string given;
    EXPECT_TRUE(WaitUntil([&] { return !(given = ReadFileText(opener + ".out")).empty(); }));
    EXPECT_EQ(given, WEB + "\n");
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(AboutTest, CloseEndsTheDialog)
{
    QTest::mouseClick(dynamic_cast<QAbstractButton*>(GetWindowWidget(GetDlgItem(m_hwnd, IDOK))),
                      Qt::LeftButton);
    // The window may go only once messages are pumped, so its handle is polled instead of checked
    // right after the click.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(m_hwnd); }));
}
} // namespace
