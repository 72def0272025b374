// The file-activity pane, the signer pane and the settings pages as a person sees them in
// the console's main window on a real display, connected to a real service. The pictures
// are left in the build's screenshots.
#include "../../../service/monitor/FileActivityFixture.h"
#include "../../frame/FrameScreenFixture.h"
#include "ScreenPicture.h"

#include "common/registry/ProductValues.h"
#include "console/panes/activity/BottomView.h"
#include "console/panes/settings/FrmSettingsUsers.h"
#include "console/panes/signers/FrmCertificates.h"
#include "console/shell/CommandIds.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>

namespace
{
// Drives the console's main window against the service and checks what is really drawn. Every
// rectangle is kept in the coordinates of the frame's widget, the same widget the pictures are
// taken of, so a row's place can be looked up in a picture directly.
class CFormPanesScreenTest : public CFrameScreenFixture
{
  protected:
    // A row of a list as the window shows it.
    QRect RowPlace(CListCtrl& list, int row) const
    {
        // The item's rectangle is relative to the list's viewport, so its corner is mapped to the
        // frame. Right and bottom are exclusive: top 20 and bottom 40 give a height of 20.
        RECT r{};
        EXPECT_TRUE(list.GetItemRect(row, &r));
        auto* view = dynamic_cast<QAbstractItemView*>(list.GetWidget());
        return QRect(view->viewport()->mapTo(m_frame->GetWidget(), QPoint(r.left, r.top)),
                     QSize(r.right - r.left, r.bottom - r.top));
    }
    static QColor Base(CListCtrl& list)
    {
        // Read from the list's own palette, so the check holds under any colour theme.
        return list.GetWidget()->palette().color(QPalette::Base);
    }
    // Letters in the area: enough pixels that are not its background.
    static bool HasLetters(const QImage& screen, const QRect& area, const QColor& background)
    {
        // A 200 by 16 row has 3200 pixels: with 3150 of background the other 50 pass, with 3160
        // the 40 left do not. An empty area never passes.
        return area.width() * area.height() - CountColour(screen, area, background) > 40;
    }
    QImage Picture(const char* name, const std::function<bool(const QImage&)>& shows)
    {
        // The condition runs repeatedly while waiting and once more on the final picture, so it
        // must have no side effects. The picture is saved before the verdict, which leaves a
        // failed one to look at.
        const QImage screen = WaitForScreen(m_frame->GetWidget(), shows);
        EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name)))) << name;
        EXPECT_TRUE(shows(screen)) << name;
        return screen;
    }
    CPaneView* Pane() const { return m_frame->GetPaneFrame()->GetActivePane(); }
};

TEST_F(CFormPanesScreenTest, TheFileActivityPaneWithLiveRows)
{
    // Another platform plugin, such as offscreen, would give pictures that no display ever showed.
    ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    ASSERT_NO_FATAL_FAILURE(StartService());
    // The rule and the bound file come before the program starts, so it is let run and becomes a
    // current process, which the wait below needs.
    AddRule("Editors", 0);
    ASSERT_NO_FATAL_FAILURE(AddBoundFile("editor", "Editors"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    m_frame->GetWidget()->resize(1000, 640);
    CChild& editor = StartCat("editor");
    ASSERT_NO_FATAL_FAILURE(PushStart(editor));
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(editor.pid); }));
    CFileDetPusher files;
    ASSERT_EQ(ERROR_SUCCESS, files.Connect());
    CBottomView& pane = *m_frame->GetBottomPane();
    // For All Current Processes, from the menu.
    const int before = m_log.Count("New FM client");
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FA_ALL_PROCESSES));
    // Compared with the count taken before the command, so a client logged earlier cannot end the
    // wait. The records are pushed only once the new client is there.
    ASSERT_TRUE(Until([&] { return m_log.Count("New FM client") > before; }));
    // Two records name the same file but differ in operation; the three rows expected below show
    // that they are not merged.
    ASSERT_EQ(ERROR_SUCCESS, files.Push({FileRecord(editor.pid, "C:\\Users\\ann\\letter.txt"),
                                         FileRecord(editor.pid, "C:\\Users\\ann\\letter.txt",
                                                    FILEDET_IRP_MJ_WRITE),
                                         FileRecord(editor.pid, "C:\\Users\\ann\\notes.txt")}));
    ASSERT_TRUE(Until([&] { return pane.GetListCtrl().GetItemCount() == 3; }));
    EXPECT_EQ("Showing file activities for ALL process.", pane.GetHeaderText());
    const QRect header = Place(GetWindowWidget(pane.GetDlgItem(IDC_FA_HEADER)));
    const QRect bottom = Place(m_frame->GetBottomView());
    EXPECT_GT(bottom.top(), Place(Tree().GetTree()).bottom());
    const QColor base = Base(pane.GetListCtrl());
    const QColor headerBase =
        GetWindowWidget(pane.GetDlgItem(IDC_FA_HEADER))->palette().color(QPalette::Base);
    Picture("console_file_activity.png",
            [&](const QImage& screen)
            {
                // Each row's place is asked for again at every attempt, so a layout still settling
                // is followed. One row without letters keeps the wait going.
                for (int row = 0; row < 3; ++row)
                    if (!HasLetters(screen, RowPlace(pane.GetListCtrl(), row), base))
                        return false;
                return HasLetters(screen, header, headerBase);
            });
    files.Disconnect();
}

TEST_F(CFormPanesScreenTest, TheSignerPaneAndEachSettingsPage)
{
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Signers, patterns and notification values are stored before the console connects, so the
    // pages have content to show when they are first opened.
    ASSERT_TRUE(m_certs->Add("Acme Software Ltd"));
    ASSERT_TRUE(m_certs->Add("Blue Tools"));
    ASSERT_TRUE(m_rules->SetScriptPatterns(
        1, {"OPT=0\tPAT=*.vbs\t", "OPT=0\tPAT=*.js\t", "OPT=1\tPAT=^.*\\.cmd$\t"}));
    ASSERT_TRUE(ProductValue::EmailNotifyFlags.Set(2));
    ASSERT_TRUE(ProductValue::EmailNotifyFrom.Set("quillorvane@example.org"));
    ASSERT_TRUE(ProductValue::EmailNotifySmtpSrv.Set("smtp.example.org"));
    ASSERT_TRUE(ProductValue::EmailNotifySubject.Set("A program was blocked"));
    ASSERT_TRUE(ProductValue::EmailNotifySendList.Set("ann@example.org,bob@example.org"));
    ASSERT_NO_FATAL_FAILURE(OpenConnected());
    m_frame->GetWidget()->resize(1000, 640);

    struct
    {
        // Serves also as the id of the tree item that opens the page.
        int view;
        const char* picture;
        const char* title; // the frame's title
    } pages[] = {
        {VIEW_CERTIFICATES, "console_signers.png", "Certificates"},
        {VIEW_SETTINGS, "console_settings.png", "Settings"},
        {VIEW_NOTIFICATION, "console_settings_notification.png", "Notification"},
        {VIEW_SCRIPT_FILTER, "console_settings_script_filter.png", "Script Filter"},
        {VIEW_USERS, "console_settings_users.png", "Users and Passwords"},
    };
    for (const auto& page : pages)
    {
        SCOPED_TRACE(page.picture);
        ASSERT_TRUE(Tree().SelectItem(static_cast<UINT>(page.view)));
        // The pane may not have its window yet right after the selection, and its widget is used
        // below.
        ASSERT_TRUE(Until([&] { return Pane() && Pane()->GetSafeHwnd(); }));
        EXPECT_EQ(std::string("(local host) - Quillorvane - [") + page.title + "]",
                  m_frame->GetTitle());
        QWidget* shown = Pane()->GetWidget();
        const QRect place = Place(shown);
        Picture(page.picture,
                [&](const QImage& screen)
                {
                    // The pane is drawn: more than its plain background.
                    const QColor window = shown->palette().color(QPalette::Window);
                    // Of a 600 by 400 pane's 240000 pixels, 237000 of background leave 3000, which
                    // is enough; 239000 leave 1000, which is not. A list's empty area has another
                    // colour and counts as drawn, so this does not prove any text: the row checks
                    // after the loop do.
                    return place.width() * place.height() - CountColour(screen, place, window) >
                           2000;
                });
    }
    // Letters where the rows are: the signer and the user lists.
    ASSERT_TRUE(Tree().SelectItem(VIEW_USERS));
    // The cast gives null when another page is active, so it also checks that the selection took
    // effect.
    auto* users = dynamic_cast<CFrmSettingsUsers*>(Pane());
    ASSERT_NE(nullptr, users);
    // This test adds no users; the three are there from the set-up.
    ASSERT_EQ(3, users->GetListCtrl().GetItemCount());
    const QColor base = Base(users->GetListCtrl());
    // Taken under the same name as in the loop, so the picture with its rows checked replaces the
    // earlier one.
    Picture("console_settings_users.png",
            [&](const QImage& screen)
            {
                for (int row = 0; row < 3; ++row)
                    if (!HasLetters(screen, RowPlace(users->GetListCtrl(), row), base))
                        return false;
                return true;
            });
    ASSERT_TRUE(Tree().SelectItem(VIEW_CERTIFICATES));
    auto* signers = dynamic_cast<CFrmCertificates*>(Pane());
    ASSERT_NE(nullptr, signers);
    // The two signers added at the start of the test.
    ASSERT_EQ(2, signers->GetListCtrl().GetItemCount());
    Picture("console_signers.png",
            [&](const QImage& screen)
            {
                for (int row = 0; row < 2; ++row)
                    if (!HasLetters(screen, RowPlace(signers->GetListCtrl(), row),
                                    Base(signers->GetListCtrl())))
                        return false;
                return true;
            });
}
} // namespace
