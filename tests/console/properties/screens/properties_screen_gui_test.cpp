// The three property pages of a running program as a person sees them on a real display,
// against a real service: the tabs, the process text with its bold labels and the green
// verdict beside the shield, the file's location and information, and the registration
// with its command lines and rules. The pictures are left in the build's screenshots.
#include "../PropertiesFixture.h"
#include "ScreenPicture.h"
#include "XvfbDisplay.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

namespace
{
// Opens the property sheet for a real child process on a virtual X display and checks each page
// twice, first by the geometry of its controls and then by the pixels drawn. The helpers measure
// in the coordinates of the sheet's window, so their rectangles can be compared with each other
// and used as areas of its picture. The test first brings the process into the document, then
// builds the sheet from a copy of it and walks through the tabs in order, saving a picture of each
// page.
class PropertiesScreenTest : public CPropertiesFixture
{
  protected:
    // Without a display the skip returns before the base fixture is set up, and the test body does
    // not run. The platform check comes last because another Qt platform plugin would draw nothing
    // on the X display.
    void SetUp() override
    {
        if (!CXvfbDisplay::Get().IsRunning())
            GTEST_SKIP() << CXvfbDisplay::Get().GetReason();
        CPropertiesFixture::SetUp();
        ASSERT_EQ("xcb", QGuiApplication::platformName().toStdString());
    }

    // Where a page's control lies in the sheet's window.
    QRect Place(HWND page, int id) const
    {
        // Controls may sit in different parents, so positions relative to a parent could not be
        // compared; mapping to the top-level window puts them all on one scale.
        QWidget* c = Widget(page, id);
        return QRect(c->mapTo(c->window(), QPoint(0, 0)), c->size());
    }
    // The page's controls lie inside the page and overlap each other nowhere.
    void ExpectApart(HWND page, const std::vector<int>& ids) const
    {
        const QRect face(
            GetWindowWidget(page)->mapTo(GetWindowWidget(page)->window(), QPoint(0, 0)),
            GetWindowWidget(page)->size());
        // The inner loop starts after i, so each pair is tested once: seven controls make 21
        // pairs. Controls that merely touch do not intersect.
        for (size_t i = 0; i < ids.size(); ++i)
        {
            EXPECT_TRUE(face.contains(Place(page, ids[i]))) << ids[i];
            for (size_t j = i + 1; j < ids.size(); ++j)
                EXPECT_FALSE(Place(page, ids[i]).intersects(Place(page, ids[j])))
                    << ids[i] << " " << ids[j];
        }
    }
    // A one-line text shows whole in its control.
    static void ExpectWhole(HWND page, int id)
    {
        QWidget* c = Widget(page, id);
        const QString text = QString::fromStdString(GetWindowText(GetDlgItem(page, id)));
        // A button needs room for its frame or indicator besides the text, so its size hint is
        // used; for other controls the width of the text is enough.
        const int needed = qobject_cast<QAbstractButton*>(c)
                               ? c->sizeHint().width()
                               : c->fontMetrics().horizontalAdvance(text);
        EXPECT_LE(needed, c->width()) << text.toStdString();
    }
    // The colour comes from the control's own palette, so the count does not depend on the theme
    // having black text.
    static int Ink(const QImage& screen, const QRect& area, QWidget* control)
    {
        return CountNear(screen, area, control->palette().color(QPalette::Text), 70);
    }
    // A picture that cannot be written fails the test without ending it, so the remaining pages
    // are still checked.
    void Save(const QImage& screen, const char* name)
    {
        EXPECT_TRUE(screen.save(QString::fromStdString(ScreenshotPath(name)))) << name;
    }
};

TEST_F(PropertiesScreenTest, TheProcessFileAndRulesPagesOfARunningProgram)
{
    CProcessImage* file = m_doc->FindProgramFile(m_allowed);
    ASSERT_NE(nullptr, file);
    // Set before the sheet is built; the rules page is later expected to list exactly these two
    // command lines.
    file->SetCmdLineMask(1);
    file->CommandLines() = {"cat --serve 8080", "cat --quiet"};
    CChild& child = StartCat("allowed");
    // A fatal failure inside PushStart would only leave that function; the wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(PushStart(child));
    // The start reaches the document through the service, so it has to be waited for before the
    // list is copied.
    ASSERT_TRUE(Until([&] { return m_doc->IsCurrentProcess(child.pid); }));
    // Owns the processes that the pointer below refers to. It is declared before the properties
    // object and so is destroyed after it.
    ProcessList copies;
    m_doc->CopyCurrentList(copies);
    CProcess* process = nullptr;
    for (auto& p : copies)
        if (p->GetPid() == child.pid)
            process = p.get();
    ASSERT_NE(nullptr, process);

    CRecordProperties properties(*m_doc, 0, *process, LIST_CURRENT);
    CPropertySheet& sheet = properties.GetSheet();
    // Modeless, so that control returns here and the test can switch tabs while the sheet is open.
    ASSERT_TRUE(sheet.CreateModeless());
    QWidget* window = GetWindowWidget(sheet.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(FileName(m_allowed) + " Properties", window->windowTitle().toStdString());

    // The process page: bold labels, the green verdict, the shield.
    const HWND processPage = properties.GetProcessPage()->m_hWnd;
    ExpectApart(processPage, {IDC_PROCESS_ICON, IDC_PROCESS_INFO_LABEL, IDC_PROCESS_INFO,
                              IDC_PROCESS_VERDICT_LABEL, IDC_PROCESS_VERDICT,
                              IDC_PROCESS_STATUS_LABEL, IDC_PROCESS_STATUS});
    // The process text is left out, because it has several lines and would be measured as a single
    // one.
    for (int id : {IDC_PROCESS_INFO_LABEL, IDC_PROCESS_VERDICT_LABEL, IDC_PROCESS_VERDICT,
                   IDC_PROCESS_STATUS_LABEL, IDC_PROCESS_STATUS})
        ExpectWhole(processPage, id);
    // Position 0 is the first letter of a label. "Process ID:" and its tab take 12 characters, so
    // position 12 is the first digit of the id, which must not be bold.
    EXPECT_TRUE(CRichEdit(GetDlgItem(processPage, IDC_PROCESS_INFO)).IsBoldAt(0));
    EXPECT_FALSE(CRichEdit(GetDlgItem(processPage, IDC_PROCESS_INFO))
                     .IsBoldAt(static_cast<int>(std::string("Process ID:\t").size())));
    const QRect verdict = Place(processPage, IDC_PROCESS_VERDICT);
    const QRect icon = Place(processPage, IDC_PROCESS_ICON);
    // Painting happens some time after the window is exposed, so the picture is awaited. The count
    // is then repeated on the picture returned, which makes a missing verdict fail under its own
    // message.
    QImage screen = WaitForScreen(window, [&](const QImage& p)
                                  { return CountNear(p, verdict, QColor(0, 127, 0), 40) > 20; });
    EXPECT_GT(CountNear(screen, verdict, QColor(0, 127, 0), 40), 20) << "the green verdict";
    EXPECT_GT(CountNear(screen, icon, QColor(0, 150, 60), 30), 100) << "the green shield";
    EXPECT_GT(
        Ink(screen, Place(processPage, IDC_PROCESS_INFO), Widget(processPage, IDC_PROCESS_INFO)),
        200)
        << "the process text";
    Save(screen, "properties_process.png");

    // The file page.
    Tabs(sheet.m_hWnd)->setCurrentIndex(1);
    const HWND filePage = properties.GetFilePage()->m_hWnd;
    // Measuring a page that is not in front would compare its controls with another page's pixels,
    // so the test stops here if the tab did not switch.
    ASSERT_EQ(filePage, ShownPage(sheet.m_hWnd));
    ExpectApart(filePage,
                {IDC_FILE_PICTURE, IDC_FILE_LOCATION_LABEL, IDC_FILE_LOCATION, IDC_FILE_INFO_LABEL,
                 IDC_FILE_INFO, IDC_FILE_CHECKSUM_LABEL, IDC_FILE_CHECKSUM});
    for (int id : {IDC_FILE_LOCATION_LABEL, IDC_FILE_INFO_LABEL, IDC_FILE_CHECKSUM_LABEL,
                   IDC_FILE_LOCATION, IDC_FILE_CHECKSUM})
        ExpectWhole(filePage, id);
    const QRect info = Place(filePage, IDC_FILE_INFO);
    screen = WaitForScreen(window, [&](const QImage& p)
                           { return Ink(p, info, Widget(filePage, IDC_FILE_INFO)) > 300; });
    EXPECT_GT(Ink(screen, info, Widget(filePage, IDC_FILE_INFO)), 300) << "size and times";
    EXPECT_GT(Ink(screen, Place(filePage, IDC_FILE_LOCATION), Widget(filePage, IDC_FILE_LOCATION)),
              60)
        << "the path";
    Save(screen, "properties_file.png");

    // The rules page.
    Tabs(sheet.m_hWnd)->setCurrentIndex(2);
    const HWND rulesPage = properties.GetRulesPage()->m_hWnd;
    ASSERT_EQ(rulesPage, ShownPage(sheet.m_hWnd));
    for (int id : {IDC_RULES_ANY_CMDLINE, IDC_RULES_LISTED_CMDLINES, IDC_RULES_ALLOW_EMPTY,
                   IDC_RULES_ALLOW_INVALID, IDC_RULES_LIST_LABEL, IDC_RULES_ADD, IDC_RULES_REMOVE})
        ExpectWhole(rulesPage, id);
    // The group boxes are missing from this list because they enclose other controls and would
    // count as overlapping; the two checks below test that enclosure instead.
    ExpectApart(rulesPage,
                {IDC_RULES_ANY_CMDLINE, IDC_RULES_LISTED_CMDLINES, IDC_RULES_CMDLINES,
                 IDC_RULES_ADD, IDC_RULES_REMOVE, IDC_RULES_ALLOW_EMPTY, IDC_RULES_CHECKSUM,
                 IDC_RULES_ALLOW_INVALID, IDC_RULES_LIST_LABEL, IDC_RULES_LIST});
    // The groups hold their controls.
    EXPECT_TRUE(
        Place(rulesPage, IDC_RULES_CMDLINE_GROUP).contains(Place(rulesPage, IDC_RULES_CMDLINES)));
    EXPECT_TRUE(
        Place(rulesPage, IDC_RULES_CHECKSUM_GROUP).contains(Place(rulesPage, IDC_RULES_CHECKSUM)));
    auto* lines = As<QListWidget>(rulesPage, IDC_RULES_CMDLINES);
    auto* rules = As<QTableWidget>(rulesPage, IDC_RULES_LIST);
    // Fatal, since the first item of each list is used below and an empty list would give a null
    // pointer.
    ASSERT_EQ(2, lines->count());
    ASSERT_EQ(1, rules->rowCount());
    // Item rectangles are relative to the viewport, which lies inside the list's frame, so they
    // are shifted by the viewport's origin and not by the list's.
    const QPoint linesOrigin = lines->viewport()->mapTo(window, QPoint(0, 0));
    const QRect firstLine = lines->visualItemRect(lines->item(0)).translated(linesOrigin);
    const QPoint rulesOrigin = rules->viewport()->mapTo(window, QPoint(0, 0));
    const QRect ruleRow = rules->visualItemRect(rules->item(0, 0)).translated(rulesOrigin);
    // Waits for both lists, as one may be painted before the other.
    screen =
        WaitForScreen(window, [&](const QImage& p)
                      { return Ink(p, firstLine, lines) > 40 && Ink(p, ruleRow, rules) > 20; });
    EXPECT_GT(Ink(screen, firstLine, lines), 40) << "the first command line";
    EXPECT_GT(Ink(screen, ruleRow, rules), 20) << "the rule's name";
    Save(screen, "properties_rules.png");
}
} // namespace
