// The blocked-process dialog (full and compact) and its question about child processes as
// a person sees them on a real display: the red band with the name, the pale yellow
// background, the reason in red, the buttons and links with their texts. The pictures are
// left in the build's screenshots.
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/service/resterm/ResTermFixture.h"

#include <QAbstractButton>

#include <memory>

namespace
{
const QColor BAND(128, 0, 0);
const QColor BACKGROUND(255, 255, 222);
const QColor RED(255, 0, 0);
const QColor WHITE(255, 255, 255);

class ResTermScreenTest : public CResTermTest
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CResTermTest::SetUp();
        ASSERT_EQ(static_cast<bool>(OnGui(
                      [] { return QGuiApplication::platformName() == QStringLiteral("xcb"); })),
                  true);
    }

    // Where a control of the window sits in the window's picture.
    static QRect Place(HWND window, int id)
    {
        QWidget* control = GetWindowWidget(GetDlgItem(window, id));
        return control
                   ? QRect(control->mapTo(GetWindowWidget(window), QPoint(0, 0)), control->size())
                   : QRect();
    }

    // The window's part of the screen once the server shows what shows() asks for: the
    // screen as a person sees it there (a window kept on top is read from the screen).
    template <class F> QImage Picture(HWND window, F shows)
    {
        QImage picture;
        OnGui(
            [&]() -> LRESULT
            {
                QWidget* w = GetWindowWidget(window);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                for (;;)
                {
                    QvUi::ProcessGuiEvents(10);
                    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
                    picture = w->screen()
                                  ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
                    if (shows(picture) || std::chrono::steady_clock::now() > end)
                        return 0;
                }
            });
        return picture;
    }

    // Pixels of the area that are not the colour: the letters and lines drawn on it.
    static int Drawn(const QImage& picture, const QRect& area, const QColor& background)
    {
        const QRect inside = area.intersected(picture.rect());
        return inside.width() * inside.height() - CountColour(picture, inside, background);
    }

    static void Save(const QImage& picture, const std::string& name)
    {
        EXPECT_TRUE(picture.save(QString::fromStdString(ScreenshotPath(name)))) << name;
    }
};

TEST_F(ResTermScreenTest, TheFullDialogShowsTheBandTheReasonInRedTheButtonsAndTheLinks)
{
    Start();
    const CProcess p = Blocked(7001, "C:\\Tools\\unknown tool.exe", "", "/quiet");
    const HWND dialog = Show(p);
    ASSERT_NE(dialog, 0u);
    const QRect band(0, 0,
                     static_cast<int>(OnGui([&] { return GetWindowWidget(dialog)->width(); })), 50);
    const QRect reason = Place(dialog, IDC_RT_REASON);
    const QImage picture = Picture(
        dialog, [&](const QImage& shot)
        { return CountColour(shot, band, BAND) > 0 && CountNear(shot, reason, RED, 60) > 20; });
    Save(picture, "resterm_dialog.png");
    const QSize size(static_cast<int>(OnGui([&] { return GetWindowWidget(dialog)->width(); })),
                     static_cast<int>(OnGui([&] { return GetWindowWidget(dialog)->height(); })));
    ASSERT_EQ(picture.size(), size) << "the window has no frame";

    // The band across the top with "Quillorvane" in white near its left end.
    EXPECT_GT(CountColour(picture, band, BAND), band.width() * band.height() / 2);
    EXPECT_GT(CountNear(picture, QRect(10, 10, 120, 24), WHITE, 60), 30) << "the name";
    EXPECT_EQ(CountNear(picture, QRect(band.width() / 2 - 40, 10, 60, 30), WHITE, 60), 0)
        << "nothing else in the middle of the band";
    // Below it the pale yellow of the dialog, the reason in red.
    EXPECT_EQ(picture.pixelColor(10, 300).rgb(), BACKGROUND.rgb());
    EXPECT_EQ(Text(IDC_RT_REASON), "Not registered.");
    EXPECT_GT(CountNear(picture, reason, RED, 60), 20);
    EXPECT_EQ(CountNear(picture, Place(dialog, IDC_RT_REASON_LABEL), RED, 60), 0)
        << "\"Reason:\" is not red";

    // What a person reads: the process, the buttons, the links with their keys.
    EXPECT_NE(InfoText().find("Name:\tunknown tool.exe\n"), std::string::npos);
    EXPECT_NE(InfoText().find("Command line:\t\"C:\\Tools\\unknown tool.exe\" /quiet\n"),
              std::string::npos)
        << InfoText();
    const struct
    {
        int id;
        const char* text;
    } shown[] = {
        {IDC_RT_RESUME, "&Resume"},
        {IDC_RT_TERMINATE, "&Terminate"},
        {IDC_RT_HELP, "&Help"},
        {IDC_RT_INSERT_RULE, "Insert this process into a rule"},
        {IDC_RT_INSERT_KEY, "(Ctrl+I)"},
        {IDC_RT_QUARANTINE, "Put this process in the Quarantine"},
        {IDC_RT_RESUME_RECURSIVE, "Resume installation/upgrade (recursive)"},
    };
    for (const auto& s : shown)
    {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(Text(s.id), s.text);
        EXPECT_TRUE(Visible(s.id));
        const QRect r = Place(dialog, s.id);
        EXPECT_TRUE(QRect(QPoint(0, 0), picture.size()).contains(r));
        EXPECT_GT(Drawn(picture, r, BACKGROUND), 30) << "its text is drawn";
    }
    // The buttons in one row, left to right.
    const QRect resume = Place(dialog, IDC_RT_RESUME);
    const QRect terminate = Place(dialog, IDC_RT_TERMINATE);
    const QRect help = Place(dialog, IDC_RT_HELP);
    EXPECT_EQ(resume.top(), terminate.top());
    EXPECT_LT(resume.right(), terminate.left());
    EXPECT_LT(terminate.right(), help.left());
    // The links below the buttons, one under the other.
    EXPECT_GT(Place(dialog, IDC_RT_INSERT_RULE).top(), resume.bottom());
    EXPECT_GT(Place(dialog, IDC_RT_QUARANTINE).top(), Place(dialog, IDC_RT_INSERT_RULE).bottom());
    EXPECT_GT(Place(dialog, IDC_RT_TASK_LIST).top(),
              Place(dialog, IDC_RT_RESUME_RECURSIVE).bottom());
}

TEST_F(ResTermScreenTest, TheCompactDialogEndsAboveTheLinks)
{
    m_desktop.SetDesktop("Screen-saver");
    Start();
    const HWND dialog = Show(Blocked(7101, "C:\\Tools\\unknown.exe", "/CmdLine", "-x"));
    ASSERT_NE(dialog, 0u);
    const QRect reason = Place(dialog, IDC_RT_REASON);
    const QImage picture =
        Picture(dialog, [&](const QImage& shot) { return CountNear(shot, reason, RED, 60) > 20; });
    Save(picture, "resterm_dialog_compact.png");
    EXPECT_EQ(Text(IDC_RT_REASON), "Unrecognized command line");
    // The picture ends where the links would begin: the buttons are the last thing in it.
    const QRect resume = Place(dialog, IDC_RT_RESUME);
    EXPECT_EQ(picture.height(), Place(dialog, IDC_RT_COMPACT_END).top());
    EXPECT_LT(picture.height(), Place(dialog, IDC_RT_INSERT_RULE).top());
    EXPECT_GT(picture.height(), resume.bottom());
    EXPECT_GT(Drawn(picture, resume, BACKGROUND), 30);
    EXPECT_GT(CountColour(picture, QRect(0, 0, picture.width(), 50), BAND), picture.width() * 25);
    EXPECT_GT(CountNear(picture, reason, RED, 60), 20);
}

TEST_F(ResTermScreenTest, TheQuestionAboutChildProcessesShowsTheProgramAndItsTwoAnswers)
{
    Start();
    const HWND dialog = Show(Blocked(7201, "C:\\Setup\\part.exe"));
    ASSERT_NE(dialog, 0u);
    CProcess installer(7200, "C:\\Setup\\installer.exe");
    installer.SetProcessName("installer.exe");
    auto answer = std::make_shared<LRESULT>(-2);
    QvUi::PostToGuiThread(
        [installer, dialog, answer]
        {
            CAskResumeRecursDlg question(installer, dialog);
            *answer = question.DoModal();
        });
    HWND question = 0;
    ASSERT_TRUE(WaitUntil([&] { return (question = Question()) != 0; }));
    const QRect info = Place(question, IDC_ASK_PROCESS_INFO);
    const QImage picture = Picture(question,
                                   [&](const QImage& shot)
                                   {
                                       const QColor base =
                                           shot.pixelColor(info.right() - 4, info.bottom() - 4);
                                       return Drawn(shot, info, base) > 100;
                                   });
    Save(picture, "resterm_question.png");
    EXPECT_EQ(GetWindowText(question), "Quillorvane");
    EXPECT_EQ(RichEditText(question, IDC_ASK_PROCESS_INFO),
              "Process ID:\t7200\nName:\tinstaller.exe\nPath:\tC:\\Setup\\installer.exe\n");
    const QRect all = Place(question, IDC_ASK_RESUME_ALL);
    const QRect cancel = Place(question, IDCANCEL);
    EXPECT_EQ(GetWindowText(GetDlgItem(question, IDC_ASK_RESUME_ALL)), "&Resume All");
    EXPECT_EQ(GetWindowText(GetDlgItem(question, IDCANCEL)), "Cancel");
    EXPECT_EQ(all.top(), cancel.top());
    EXPECT_LT(all.right(), cancel.left());
    EXPECT_GT(all.top(), info.bottom());
    const QColor face = picture.pixelColor(all.left() + 3, all.top() + all.height() / 2);
    EXPECT_GT(Drawn(picture, all.adjusted(8, 6, -8, -6), face), 20) << "\"Resume All\" is drawn";
    EXPECT_GT(Drawn(picture, cancel.adjusted(8, 6, -8, -6), face), 20) << "\"Cancel\" is drawn";

    PostMessage(question, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(WaitUntil([&] { return *answer == IDCANCEL; }));
}
} // namespace
