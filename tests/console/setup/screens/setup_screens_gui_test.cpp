// The setup wizard as a person sees it on a real display, against a real service: each of
// its eight pages with its bold title and its explanation shown whole, its list with one row
// per program of the host (chosen rows in the selection's colour, the running programs' page
// with none chosen), the administrator's boxes and the shield choice, and which buttons can be
// clicked; then the last word of the setup. The pictures are left in the build's screenshots.
#include "../SetupHostFixture.h"
#include "ScreenPicture.h"
#include "XvfbDisplay.h"
#include "tests/console/wizards/UserScript.h"

#include "console/panes/setup/SetupFinishedDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace
{
constexpr int INK_TOLERANCE = 70;
constexpr int COLOUR_TOLERANCE = 12;

class SetupScreensTest : public CSetupHostFixture
{
  protected:
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CSetupHostFixture::SetUp();
    }
};

QRect Place(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// The pixels of the control's own text colour in its place.
int Ink(const QImage& screen, HWND control)
{
    const QWidget* w = GetWindowWidget(control);
    return CountNear(screen, Place(w), w->palette().color(QPalette::WindowText), INK_TOLERANCE);
}

// Every line of a label shows: the text needs no more height than the label has, and no
// ink touches the label's bottom edge (a clipped line would).
void ExpectTextWhole(const QImage& screen, HWND control)
{
    auto* label = qobject_cast<QLabel*>(GetWindowWidget(control));
    ASSERT_NE(nullptr, label);
    const std::string text = label->text().toStdString();
    EXPECT_TRUE(screen.rect().contains(Place(label))) << text;
    if (label->wordWrap())
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << text;
    else
        EXPECT_LE(label->sizeHint().width(), label->width()) << text;
    const QRect place = Place(label);
    const QRect bottom(place.left(), place.bottom(), place.width(), 1);
    EXPECT_EQ(
        0, CountNear(screen, bottom, label->palette().color(QPalette::WindowText), INK_TOLERANCE))
        << text;
    EXPECT_GT(Ink(screen, control), 40) << text;
}

// A button's text shows whole and in its place on the screen: a push button's letters fit
// inside its frame, a check box's or radio button's with its indicator.
void ExpectWholeButton(const QImage& screen, HWND control)
{
    auto* button = qobject_cast<QAbstractButton*>(GetWindowWidget(control));
    ASSERT_NE(nullptr, button);
    const std::string text = button->text().toStdString();
    EXPECT_TRUE(screen.rect().contains(Place(button))) << text;
    if (qobject_cast<QPushButton*>(button))
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text().remove('&')) + 12,
                  button->width())
            << text;
    else
        EXPECT_LE(button->sizeHint().width(), button->width()) << text;
}

// The window is on the screen: a picture of its size, not black where nothing was drawn
// yet (letters cover far less than half of it).
bool Painted(const QImage& screen, const QWidget* window)
{
    const QRect all(QPoint(0, 0), window->size());
    return !screen.isNull() && screen.size() == window->size() &&
           CountNear(screen, all, Qt::black, COLOUR_TOLERANCE) * 2 < all.width() * all.height();
}

// The wizard's buttons whose letters are drawn in ink, upper case; the disabled ones (drawn
// grey), lower case.
std::string InkedButtons(const CDialog& sheet, const QImage& screen)
{
    std::string s;
    for (auto [id, letter] :
         {std::pair{ID_WIZBACK, 'b'}, {ID_WIZNEXT, 'n'}, {ID_WIZFINISH, 'f'}, {IDCANCEL, 'c'}})
        if (const HWND b = sheet.GetDlgItem(id); GetWindowWidget(b)->isVisible())
        {
            const QWidget* w = GetWindowWidget(b);
            const int ink = CountNear(screen, Place(w),
                                      w->palette().color(QPalette::Active, QPalette::ButtonText),
                                      INK_TOLERANCE);
            s += ink > 20 ? static_cast<char>(letter - 'a' + 'A') : letter;
        }
    return s;
}

void Save(const QImage& screen, const std::string& name)
{
    EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name.c_str())))) << name;
}

// Each row of the list as it is painted: '+' when most of the row shows the selection's
// colour and its first cell the selection's text, '-' when most shows the list's own colour
// and its first cell the list's text, '?' otherwise (a row not in sight counts as '?').
std::string PaintedRows(const QImage& screen, const QTableWidget* list)
{
    const QPalette& palette = list->palette();
    const QColor chosen = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor chosenText = palette.color(QPalette::Active, QPalette::HighlightedText);
    const QColor plain = palette.color(QPalette::Active, QPalette::Base);
    const QColor plainText = palette.color(QPalette::Active, QPalette::Text);
    const QRect inSight(list->viewport()->mapTo(list->window(), QPoint(0, 0)),
                        list->viewport()->size());
    std::string rows;
    for (int r = 0; r < list->rowCount(); ++r)
    {
        const QRect first = list->visualRect(list->model()->index(r, 0));
        const QPoint at = list->viewport()->mapTo(list->window(), first.topLeft());
        const QRect cell(at, first.size());
        const QRect row(inSight.left(), at.y(), inSight.width(), first.height());
        if (!inSight.contains(row))
        {
            rows += '?';
            continue;
        }
        const int area = row.width() * row.height();
        const bool selected = CountNear(screen, row, chosen, COLOUR_TOLERANCE) * 2 > area;
        const bool unselected = CountNear(screen, row, plain, COLOUR_TOLERANCE) * 2 > area;
        const QColor ink = selected ? chosenText : plainText;
        bool shown = CountNear(screen, cell, ink, INK_TOLERANCE) > 20;
        // Each column in sight shows its text across its width, as far as the text goes (a
        // text cut down to its first letters would not).
        for (int c = 0; c < list->columnCount(); ++c)
        {
            const QTableWidgetItem* item = list->item(r, c);
            if (list->isColumnHidden(c) || list->columnWidth(c) <= 0 || !item ||
                item->text().isEmpty())
                continue;
            const QRect visual = list->visualRect(list->model()->index(r, c));
            const QRect box(list->viewport()->mapTo(list->window(), visual.topLeft()),
                            visual.size());
            const QRect seen = box.intersected(inSight);
            const int wanted =
                std::min(list->fontMetrics().horizontalAdvance(item->text()), seen.width() - 12);
            int right = -1;
            for (int x = seen.left(); x <= seen.right(); ++x)
                if (CountNear(screen, QRect(x, seen.top() + 2, 1, seen.height() - 4), ink,
                              INK_TOLERANCE) > 0)
                    right = x;
            shown = shown && right - seen.left() >= wanted - 20;
        }
        rows += !shown ? '?' : selected ? '+' : unselected ? '-' : '?';
    }
    return rows;
}

// The header's names as the list has them, and whether each is drawn.
void ExpectHeaders(const QImage& screen, const QTableWidget* list,
                   const std::vector<std::string>& names)
{
    std::vector<std::string> shown;
    const QHeaderView* header = list->horizontalHeader();
    for (int c = 0; c < list->columnCount(); ++c)
    {
        if (list->isColumnHidden(c) || header->sectionSize(c) == 0)
            continue;
        shown.push_back(list->horizontalHeaderItem(c)->text().toStdString());
        const QPoint at =
            header->mapTo(list->window(), QPoint(header->sectionViewportPosition(c), 0));
        const QRect section(at, QSize(std::min(header->sectionSize(c), 80), header->height()));
        EXPECT_GT(CountNear(screen, section,
                            header->palette().color(QPalette::Active, QPalette::ButtonText),
                            INK_TOLERANCE),
                  15)
            << shown.back();
    }
    EXPECT_EQ(names, shown);
}

struct CPageShot
{
    CSetupListDlg* form; // the page's list form, or none
    const char* file;
    const char* title;
    std::string buttons;
    const char* rows;                 // the painted rows of its list, or none
    std::vector<std::string> headers; // the columns in sight
    std::vector<int> texts;           // the form's texts and buttons that must show whole
};

TEST_F(SetupScreensTest, EveryPageShowsItsTitleTextAndChoices)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    Copy("/bin/cat", "d/apps/tool.exe");
    ASSERT_NO_FATAL_FAILURE(Run(m_machine.Path("d/apps/tool.exe"), "\"D:\\apps\\tool.exe\" -u"));

    CSetupWizardSheet sheet(*m_doc, 0);
    const std::vector<int> list = {IDC_SETUP_LIST_LABEL, IDC_SETUP_LIST_HINT, IDC_SETUP_SELECT_ALL};
    // clang-format off
    const std::vector<std::pair<CSetupPage*, CPageShot>> pages = {
        {&sheet.m_wp1stSetup, {nullptr, "setup_1_welcome.png",
            "Welcome to the Quillorvane Setup Wizard", "bNfC", nullptr, {}, {}}},
        {&sheet.m_wpSysProcs, {&sheet.m_wpSysProcs.m_dlg, "setup_2_system.png",
            "System processes", "BNfC", "+++++", {"Name", "Path"}, list}},
        {&sheet.m_wpStartupProcs, {&sheet.m_wpStartupProcs.m_dlg, "setup_3_startup.png",
            "Startup processes", "BNfC", "++", {"Path", "Command line", "Invoked from"}, list}},
        {&sheet.m_wpScrnSave, {&sheet.m_wpScrnSave.m_dlg, "setup_4_screen_savers.png",
            "Screen savers", "BNfC", "++", {"Name", "Path"},
            {IDC_SETUP_LIST_LABEL, IDC_SETUP_SELECT_ALL}}},
        {&sheet.m_wpMiscProcs, {&sheet.m_wpMiscProcs.m_dlg, "setup_5_miscellaneous.png",
            "Miscellaneous processes", "BNfC", "++++", {"Path", "Description"}, list}},
        {&sheet.m_wpCurrentProcs, {&sheet.m_wpCurrentProcs.m_dlg, "setup_6_current.png",
            "Current processes", "BNfC", "-", {"Image", "PID", "Path"}, list}},
        {&sheet.m_wpAdmin, {nullptr, "setup_7_administrator.png",
            "Administrator account", "BNfC", nullptr, {},
            {IDC_ADMIN_NAME_LABEL, IDC_ADMIN_PASSWORD_LABEL, IDC_ADMIN_CONFIRM_LABEL}}},
        {&sheet.m_wpFinish, {nullptr, "setup_8_finish.png",
            "Finish", "BnFC", nullptr, {}, {IDC_FINISH_OFF, IDC_FINISH_ON, IDC_FINISH_TEXT}}},
    };
    // clang-format on
    // The form in the page's frame: the list form, or the administrator's or the shield's.
    const auto form = [&](CSetupPage& page) -> const CDialog&
    {
        if (&page == &sheet.m_wpAdmin)
            return sheet.m_wpAdmin.m_dlg;
        if (&page == &sheet.m_wpFinish)
            return sheet.m_wpFinish.m_dlg;
        for (const auto& [p, shot] : pages)
            if (p == &page && shot.form)
                return *shot.form;
        return page;
    };
    QImage screen;
    // The page is up and drawn: its title, its explanation and the first text of its form.
    const auto drawn = [&](CSetupPage& page, const CPageShot& shot)
    {
        if (!sheet.IsScanned() || !page.m_hWnd || !GetWindowWidget(page.m_hWnd)->isVisible())
            return false;
        QWidget* window = GetWindowWidget(sheet.m_hWnd);
        screen = ScreenPicture(window);
        return Painted(screen, window) && Ink(screen, page.GetDlgItem(IDC_SETUP_TITLE)) > 40 &&
               Ink(screen, page.GetDlgItem(IDC_SETUP_TEXT)) > 40 &&
               (shot.texts.empty() || Ink(screen, form(page).GetDlgItem(shot.texts.front())) > 20);
    };
    CUserScript user;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        CSetupPage& page = *pages[i].first;
        const CPageShot shot = pages[i].second;
        user.When(
            shot.file, [&, shot] { return drawn(page, shot); },
            [&, shot, i]
            {
                Save(screen, shot.file);
                const HWND title = page.GetDlgItem(IDC_SETUP_TITLE);
                const HWND text = page.GetDlgItem(IDC_SETUP_TEXT);
                EXPECT_EQ(GetWindowText(title), shot.title);
                EXPECT_EQ(GetWindowText(sheet.m_hWnd),
                          "Quillorvane Setup Wizard - Step " + std::to_string(i + 1) + " of 8");
                EXPECT_EQ(InkedButtons(sheet, screen), shot.buttons);
                for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL})
                    ExpectWholeButton(screen, sheet.GetDlgItem(id));
                ExpectTextWhole(screen, title);
                ExpectTextWhole(screen, text);
                // The title in its bold font: more ink per letter than the explanation.
                const double titleInk =
                    static_cast<double>(Ink(screen, title)) / GetWindowText(title).size();
                const double textInk =
                    static_cast<double>(Ink(screen, text)) / GetWindowText(text).size();
                EXPECT_GT(titleInk, textInk * 1.2);
                const CDialog& child = form(page);
                for (int id : shot.texts)
                {
                    SCOPED_TRACE(id);
                    const HWND control = child.GetDlgItem(id);
                    ASSERT_NE(0u, control);
                    if (qobject_cast<QLabel*>(GetWindowWidget(control)))
                        ExpectTextWhole(screen, control);
                    else
                        ExpectWholeButton(screen, control);
                }
                if (shot.form)
                {
                    QTableWidget* rows = shot.form->List();
                    EXPECT_TRUE(screen.rect().contains(Place(rows)));
                    EXPECT_EQ(PaintedRows(screen, rows), shot.rows);
                    ExpectHeaders(screen, rows, shot.headers);
                    EXPECT_FALSE(rows->horizontalScrollBar()->isVisible()) << "columns fit";
                }
                if (&page == &sheet.m_wpCurrentProcs)
                {
                    // The process id shows whole, not cut to its first digits.
                    QTableWidget* rows = shot.form->List();
                    ASSERT_EQ(1, rows->rowCount());
                    const QString pid = rows->item(0, 1)->text();
                    EXPECT_GE(rows->columnWidth(1), rows->fontMetrics().horizontalAdvance(pid) + 8)
                        << pid.toStdString();
                }
                if (&page == &sheet.m_wpAdmin)
                {
                    const CSetupAdminDlg& admin = sheet.m_wpAdmin.m_dlg;
                    EXPECT_EQ("Administrator", GetWindowText(admin.GetDlgItem(IDC_ADMIN_NAME)));
                    EXPECT_GT(Ink(screen, admin.GetDlgItem(IDC_ADMIN_NAME)), 40)
                        << "the name Administrator";
                    SetWindowText(admin.GetDlgItem(IDC_ADMIN_PASSWORD), "Secret1");
                    SetWindowText(admin.GetDlgItem(IDC_ADMIN_CONFIRM), "Secret1");
                }
                if (&page == &sheet.m_wpFinish)
                {
                    const CSetupShieldChoiceDlg& shield = sheet.m_wpFinish.m_dlg;
                    auto* on = qobject_cast<QAbstractButton*>(
                        GetWindowWidget(shield.GetDlgItem(IDC_FINISH_ON)));
                    auto* off = qobject_cast<QAbstractButton*>(
                        GetWindowWidget(shield.GetDlgItem(IDC_FINISH_OFF)));
                    ASSERT_TRUE(on && off);
                    EXPECT_TRUE(on->isChecked());
                    EXPECT_FALSE(off->isChecked());
                    ClickOn(qobject_cast<QPushButton*>(
                        GetWindowWidget(sheet.GetDlgItem(ID_WIZFINISH))));
                    return;
                }
                ClickOn(qobject_cast<QPushButton*>(GetWindowWidget(sheet.GetDlgItem(ID_WIZNEXT))));
            });
    }
    ASSERT_EQ(user.Run([&] { return sheet.DoModal(); }, 60000), ID_WIZFINISH);
    EXPECT_TRUE(m_boxes.Calls().empty());

    // The setup's last word, over no window.
    CUserScript finished;
    finished.When(
        "the finished dialog is drawn",
        [&]
        {
            QWidget* modal = QApplication::activeModalWidget();
            const HWND dialog = modal ? GetWindowHandle(modal) : 0;
            if (!dialog || !GetDlgItem(dialog, IDC_SETUP_FINISHED_TEXT))
                return false;
            screen = ScreenPicture(modal);
            return Painted(screen, modal) &&
                   Ink(screen, GetDlgItem(dialog, IDC_SETUP_FINISHED_TEXT)) > 40;
        },
        [&]
        {
            QWidget* modal = QApplication::activeModalWidget();
            const HWND dialog = GetWindowHandle(modal);
            Save(screen, "setup_finished.png");
            for (int id : {IDC_SETUP_FINISHED_TEXT, IDC_SETUP_FINISHED_README,
                           IDC_SETUP_FINISHED_SECTIONS, IDC_SETUP_FINISHED_SUPPORT})
            {
                SCOPED_TRACE(id);
                ExpectTextWhole(screen, GetDlgItem(dialog, id));
            }
            for (int id : {IDC_LAUNCH_README, IDOK})
                ExpectWholeButton(screen, GetDlgItem(dialog, id));
            auto* box =
                qobject_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(dialog, IDC_LAUNCH_README)));
            EXPECT_TRUE(box->isChecked());
            box->setChecked(false);
            ClickOn(qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, IDOK))));
        });
    EXPECT_EQ(finished.Run([&] { return sheet.ApplySetup(0); }, 60000), TRUE);
}
} // namespace
