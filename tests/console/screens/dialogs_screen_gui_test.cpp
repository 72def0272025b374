// The tip of the day, the update reminder and the About box as a person sees them on a real
// display: their texts whole and in their places, the link colours, the pictures on the
// dialog's face. The pictures are left in the build's screenshots.
#include "common/controls/HyperLink.h"
#include "console/panes/about/AboutDlg.h"
#include "console/panes/tips/TipOfDayDlg.h"
#include "console/panes/tips/UpdateReminderDlg.h"
#include "tests/console/DialogScreenFixture.h"

#include "ScreenPicture.h"
#include "TempMachine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace
{
const QColor MAGENTA(255, 0, 255);

class DialogScreenTest : public TDialogScreenFixture<>
{
  protected:
    // The ink of the text a control shows (its palette's text colour).
    static int Ink(const QImage& screen, const QRect& area, const QColor& colour)
    {
        return CountNear(screen, area, colour, 70);
    }

    CTempMachine m_machine;
};

TEST_F(DialogScreenTest, TheTipOfTheDayShowsItsHeadingItsBlueLinkAndItsPicture)
{
    CTipOfDayDlg dialog(0);
    Shown(dialog.Create());
    auto* text = dynamic_cast<QTextBrowser*>(Control(IDC_TIP_TEXT));
    auto* startup = dynamic_cast<QCheckBox*>(Control(IDC_TIP_STARTUP));
    ASSERT_TRUE(text && startup);
    ExpectApart({IDC_TIP_PICTURE, IDC_TIP_TEXT, IDC_TIP_STARTUP, IDC_TIP_NEXT, IDOK});
    ExpectWhole(startup, startup->text());
    ExpectWhole(Control(IDOK), "Close");
    ExpectWhole(Control(IDC_TIP_NEXT), "Next");
    // Picture beside the text; the box and the buttons in one row below it.
    EXPECT_LT(Place(IDC_TIP_PICTURE).right(), Place(IDC_TIP_TEXT).left());
    EXPECT_LT(Place(IDC_TIP_TEXT).bottom(), Place(IDC_TIP_STARTUP).top());
    EXPECT_LT(Place(IDC_TIP_NEXT).right(), Place(IDOK).left());
    EXPECT_LT(std::abs(Place(IDC_TIP_NEXT).center().y() - Place(IDC_TIP_STARTUP).center().y()), 6);
    // The whole tip fits in the box: nothing to scroll to.
    EXPECT_LE(text->document()->size().height(), text->viewport()->height());

    // Where the heading, the plain "Windows Update" and the link are drawn.
    const QString shown = text->toPlainText();
    auto span = [&](int from, int to)
    {
        QTextCursor a(text->document()), b(text->document());
        a.setPosition(from);
        b.setPosition(to);
        const QRect first = text->cursorRect(a), last = text->cursorRect(b);
        const QPoint origin = text->viewport()->mapTo(Dialog(), QPoint(0, 0));
        return QRect(first.topLeft(), QPoint(last.left(), first.bottom())).translated(origin);
    };
    const CTipLink link = dialog.GetShownLinks().at(0);
    const QRect heading = span(0, 12);
    const QRect plain = span(shown.indexOf("Windows Update"), shown.indexOf("Windows Update") + 14);
    const QRect linked = span(link.start, link.end);
    const QRect picture = Place(IDC_TIP_PICTURE);
    const QColor face = Control(IDC_TIP_PICTURE)->palette().color(QPalette::Button);

    const QImage screen = WaitForScreen(Dialog(), [&](const QImage& p)
                                        { return Ink(p, linked, QColor(0, 0, 255)) > 30; });
    ASSERT_EQ(screen.size(), Dialog()->size());
    const QColor ink = text->palette().color(QPalette::Text);
    EXPECT_GT(Ink(screen, heading, ink), 60) << "the heading's letters";
    EXPECT_GT(Ink(screen, linked, QColor(0, 0, 255)), 30) << "the link in blue";
    EXPECT_EQ(CountNear(screen, plain, QColor(0, 0, 255), 40), 0) << "the plain words not blue";
    EXPECT_GT(Ink(screen, plain, ink), 20) << "the plain words";
    // The heading is bold and larger: its letters carry more ink than as many plain ones.
    EXPECT_GT(heading.height(), plain.height());
    // The bulb is yellow on the dialog's face; no magenta is left anywhere.
    EXPECT_GT(CountNear(screen, picture, QColor(255, 220, 40), 10), 100) << "the bulb";
    EXPECT_EQ(screen.pixelColor(picture.topLeft()).rgb(), face.rgb()) << "the picture's corner";
    EXPECT_EQ(CountColour(screen, screen.rect(), MAGENTA), 0);
    // Close in the button text colour; Next greyed.
    const QColor buttonInk = Control(IDOK)->palette().color(QPalette::Active, QPalette::ButtonText);
    EXPECT_GT(CountNear(screen, Place(IDOK), buttonInk, 40), 20);
    EXPECT_EQ(CountNear(screen, Place(IDC_TIP_NEXT), buttonInk, 40), 0);
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("tip_of_day.png"))));
}

TEST_F(DialogScreenTest, TheUpdateReminderShowsItsWholeQuestionAndTheIntervalChosen)
{
    CUpdateReminderDlg dialog(0);
    dialog.SetInterval(5);
    Shown(dialog.Create());
    auto* question = dynamic_cast<QLabel*>(Control(IDC_REMINDER_TEXT));
    auto* remind = dynamic_cast<QCheckBox*>(Control(IDC_REMIND));
    auto* list = dynamic_cast<QComboBox*>(Control(IDC_REMIND_INTERVAL));
    ASSERT_TRUE(question && remind && list);
    ExpectApart({IDC_REMINDER_PICTURE, IDC_REMINDER_TEXT, IDC_REMIND, IDC_REMIND_INTERVAL,
                 IDC_CHECK_NOW, IDC_REMINDER_CLOSE});
    // The question wraps inside its place and shows whole.
    EXPECT_LE(question->heightForWidth(question->width()), question->height());
    ExpectWhole(remind, remind->text());
    ExpectWhole(list, "2 months");
    ExpectWhole(Control(IDC_CHECK_NOW), "C&heck Now!");
    ExpectWhole(Control(IDC_REMINDER_CLOSE), "&Close");
    EXPECT_EQ(list->currentText().toStdString(), "2 weeks");
    EXPECT_TRUE(remind->isChecked());
    // The box with its list on one line, the buttons in a row below, Check Now first.
    EXPECT_LT(Place(IDC_REMIND).right(), Place(IDC_REMIND_INTERVAL).left());
    EXPECT_LT(std::abs(Place(IDC_REMIND).center().y() - Place(IDC_REMIND_INTERVAL).center().y()),
              4);
    EXPECT_LT(Place(IDC_REMIND_INTERVAL).bottom(), Place(IDC_CHECK_NOW).top());
    EXPECT_LT(Place(IDC_CHECK_NOW).right(), Place(IDC_REMINDER_CLOSE).left());
    EXPECT_EQ(Place(IDC_CHECK_NOW).top(), Place(IDC_REMINDER_CLOSE).top());

    const QRect picture = Place(IDC_REMINDER_PICTURE);
    const QColor face = Control(IDC_REMINDER_PICTURE)->palette().color(QPalette::Button);
    const QImage screen =
        WaitForScreen(Dialog(), [&](const QImage& p)
                      { return CountNear(p, picture, QColor(70, 140, 220), 10) > 100; });
    ASSERT_EQ(screen.size(), Dialog()->size());
    const QColor ink = question->palette().color(QPalette::WindowText);
    // Ink on each of the question's lines: the first, and the last one after the blank line.
    const int line = question->fontMetrics().lineSpacing();
    const QRect questionArea = Place(IDC_REMINDER_TEXT);
    EXPECT_GT(Ink(screen,
                  QRect(questionArea.left(), questionArea.top(), questionArea.width(), line), ink),
              40);
    const int textHeight = question->heightForWidth(question->width());
    EXPECT_GT(Ink(screen,
                  QRect(questionArea.left(), questionArea.top() + textHeight - line,
                        questionArea.width(), line),
                  ink),
              40)
        << "the last line";
    EXPECT_GT(Ink(screen, Place(IDC_REMIND_INTERVAL), list->palette().color(QPalette::ButtonText)),
              20)
        << "the interval's label";
    EXPECT_GT(CountNear(screen, picture, QColor(70, 140, 220), 10), 100) << "the globe";
    EXPECT_GT(CountNear(screen, picture, QColor(40, 200, 40), 10), 40) << "the arrow";
    EXPECT_EQ(screen.pixelColor(picture.topLeft()).rgb(), face.rgb());
    EXPECT_EQ(CountColour(screen, screen.rect(), MAGENTA), 0);
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("update_reminder.png"))));
}

TEST_F(DialogScreenTest, TheAboutBoxShowsItsHeaderItsBoldNameItsVersionAndTwoBlueLinks)
{
    CAboutDlg dialog(0);
    Shown(dialog.Create());
    ExpectApart({IDC_ABOUT_PRODUCT, IDC_ABOUT_VERSION, IDC_ABOUT_WEB, IDC_ABOUT_MAIL, IDOK});
    for (const int id : {IDC_ABOUT_PRODUCT, IDC_ABOUT_VERSION, IDC_ABOUT_WEB, IDC_ABOUT_MAIL})
        ExpectWhole(Control(id), QString::fromStdString(GetWindowText(GetDlgItem(m_hwnd, id))));
    // The links sized to their texts, one below the other, below the version.
    EXPECT_LT(Place(IDC_ABOUT_PRODUCT).bottom(), Place(IDC_ABOUT_VERSION).top());
    EXPECT_LT(Place(IDC_ABOUT_VERSION).bottom(), Place(IDC_ABOUT_WEB).top());
    EXPECT_LT(Place(IDC_ABOUT_WEB).bottom(), Place(IDC_ABOUT_MAIL).top());
    EXPECT_LT(Place(IDC_ABOUT_MAIL).bottom(), Place(IDOK).top());
    const QRect header = Place(IDC_ABOUT_HEADER);
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(Place(IDC_ABOUT_LINE).top(), header.bottom() + 1);
    Control(IDOK)->setFocus(); // the links show their idle colour

    const QRect web = Place(IDC_ABOUT_WEB), mail = Place(IDC_ABOUT_MAIL);
    const QImage screen =
        WaitForScreen(Dialog(),
                      [&](const QImage& p)
                      {
                          return CountNear(p, web, CHyperLink::LinkColour, 40) > 40 &&
                                 CountNear(p, mail, CHyperLink::LinkColour, 40) > 40;
                      });
    ASSERT_EQ(screen.size(), Dialog()->size());
    EXPECT_GT(CountNear(screen, web, CHyperLink::LinkColour, 40), 40) << "the web link";
    EXPECT_GT(CountNear(screen, mail, CHyperLink::LinkColour, 40), 40) << "the mail link";
    // The header's band reaches the right edge, its dark end there, with the red shield.
    const QRect band(0, 0, screen.width(), header.height());
    EXPECT_EQ(CountNear(screen, QRect(screen.width() - 4, 2, 4, 4), QColor(10, 40, 110), 12), 16);
    EXPECT_GT(CountNear(screen, band, QColor(200, 30, 30), 10), 300) << "the shield";
    // The band's left end is its lighter middle: the picture is cut on the left.
    EXPECT_EQ(CountNear(screen, QRect(0, 2, 4, 4), QColor(90, 140, 210), 12), 0);
    // The bold name carries more ink per letter than the version line's letters.
    const QColor ink = Control(IDC_ABOUT_PRODUCT)->palette().color(QPalette::WindowText);
    const int nameInk = Ink(screen, Place(IDC_ABOUT_PRODUCT), ink);
    const int versionInk = Ink(screen, Place(IDC_ABOUT_VERSION), ink);
    EXPECT_GT(nameInk / 11, versionInk / 17) << nameInk << " " << versionInk;
    EXPECT_GT(versionInk, 40);
    EXPECT_EQ(CountNear(screen, Place(IDC_ABOUT_PRODUCT), CHyperLink::LinkColour, 40), 0);
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath("about.png"))));
}
} // namespace
