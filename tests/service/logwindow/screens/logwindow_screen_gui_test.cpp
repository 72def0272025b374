// The log window as a person sees it on a real display: its buttons and their texts, where
// they sit, its lines, and the colour of the selected line. The picture is left in the
// build's screenshots.
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/service/logwindow/LogWindowFixture.h"

namespace
{
class LogWindowScreenTest : public CLogWindowTest
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CLogWindowTest::SetUp();
    }

    QWidget* Control(int id) const { return GetWindowWidget(GetDlgItem(m_hwnd, id)); }
    QRect Place(int id) const
    {
        QWidget* control = Control(id);
        return QRect(control->mapTo(GetWindowWidget(m_hwnd), QPoint(0, 0)), control->size());
    }
};

TEST_F(LogWindowScreenTest, TheWindowShowsItsLinesButtonsAndTheSelectedLine)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    Open();
    const std::vector<std::string> lines = {
        "12:00:01 PM\tUSER\tQuillorvaneSrv started",
        "12:00:02 PM\tWARNING\tProcessMonitor: driver not loaded", "Source.cpp<42> : a debug line"};
    for (const auto& line : lines)
        AddAndShow(line);
    QWidget* dialog = GetWindowWidget(m_hwnd);
    EXPECT_EQ(GetWindowText(m_hwnd), "Mervantel Quillorvane Log Window");

    // The buttons a person sees, with their texts, in one row along the bottom right, in
    // this order; the three hidden ones are not to be seen.
    const struct
    {
        int id;
        const char* text;
    } buttons[] = {{IDC_LOG_CLEAR, "Clear"},
                   {IDC_LOG_COPYALL, "Copy All"},
                   {IDC_LOG_PAUSE, "Pause"},
                   {IDCANCEL, "Close"}};
    QRect previous;
    for (const auto& b : buttons)
    {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(GetWindowText(GetDlgItem(m_hwnd, b.id)), b.text);
        EXPECT_TRUE(Control(b.id)->isVisible());
        const QRect r = Place(b.id);
        EXPECT_TRUE(dialog->rect().contains(r));
        if (!previous.isNull())
        {
            EXPECT_EQ(r.top(), previous.top());
            EXPECT_GT(r.left(), previous.right());
        }
        previous = r;
    }
    EXPECT_LE(dialog->width() - previous.right(), 16) << "Close sits at the right edge";
    EXPECT_LE(dialog->height() - previous.bottom(), 16) << "the row sits at the bottom";
    for (int hidden : {IDC_LOG_E, IDC_LOG_P, IDC_LOG_S})
        EXPECT_FALSE(Control(hidden)->isVisible()) << hidden;
    // The list fills the window above the buttons.
    const QRect list = Place(IDC_LOG_LIST);
    EXPECT_LT(list.bottom(), previous.top());
    EXPECT_GE(list.width(), dialog->width() - 32);

    // Its lines, and the second one selected.
    ASSERT_EQ(List().GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Line(i), lines[static_cast<size_t>(i)]);
    QListWidget* widget = ListWidget();
    widget->setFocus();
    widget->setCurrentRow(1);
    const auto row = [&](int i)
    {
        const QRect r = widget->visualItemRect(widget->item(i));
        return QRect(widget->viewport()->mapTo(dialog, r.topLeft()), r.size());
    };
    const QPalette::ColorGroup group =
        widget->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QColor highlight = widget->palette().color(group, QPalette::Highlight);
    const QColor base = widget->palette().color(group, QPalette::Base);
    // A spot of each row to the right of its text: the selected row shows the highlight.
    const auto spot = [&](int i) { return QPoint(row(i).right() - 4, row(i).center().y()); };
    const QImage screen =
        WaitForScreen(dialog, [&](const QImage& picture)
                      { return picture.pixelColor(spot(1)).rgb() == highlight.rgb(); });
    ASSERT_EQ(screen.size(), dialog->size());
    EXPECT_EQ(screen.pixelColor(spot(1)).rgb(), highlight.rgb()) << "the selected line";
    EXPECT_EQ(screen.pixelColor(spot(0)).rgb(), base.rgb()) << "a line not selected";
    EXPECT_EQ(screen.pixelColor(spot(2)).rgb(), base.rgb()) << "a line not selected";
    for (int i = 0; i < 3; ++i)
    {
        // The letters: many pixels of a line differ from its background.
        const QRect r = row(i);
        const QColor background = i == 1 ? highlight : base;
        EXPECT_GT(r.width() * r.height() - CountColour(screen, r, background), 50) << "line " << i;
    }
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("log_window.png"))));
}
} // namespace
