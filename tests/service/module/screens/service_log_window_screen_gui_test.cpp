// The running service opens its log window on the display of the user's session when a
// client asks for it (procedure 25): a person at that display sees the window, its list
// with the service's lines and its buttons. The picture is left in the build's screenshots.
#include "ServiceRunFixture.h"
#include "RpcFault.h"
#include "ScreenPicture.h"
#include "XvfbDisplay.h"

#include "common/rpc/ProtectionService.h"
#include "platform/session/SessionModel.h"
#include "service/module/ServiceModule.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{
QImage WholeScreen()
{
    QvUi::ProcessGuiEvents(10);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32)
                  : QImage();
}

// Where the picture differs from the one before (the new window), empty when nowhere.
QRect Changed(const QImage& before, const QImage& now)
{
    QRect box;
    for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
            if (now.pixel(x, y) != before.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

std::string ScreenshotFile(const std::string& name)
{
    const std::string folder = std::string(QV_BIN_DIR) + "/../screenshots";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}
} // namespace

class ServiceLogWindowScreenTest : public CServiceRunTest
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CServiceRunTest::SetUp();
        ASSERT_TRUE(QvUi::AttachGuiThread());
        // Qt's xcb platform leaves fontconfig's caches to the service's end too.
        WriteFileText(m_machine.Path("lsan.supp"), "leak:libfontconfig\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + m_machine.Path("lsan.supp")).c_str(), 1);
        CSessionState session;
        session.inputDesktop = DESKTOP_DEFAULT;
        session.taskbar = true;
        session.display = CXvfbDisplay::Get().GetName();
        ASSERT_TRUE(SetScriptedSession(session));
    }
    void TearDown() override
    {
        ::unsetenv("LSAN_OPTIONS");
        CServiceRunTest::TearDown();
    }
};

TEST_F(ServiceLogWindowScreenTest, ProcedureTwentyFiveOpensTheLogWindowOnTheSessionsDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    Install();
    AddAdministrator();
    StartRunning();
    EXPECT_EQ(CountLog("Main: Windows are shown on display " + CXvfbDisplay::Get().GetName() + "."),
              1);
    const QImage before = WholeScreen();

    AsAdministrator(
        [](CLIENT_CONTEXT_HANDLE&)
        {
            LONG shown = -1;
            EXPECT_EQ(CodeOf([&] { shown = RPC_ShowLogWindow(); }), RPC_S_OK);
            EXPECT_EQ(shown, 0);
        });
    // A line of the service's own, once the window is there to show it.
    QRect window;
    ASSERT_TRUE(WaitUntil([&] { return !(window = Changed(before, WholeScreen())).isEmpty(); }));
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(Service(), 200, &st));
    ASSERT_TRUE(WaitUntil([&] { return CountLog("Bad service request: 200") == 1; }));

    // The window as its template makes it, with its list above a row of four buttons.
    QImage screen;
    const QRect firstLine(8 + 4, 8 + 2, 400, 12);
    const auto lineShown = [&](const QImage& s)
    {
        const QRect w = Changed(before, s);
        const QColor paper = s.pixelColor(w.left() + 300, w.top() + 200);
        return CountColour(s, firstLine.translated(w.topLeft()), paper) <
               firstLine.width() * 12 - 40;
    };
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            screen = WholeScreen();
            return lineShown(screen);
        }));
    window = Changed(before, screen);
    EXPECT_NEAR(window.width(), 600, 2);
    EXPECT_NEAR(window.height(), 340, 2);
    const QPoint o = window.topLeft();
    // The list is a white page below which the window's own colour shows.
    const QColor paper = screen.pixelColor(o + QPoint(300, 200));
    const QColor face = screen.pixelColor(o + QPoint(4, 330));
    EXPECT_NE(paper.rgb(), face.rgb());
    EXPECT_GT(paper.lightness(), face.lightness());
    EXPECT_GT(CountColour(screen, QRect(o + QPoint(20, 150), QSize(540, 120)), paper), 540 * 100);
    // The service's lines: letters on the list's first rows.
    EXPECT_LT(CountColour(screen, firstLine.translated(o), paper), firstLine.width() * 12 - 40);
    // Clear, Copy All, Pause and Close: each button shows its text on its face.
    for (const int left : {248, 336, 424, 512})
    {
        const QRect button(o + QPoint(left + 6, 310), QSize(68, 18));
        EXPECT_LT(CountColour(screen, button, face), button.width() * button.height()) << left;
    }
    // Nothing of it on the left of the button row, where the hidden buttons are.
    EXPECT_EQ(CountColour(screen, QRect(o + QPoint(8, 310), QSize(80, 18)), face), 80 * 18);
    EXPECT_TRUE(screen.copy(window.adjusted(-10, -10, 10, 10))
                    .save(QString::fromStdString(ScreenshotFile("service_log_window.png"))));
    Stop();
}
