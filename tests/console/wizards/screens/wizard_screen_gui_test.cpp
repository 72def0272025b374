// The wizards as a person sees them on a real display: the dialog wizard's white pages over
// the grey sheet, their bold titles, the embedded form in the dialogs' own colours, the
// placeholder's frame showing at the right and at the bottom, and which buttons can be
// clicked; the property sheet's wizard with Finish beside Back and Next. The pictures are
// left in the build's screenshots.
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/console/wizards/UserScript.h"
#include "tests/console/wizards/WizardFixture.h"

namespace
{
using namespace TestWizard;

class WizardScreenTest : public CWizardWindowTest
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CWizardWindowTest::SetUp();
    }
};

const QColor kWhite(Qt::white);
const QColor kInk(Qt::black);
constexpr int kInkTolerance = 70;

// A window's rectangle in the top-level window around it.
QRect Place(HWND window)
{
    QWidget* w = GetWindowWidget(window);
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// Letters in the ink's colour (their edges are smoothed).
int Ink(const QImage& screen, const QRect& area)
{
    return CountNear(screen, area, kInk, kInkTolerance);
}

// The area is all of one colour.
bool Plain(const QImage& screen, const QRect& area, const QColor& colour)
{
    return !area.isEmpty() && CountColour(screen, area, colour) == area.width() * area.height();
}

// The buttons whose letters are drawn in ink, upper case; disabled ones, lower case.
template <class S> std::string InkedButtons(const S& sheet, const QImage& screen)
{
    std::string s;
    for (auto [id, letter] : {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}})
        if (QPushButton* b = sheet.Button(id); b->isVisible())
            s += Ink(screen, Place(GetWindowHandle(b))) > 20 ? static_cast<char>(letter - 'a' + 'A')
                                                             : letter;
    return s;
}

void Save(const QImage& screen, const char* name)
{
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name)))) << name;
}

TEST_F(WizardScreenTest, TheDialogWizardShowsWhitePagesWithBoldTitlesOverItsPlaceholder)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    CTestSheet sheet;
    QImage screen;
    // The picture as the server has it; true when the check holds on it.
    const auto shows = [&](const std::function<bool()>& check)
    {
        if (!sheet.m_hWnd || !sheet.Widget()->isVisible())
            return false;
        screen = ScreenPicture(sheet.Widget());
        return !screen.isNull() && check();
    };
    const auto title = [&](const CDialog& page) { return Place(page.GetDlgItem(IDC_TITLE)); };
    CUserScript user;
    user.When(
            "the welcome page is drawn",
            [&]
            {
                return shows(
                    [&]
                    {
                        const QRect page = Place(sheet.m_welcome.m_hWnd);
                        return Shown(sheet.m_welcome) && Ink(screen, title(sheet.m_welcome)) > 40 &&
                               screen.pixelColor(page.left() + 4, page.bottom() - 4) == kWhite;
                    });
            },
            [&]
            {
                Save(screen, "wizard_welcome.png");
                const QRect placeholder = Place(sheet.GetDlgItem(IDC_PLACEHOLDER));
                const QRect page = Place(sheet.m_welcome.m_hWnd);
                EXPECT_EQ(page, placeholder.adjusted(0, 0, -2, -2));
                // The page covers the frame's left and top lines; the right and the bottom
                // ones show beside it.
                EXPECT_TRUE(Plain(
                    screen,
                    QRect(placeholder.left(), placeholder.top() + 4, 1, placeholder.height() - 8),
                    kWhite));
                EXPECT_EQ(Ink(screen, QRect(placeholder.right(), placeholder.top() + 4, 1,
                                            placeholder.height() - 8)),
                          placeholder.height() - 8);
                EXPECT_EQ(Ink(screen, QRect(placeholder.left() + 4, placeholder.bottom(),
                                            placeholder.width() - 8, 1)),
                          placeholder.width() - 8);
                // White below the texts, grey around the placeholder.
                const QRect text = Place(sheet.m_welcome.GetDlgItem(IDC_TEXT));
                EXPECT_TRUE(Plain(screen,
                                  QRect(page.left(), text.bottom() + 8, page.width(),
                                        page.bottom() - text.bottom() - 8),
                                  kWhite));
                const QRect back = Place(sheet.GetDlgItem(ID_WIZBACK));
                EXPECT_TRUE(Plain(screen,
                                  QRect(0, placeholder.bottom() + 2, sheet.Widget()->width(),
                                        back.top() - placeholder.bottom() - 4),
                                  kGrey));
                // The large title is bold: its 26 letters take more ink than the 43 thin ones of
                // the line below it (drawn thin, they would take less).
                EXPECT_GT(Ink(screen, title(sheet.m_welcome)), Ink(screen, text));
                EXPECT_GT(Ink(screen, text), 40);
                EXPECT_EQ(InkedButtons(sheet, screen), "bNf");
                EXPECT_GT(Ink(screen, Place(sheet.GetDlgItem(IDCANCEL))), 20);
                ClickOn(sheet.Button(ID_WIZNEXT));
            })
        .When(
            "the name page is drawn with its form",
            [&]
            {
                return shows(
                    [&]
                    {
                        if (!Shown(sheet.m_name))
                            return false;
                        const QRect form = Place(sheet.m_name.m_form.m_hWnd);
                        return screen.pixelColor(form.left() + 4, form.bottom() - 4) == kGrey;
                    });
            },
            [&]
            {
                Save(screen, "wizard_name.png");
                const QRect page = Place(sheet.m_name.m_hWnd);
                const QRect form = Place(sheet.m_name.m_form.m_hWnd);
                EXPECT_EQ(form, Place(sheet.m_name.GetDlgItem(IDC_FRAME)).adjusted(1, 1, 0, 0));
                // The form keeps the dialogs' grey below its controls; the page is white
                // around it.
                const QRect edit = Place(sheet.m_name.m_form.GetDlgItem(IDC_NAME));
                EXPECT_TRUE(Plain(screen,
                                  QRect(form.left(), edit.bottom() + 4, form.width(),
                                        form.bottom() - edit.bottom() - 4),
                                  kGrey));
                EXPECT_TRUE(Plain(screen,
                                  QRect(page.left(), form.bottom() + 2, page.width(),
                                        page.bottom() - form.bottom() - 2),
                                  kWhite));
                EXPECT_GT(Ink(screen, Place(sheet.m_name.m_form.GetDlgItem(IDC_TEXT))), 20)
                    << "the label of the name";
                EXPECT_GT(Ink(screen, title(sheet.m_name)), 40);
                EXPECT_EQ(InkedButtons(sheet, screen), "BNf");
                ClickOn(GetWindowWidget(sheet.m_name.m_form.GetDlgItem(IDC_NAME)));
                Type("Ada");
                ClickOn(sheet.Button(ID_WIZNEXT));
            })
        .When(
            "the last page is drawn",
            [&]
            {
                return shows(
                    [&]
                    {
                        return Shown(sheet.m_shield) &&
                               Ink(screen, Place(sheet.m_shield.GetDlgItem(IDC_SHIELD))) > 40;
                    });
            },
            [&]
            {
                Save(screen, "wizard_shield.png");
                EXPECT_EQ(InkedButtons(sheet, screen), "BnF");
                EXPECT_TRUE(sheet.m_shield.Box()->isChecked());
                ClickOn(sheet.Button(ID_WIZFINISH));
            });
    EXPECT_EQ(user.Run([&] { return sheet.DoModal(); }), ID_WIZFINISH);
    EXPECT_EQ(sheet.m_name.m_form.m_name, "Ada");
    EXPECT_TRUE(m_boxes.Calls().empty());
}

TEST_F(WizardScreenTest, TheWinWizardShowsFinishBesideBackAndNextOnItsFirstPage)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    CCheckWizard<CWinWizard> wizard;
    QImage screen;
    CUserScript user;
    user.When(
        "the first page is drawn",
        [&]
        {
            if (!wizard.m_hWnd || !Shown(wizard.m_list))
                return false;
            screen = ScreenPicture(wizard.Widget());
            const QRect page = Place(wizard.m_list.m_hWnd);
            return !screen.isNull() &&
                   screen.pixelColor(page.left() + 4, page.bottom() - 4) == kGrey &&
                   Ink(screen, Place(wizard.m_list.GetDlgItem(IDC_TEXT))) > 40;
        },
        [&]
        {
            Save(screen, "wizard_property_sheet.png");
            // One row along the bottom: Back, Next, Finish (not yet to be clicked), Cancel.
            QRect previous;
            for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL})
            {
                const QRect r = Place(wizard.GetDlgItem(id));
                EXPECT_TRUE(screen.rect().contains(r)) << id;
                if (!previous.isNull())
                {
                    EXPECT_EQ(r.top(), previous.top()) << id;
                    EXPECT_GT(r.left(), previous.right()) << id;
                }
                previous = r;
            }
            EXPECT_EQ(InkedButtons(wizard, screen), "BNf");
            EXPECT_GT(Ink(screen, Place(wizard.GetDlgItem(IDCANCEL))), 20);
            // The page keeps the dialogs' grey (only the dialog wizard's pages are white)
            // below its controls.
            const QRect page = Place(wizard.m_list.m_hWnd);
            const QRect edit = Place(wizard.m_list.GetDlgItem(IDC_NAME));
            EXPECT_TRUE(Plain(screen,
                              QRect(page.left(), edit.bottom() + 4, page.width(),
                                    page.bottom() - edit.bottom() - 4),
                              kGrey));
            Press(Qt::Key_Escape);
        });
    EXPECT_EQ(user.Run([&] { return wizard.DoModal(); }), IDCANCEL);
}
} // namespace
