// The running service shows its blocked-process dialog on the display of the user's
// session: a person at that display sees the dialog in the bottom-right corner (the display
// has no taskbar), with its red band and pale yellow face, and after Resume the program
// runs and the dialog is gone. The picture is left in the build's screenshots.
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/service/module/BlockedDialogRun.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{
const QColor BAND(128, 0, 0);
const QColor FACE(255, 255, 222);

QImage WholeScreen()
{
    QvUi::ProcessGuiEvents(10);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32)
                  : QImage();
}

std::string ScreenshotFile(const std::string& name)
{
    const std::string folder = std::string(QV_BIN_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

class ServiceBlockedDialogScreenTest : public CBlockedDialogRun<CServiceRunTest>
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CBlockedDialogRun<CServiceRunTest>::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QvUi::AttachGuiThread());
        // Qt's xcb platform leaves fontconfig's caches to the service's end too.
        WriteFileText(m_machine.Path("lsan.supp"), "leak:libfontconfig\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + m_machine.Path("lsan.supp")).c_str(), 1);
        SetSession(CXvfbDisplay::Get().GetName());
    }
    void TearDown() override
    {
        ::unsetenv("LSAN_OPTIONS");
        CBlockedDialogRun<CServiceRunTest>::TearDown();
    }
};

TEST_F(ServiceBlockedDialogScreenTest, ABlockedProgramIsShownOnTheSessionsDisplayUntilResumed)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_NO_FATAL_FAILURE(StartShielded());
    EXPECT_EQ(CountLog("Main: Windows are shown on display " + CXvfbDisplay::Get().GetName() + "."),
              1);
    SetDialogFlag(true);
    CChild& blocked = StartAnnounced("screen-cat");
    ASSERT_TRUE(WaitStatus(blocked.pid, PROCESS_STATUS_BLOCKED));
    const HWND dialog = WaitDialog();
    ASSERT_NE(dialog, 0u) << LogText();

    // Where the service says its window is, the person sees it: in the screen's
    // bottom-right corner, the band across its top and the face below.
    RECT where{};
    EnumWindows(
        [&](const CEnumWindowInfo& w)
        {
            if (w.hwnd == dialog)
                where = w.rect;
            return w.hwnd != dialog;
        });
    const QRect window(where.left, where.top, where.right - where.left, where.bottom - where.top);
    QImage screen;
    const auto shown = [&](const QImage& s)
    {
        return CountColour(s, QRect(window.topLeft() + QPoint(0, 30), QSize(window.width(), 15)),
                           BAND) > window.width() * 10;
    };
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            screen = WholeScreen();
            return shown(screen);
        }));
    EXPECT_EQ(window.right() + 1, screen.width());
    EXPECT_EQ(window.bottom() + 1, screen.height());
    EXPECT_GT(window.width(), 200);
    EXPECT_GT(window.height(), 150);
    // The band is 50 pixels high with the white name on it; the face is pale yellow.
    const QRect band(window.topLeft(), QSize(window.width(), 50));
    EXPECT_GT(CountNear(screen, QRect(window.topLeft() + QPoint(10, 10), QSize(90, 20)),
                        QColor(255, 255, 255), 60),
              30);
    EXPECT_GT(CountColour(screen, band, BAND), band.width() * band.height() / 2);
    EXPECT_EQ(CountColour(screen, QRect(window.topLeft() + QPoint(0, 52), QSize(window.width(), 8)),
                          BAND),
              0);
    EXPECT_GT(CountColour(screen,
                          QRect(window.topLeft() + QPoint(0, 50), window.size() - QSize(0, 50)),
                          FACE),
              window.width() * (window.height() - 50) / 4);
    EXPECT_TRUE(screen.copy(window.adjusted(-10, -10, 10, 10))
                    .save(QString::fromStdString(ScreenshotFile("service_blocked_dialog.png"))));

    // Resume: the program runs and the corner shows what was there before.
    Click(dialog, IDC_RT_RESUME);
    ASSERT_TRUE(WaitStatus(blocked.pid, PROCESS_STATUS_RUNNING)) << LogText();
    EXPECT_TRUE(blocked.Echo('r', 10000));
    EXPECT_TRUE(WaitUntil([&] { return !shown(WholeScreen()); }));
    ASSERT_NO_FATAL_FAILURE(StopService());
}
} // namespace
