// The configuration check as a person sees it on a real display, against a real service:
// the batch dialog with the object, the bar and the count; each page of the wizard with its
// explanation, its rows and check boxes, and which buttons can be clicked. The pictures are
// left in the build's screenshots.
#include "../ConfigCheckFixture.h"
#include "ScreenPicture.h"
#include "XvfbDisplay.h"

#include <QProgressBar>
#include <QTest>

namespace
{
const QColor INK(Qt::black);
// The tolerance must take in the softened edges of letters yet leave out the grey of a disabled
// caption, because InkedButtons tells enabled from disabled by this count alone.
constexpr int INK_TOLERANCE = 70;

class ConfigCheckScreensTest : public CConfigCheckFixture
{
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the base fixture is not set up and the test body does
        // not run. Googletest still calls TearDown, which has to cope with that state.
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CConfigCheckFixture::SetUp();
    }
};

QRect Place(HWND window)
{
    // The place is relative to the top-level window, the same origin as a picture taken of that
    // window. Used with a picture of another window it would measure the wrong area.
    QWidget* w = GetWindowWidget(window);
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

int Ink(const QImage& screen, const QRect& area)
{
    return CountNear(screen, area, INK, INK_TOLERANCE);
}

// The buttons whose letters are drawn in ink, upper case; disabled ones, lower case.
std::string InkedButtons(const CDialog& sheet, const QImage& screen)
{
    std::string s;
    // A hidden button adds nothing, so the result tells three states apart: "BNf" means Back and
    // Next can be clicked and Finish is there but grey. The letters come in this fixed order,
    // whatever the layout.
    for (auto [id, letter] : {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}})
        if (const HWND b = sheet.GetDlgItem(id); GetWindowWidget(b)->isVisible())
            s += Ink(screen, Place(b)) > 20 ? static_cast<char>(letter - 'a' + 'A') : letter;
    return s;
}

void Save(const QImage& screen, const char* name)
{
    // Callers save before they measure, so the picture is there to look at when a later
    // expectation fails.
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name)))) << name;
}

// The first row of a list page: its place in the window.
QRect FirstRow(const CCfgListPage& page)
{
    const QTreeWidget* list = page.GetList();
    // visualItemRect covers all columns and answers in viewport coordinates. Mapping from the list
    // instead of its viewport would shift the area by the height of the header. The list needs at
    // least one row.
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    return QRect(list->viewport()->mapTo(list->window(), row.topLeft()), row.size());
}

// The check box of a row is drawn: a checked one holds the mark's ink, an empty one little.
int CheckInk(const QImage& screen, const QRect& row)
{
    // The area is a square of the row's height plus 6 pixels: a row 18 high is measured 24 wide.
    return Ink(screen, QRect(row.left(), row.top(), row.height() + 6, row.height()));
}

TEST_F(ConfigCheckScreensTest, TheBatchShowsTheObjectTheBarAndWhatRemains)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    // The dialog can only be measured while its modal loop runs, so the picture, the places and
    // the bar's value are all taken inside the step for index 2. The other steps just succeed,
    // which lets the run end with IDOK.
    class CShot : public IUpdateCandidates
    {
      public:
        size_t GetCount() const override { return 4; }
        std::string GetPath(size_t index) const override
        {
            return "C:\\Program Files\\Tools\\tool" + std::to_string(index) + ".exe";
        }
        void SetExists(size_t, BOOL) override {}
        BOOL Register(size_t index, CUpdateSysConfigDlg& dialog) override
        {
            if (index != 2)
                return TRUE;
            QWidget* window = GetWindowWidget(dialog.m_hWnd);
            // The window must be on the display and its pending paint events handled before the
            // picture is taken; otherwise the picture could miss the text set for this object.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            QvUi::ProcessGuiEvents(0);
            m_screen = ScreenPicture(window);
            m_object = Place(dialog.GetDlgItem(IDC_UPDATE_OBJECT));
            m_text = Place(dialog.GetDlgItem(IDC_UPDATE_TEXT));
            m_remaining = Place(dialog.GetDlgItem(IDC_UPDATE_REMAINING));
            m_bar = Place(dialog.GetDlgItem(IDC_UPDATE_PROGRESS));
            m_value =
                dynamic_cast<QProgressBar*>(GetWindowWidget(dialog.GetDlgItem(IDC_UPDATE_PROGRESS)))
                    ->value();
            return TRUE;
        }
        QImage m_screen;
        QRect m_object, m_text, m_remaining, m_bar;
        int m_value = -1;
    } shot;
    CUpdateSysConfigDlg dialog(*m_doc);
    dialog.m_nMode = UPDATE_REGISTER_CANDIDATES;
    dialog.m_pCandidates = &shot;
    EXPECT_EQ(IDOK, dialog.DoModal());
    ASSERT_FALSE(shot.m_screen.isNull());
    Save(shot.m_screen, "config_check_batch.png");
    EXPECT_GT(Ink(shot.m_screen, shot.m_text), 100) << "the caption text";
    EXPECT_GT(Ink(shot.m_screen, shot.m_object), 100) << "the path";
    EXPECT_GT(Ink(shot.m_screen, shot.m_remaining), 50) << "2 objects remaining";
    // Two of four done: the bar's left part is filled, its right part is not.
    EXPECT_EQ(1, shot.m_value);
    // The samples lie at one eighth and seven eighths of the width, clear of the frame. A bar at 1
    // of 4 is filled to about a quarter, so the left sample falls inside the fill and the right
    // one outside.
    const QColor left = shot.m_screen.pixelColor(shot.m_bar.left() + shot.m_bar.width() / 8,
                                                 shot.m_bar.center().y());
    const QColor right = shot.m_screen.pixelColor(shot.m_bar.right() - shot.m_bar.width() / 8,
                                                  shot.m_bar.center().y());
    EXPECT_NE(left, right);
}

TEST_F(ConfigCheckScreensTest, EachPageShowsItsTextItsRowsAndItsButtons)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Each list page needs a row of its own: "changed" is altered after it was registered, "gone"
    // is deleted, and "target" gets a replacement announced. All three are registered first, so
    // that the later changes differ from what was recorded.
    Registered("changed");
    Registered("gone");
    const std::string target = Registered("target");
    Modify("changed");
    std::filesystem::remove(LinuxPath("gone"));
    ASSERT_NO_FATAL_FAILURE(AnnounceReplacement(target, "target.new"));
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");

    BOOL due = FALSE;
    CConfigCheck check(*m_doc, 0, due, m_noViews);
    CWinWizard& wizard = check.m_wizard;
    QImage screen;
    // Besides answering whether the page is drawn, this leaves the picture in screen. The step
    // that follows measures that same picture, so it judges exactly what the condition accepted
    // and not a later state.
    const auto shows = [&](const CDialog& page, const std::function<bool()>& drawn)
    {
        if (!wizard.m_hWnd || !Shown(page))
            return false;
        screen = ScreenPicture(GetWindowWidget(wizard.m_hWnd));
        // A window not yet drawn comes as ink all over.
        return !screen.isNull() &&
               Ink(screen, screen.rect()) < screen.width() * screen.height() / 4 && drawn();
    };
    // A list page: its text, its first row and its buttons inked.
    const auto listPage = [&](CCfgListPage& page, const char* file)
    {
        Save(screen, file);
        EXPECT_GT(Ink(screen, Place(page.GetDlgItem(IDC_CFG_TEXT))), 200) << file;
        EXPECT_GT(Ink(screen, FirstRow(page)), 60) << file;
        EXPECT_EQ(InkedButtons(wizard, screen), "BNf") << file;
        for (int id : {IDC_CFG_SELECT_ALL, IDC_CFG_CLEAR_ALL})
            EXPECT_GT(Ink(screen, Place(page.GetDlgItem(id))), 20) << file << id;
    };
    // These are the thresholds that listPage expects for the row and the text, so a page painted
    // only in part is not accepted yet.
    const auto rowDrawn = [&](CCfgListPage& page)
    {
        return Ink(screen, FirstRow(page)) > 60 &&
               Ink(screen, Place(page.GetDlgItem(IDC_CFG_TEXT))) > 200;
    };
    // The first step measures the empty box and the second compares against it. The box's outline
    // has ink of its own, so a tick is recognised by more than 10 extra pixels: after 12 for the
    // empty box, at least 23.
    int emptyBox = -1;
    CUserScript user;
    user.When(
            "the modified files are drawn",
            [&]
            { return shows(check.m_modifiedPage, [&] { return rowDrawn(check.m_modifiedPage); }); },
            [&]
            {
                listPage(check.m_modifiedPage, "config_check_modified.png");
                emptyBox = CheckInk(screen, FirstRow(check.m_modifiedPage));
                Check(check.m_modifiedPage, 0);
            })
        .When(
            "its row is drawn ticked",
            [&]
            {
                return shows(
                    check.m_modifiedPage, [&]
                    { return CheckInk(screen, FirstRow(check.m_modifiedPage)) > emptyBox + 10; });
            },
            [&]
            {
                Save(screen, "config_check_modified_ticked.png");
                ClickOn(GetWindowWidget(wizard.GetDlgItem(ID_WIZNEXT)));
            })
        .When(
            "the pending files are drawn",
            [&]
            { return shows(check.m_replacePage, [&] { return rowDrawn(check.m_replacePage); }); },
            [&]
            {
                listPage(check.m_replacePage, "config_check_pending.png");
                // Both columns hold a path: the old file at the left, the new one at the right.
                const QRect row = FirstRow(check.m_replacePage);
                // The halves stand for the two columns: in a row 400 wide the second area starts
                // 200 further right. A path missing from either column leaves its half below the
                // limit.
                const QRect half(row.left(), row.top(), row.width() / 2, row.height());
                EXPECT_GT(Ink(screen, half), 60);
                EXPECT_GT(Ink(screen, half.translated(row.width() / 2, 0)), 60);
                ClickOn(GetWindowWidget(wizard.GetDlgItem(ID_WIZNEXT)));
            })
        .When(
            "the removed files are drawn",
            [&]
            { return shows(check.m_deletedPage, [&] { return rowDrawn(check.m_deletedPage); }); },
            [&]
            {
                listPage(check.m_deletedPage, "config_check_removed.png");
                ClickOn(GetWindowWidget(wizard.GetDlgItem(ID_WIZNEXT)));
            })
        .When(
            "the last page is drawn",
            [&]
            {
                // The step waits for the second text only; the first text is then measured in the
                // same picture.
                return shows(check.m_finishPage,
                             [&] {
                                 return Ink(screen,
                                            Place(check.m_finishPage.GetDlgItem(IDC_CFG_TEXT2))) >
                                        200;
                             });
            },
            [&]
            {
                Save(screen, "config_check_finish.png");
                EXPECT_GT(Ink(screen, Place(check.m_finishPage.GetDlgItem(IDC_CFG_TEXT))), 100);
                EXPECT_EQ(InkedButtons(wizard, screen), "BnF");
                // The wizard is left by Cancel although Finish is enabled, and check.Run can then
                // return to the script.
                ClickOn(GetWindowWidget(wizard.GetDlgItem(IDCANCEL)));
            });
    user.Run(
        [&]
        {
            check.Run();
            return LRESULT(0);
        });
}
} // namespace
