// The entry dialogs, the insert dialog and the hash-dispersion dialog as a person sees them
// on a real display, the last two browsing a real service: texts whole and in their places,
// the password hidden, the tree's pictures on the list's face, the selected lines and the
// bucket rows drawn. The pictures are left in the build's screenshots.
#include "../../DialogScreenFixture.h"
#include "../DialogHostFixture.h"
#include "FileText.h"
#include "ScreenPicture.h"

#include "console/panes/dialogs/EntryDialogs.h"
#include "console/panes/dialogs/HashDispersionDlg.h"
#include "console/panes/dialogs/NewExecutablesDlg.h"
#include "platform/ui/Dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

namespace fs = std::filesystem;

namespace
{
// The insert dialog's test demands that not one pixel of this colour reaches the screen.
const QColor MAGENTA(255, 0, 255);
// Counted in the tree with a tolerance of 10, as a sign that the folder pictures were really
// drawn.
const QColor FOLDER_YELLOW(255, 220, 80);

// Adds a width check and an ink count to the dialog fixture. Each test fills the dialog's members,
// creates it, compares the places of the controls, then waits for a picture of the dialog and
// counts coloured pixels inside those same places.
class DialogScreensTest : public TDialogScreenFixture<CDialogHostFixture>
{
  protected:
    // A one-line text shows whole in its control.
    void ExpectWhole(int id) const
    {
        // A button is measured by its size hint, which also makes room for the frame or the check
        // mark. Other controls are measured by the width of their text in their own font.
        QWidget* c = Control(id);
        const QString text = QString::fromStdString(GetWindowText(GetDlgItem(m_hwnd, id)));
        const int needed = qobject_cast<QAbstractButton*>(c)
                               ? c->sizeHint().width()
                               : c->fontMetrics().horizontalAdvance(text);
        EXPECT_LE(needed, c->width()) << text.toStdString();
    }
    // Counts the pixels in the control's rectangle that come near its text colour. The wide
    // tolerance of 70 also takes in the softened edges of the letters, so callers compare with a
    // lower limit and not with an exact number.
    int Ink(const QImage& screen, int id) const
    {
        return CountNear(screen, Place(id), Control(id)->palette().color(QPalette::WindowText), 70);
    }
};

TEST_F(DialogScreensTest, TheUserDialogShowsItsLabelsBesideTheFieldsAndHidesThePassword)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    CNewUserDlg dialog(0);
    // The members are filled before Create so that the controls start with them; level 3 must come
    // out below as "Administrator".
    dialog.m_strName = "operator";
    dialog.m_strDescription = "Night shift";
    dialog.m_nLevel = 3;
    Shown(dialog.Create());
    // The password is put straight into its control. It must not be empty, since the comparison of
    // real and displayed text below would then find them equal.
    SetWindowText(GetDlgItem(m_hwnd, IDC_ENTRY_PASSWORD), "secret");
    const std::vector<int> labels = {IDC_ENTRY_NAME_LABEL, IDC_ENTRY_PASSWORD_LABEL,
                                     IDC_ENTRY_TYPE_LABEL, IDC_ENTRY_DESCRIPTION_LABEL};
    // The order matches the labels above: the loop pairs label i with field i, so a new entry has
    // to go into both lists at the same position.
    const std::vector<int> fields = {IDC_ENTRY_NAME, IDC_ENTRY_PASSWORD, IDC_ENTRY_USER_LEVEL,
                                     IDC_ENTRY_DESCRIPTION};
    std::vector<int> all = labels;
    all.insert(all.end(), fields.begin(), fields.end());
    all.insert(all.end(), {IDOK, IDCANCEL});
    ExpectApart(all);
    for (size_t i = 0; i < labels.size(); ++i)
    {
        ExpectWhole(labels[i]);
        // Each label on its field's line, left of it.
        EXPECT_LT(Place(labels[i]).right(), Place(fields[i]).left());
        // The centres may differ by at most 5 pixels, as a label and its field need not be equally
        // high.
        EXPECT_LT(std::abs(Place(labels[i]).center().y() - Place(fields[i]).center().y()), 6);
    }
    ExpectWhole(IDOK);
    ExpectWhole(IDCANCEL);
    auto* password = Control<QLineEdit>(IDC_ENTRY_PASSWORD);
    // The line edit's text() gives what was entered and displayText() what is drawn; they are the
    // same in the normal echo mode and differ when the input is masked.
    EXPECT_NE(password->text(), password->displayText());
    EXPECT_EQ("Administrator",
              Control<QComboBox>(IDC_ENTRY_USER_LEVEL)->currentText().toStdString());

    // Painting comes after the dialog is shown, so the picture is awaited until one label has
    // enough ink. The other controls are checked on that same picture.
    const QImage screen = WaitForScreen(Dialog(), [&](const QImage& p)
                                        { return Ink(p, IDC_ENTRY_DESCRIPTION_LABEL) > 30; });
    // Places are used directly as pixel coordinates of the picture, so a picture of another size
    // would make all later counts meaningless.
    ASSERT_EQ(screen.size(), Dialog()->size());
    for (int id : labels)
        EXPECT_GT(Ink(screen, id), 30) << id;
    // Edit fields draw with the palette's Text colour, not the WindowText colour that Ink looks
    // for.
    const QColor text = password->palette().color(QPalette::Text);
    EXPECT_GT(CountNear(screen, Place(IDC_ENTRY_NAME), text, 70), 30) << "the name";
    EXPECT_GT(CountNear(screen, Place(IDC_ENTRY_PASSWORD), text, 70), 10) << "the bullets";
    Save(screen, "entry_new_user.png");
}

TEST_F(DialogScreensTest, TheInsertDialogShowsTheHostsTreeTheFilesAndTheSelection)
{
    // Three files lie directly in Tools and one deeper in Sub, so the file list shows whether
    // subfolders were left out.
    const std::string d = m_machine.Path("d");
    for (const char* file : {"Tools/alpha.exe", "Tools/beta.scr", "Tools/gamma.lnk",
                             "Tools/Sub/deep.exe", "Games/chess.exe"})
    {
        // Creating a folder that exists already is no error, so the repeated Tools entries do no
        // harm.
        fs::create_directories(fs::path(d + "/" + file).parent_path());
        WriteFileText(d + "/" + file, "MZ");
    }
    ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
    ASSERT_TRUE(SetMachineSetting("Drive.D", d + ";\\Device\\HarddiskVolume2;fixed"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The rule is added at the host before LoadRules, and the dialog is then given the same name.
    ASSERT_NO_FATAL_FAILURE(AddHostRule("Office"));
    ASSERT_TRUE(m_doc->LoadRules());
    CNewExecutablesDlg dialog(*m_doc, 0);
    dialog.m_ruleNames = {"Office"};
    Shown(dialog.Create());
    auto* tree = Control<QTreeWidget>(IDC_EXEC_TREE);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // The first drive is folded so that its folders push no rows between it and the second drive;
    // Tools needs a visible row for the pixel counts below.
    root->child(0)->setExpanded(false);
    QTreeWidgetItem* drive = root->child(1);
    drive->setExpanded(true);
    QTreeWidgetItem* tools = nullptr;
    for (int i = 0; i < drive->childCount(); ++i)
        if (drive->child(i)->text(0) == "Tools")
            tools = drive->child(i);
    ASSERT_NE(nullptr, tools);
    // Making the folder current fills the file list: alpha, beta and gamma give 3, while deep.exe
    // in Sub is not counted.
    tree->setCurrentItem(tools);
    auto* files = Control<QListWidget>(IDC_EXEC_FILES);
    ASSERT_EQ(3, files->count());
    files->item(0)->setSelected(true);
    files->item(2)->setSelected(true);
    EXPECT_EQ("2 files selected.", GetWindowText(GetDlgItem(m_hwnd, IDC_EXEC_SELECTION)));

    ExpectApart({IDC_EXEC_TREE_LABEL, IDC_EXEC_TREE, IDC_EXEC_RECURSIVE, IDC_EXEC_TYPE_LABEL,
                 IDC_EXEC_TYPE, IDC_EXEC_FILES_LABEL, IDC_EXEC_FILES, IDC_EXEC_SELECTION,
                 IDC_EXEC_TARGET_LABEL, IDC_EXEC_TARGET, IDC_EXEC_INSERT, IDCANCEL});
    for (int id : {IDC_EXEC_TREE_LABEL, IDC_EXEC_RECURSIVE, IDC_EXEC_TYPE_LABEL,
                   IDC_EXEC_FILES_LABEL, IDC_EXEC_TARGET_LABEL, IDC_EXEC_INSERT, IDCANCEL})
        ExpectWhole(id);
    EXPECT_FALSE(Control(IDOK)->isVisible());
    // The tree and the type list on the left, the files and the target on the right.
    EXPECT_LT(Place(IDC_EXEC_TREE).right(), Place(IDC_EXEC_FILES).left());
    EXPECT_LT(Place(IDC_EXEC_TYPE).right(), Place(IDC_EXEC_TARGET).left());
    EXPECT_LT(Place(IDC_EXEC_FILES).bottom(), Place(IDC_EXEC_SELECTION).top());

    // Item rectangles are relative to the viewport; they are moved to the dialog's coordinates,
    // which are those of the picture.
    const QRect toolsRow =
        tree->visualItemRect(tools).translated(tree->viewport()->mapTo(Dialog(), QPoint(0, 0)));
    // The Active group is named outright, so the expected colour does not depend on whether the
    // window is active at this moment.
    const QColor highlight = files->palette().color(QPalette::Active, QPalette::Highlight);
    const QImage screen =
        WaitForScreen(Dialog(), [&](const QImage& p)
                      { return CountNear(p, Place(IDC_EXEC_FILES), highlight, 8) > 200; });
    ASSERT_EQ(screen.size(), Dialog()->size());
    // Folder pictures in the tree, and the selected folder's row highlighted even so.
    EXPECT_GT(CountNear(screen, Place(IDC_EXEC_TREE), FOLDER_YELLOW, 10), 60) << "folders";
    EXPECT_GT(CountNear(screen, toolsRow, highlight, 8), 100) << "the folder's row";
    // The two selected lines are drawn highlighted; the middle one is not.
    const QRect lines = Place(IDC_EXEC_FILES);
    const QPoint listOrigin = files->viewport()->mapTo(Dialog(), QPoint(0, 0));
    for (int i = 0; i < 3; ++i)
    {
        const QRect row = files->visualItemRect(files->item(i)).translated(listOrigin);
        EXPECT_TRUE(lines.contains(row)) << i;
        // The limit equals four full pixel lines of highlight: a row 200 wide needs more than 800
        // such pixels. Row 1 must stay at or below it.
        EXPECT_EQ(i != 1, CountNear(screen, row, highlight, 8) > row.width() * 4) << i;
    }
    EXPECT_GT(Ink(screen, IDC_EXEC_TREE_LABEL), 30);
    EXPECT_EQ(CountColour(screen, screen.rect(), MAGENTA), 0);
    Save(screen, "insert_program_files.png");
}

TEST_F(DialogScreensTest, TheHashDispersionDialogShowsTheBucketsAndTheTotal)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (const char* rule : {"Office", "Games", "Tools", "Mail"})
        ASSERT_NO_FATAL_FAILURE(AddHostRule(rule));
    CHashDispersionDlg dialog(*m_doc, 0);
    Shown(dialog.Create());
    auto* tables = Control<QComboBox>(IDC_HASH_TABLES);
    tables->setCurrentIndex(3);
    auto* list = Control<QTreeWidget>(IDC_HASH_BUCKETS);
    ASSERT_GT(list->topLevelItemCount(), 10);
    // The expected total is built from the monitor's own count for list 60, so it holds whatever
    // the list contains besides the four rules added here.
    const std::string total = "Total count: " + std::to_string(m_monitor->GetListCount(60));
    EXPECT_EQ(total, GetWindowText(GetDlgItem(m_hwnd, IDC_HASH_TOTAL)));
    ExpectApart({IDC_HASH_LIST_LABEL, IDC_HASH_TABLES, IDC_HASH_BUCKETS, IDC_HASH_TOTAL,
                 IDC_HASH_SHOW_EMPTY, IDCANCEL});
    for (int id : {IDC_HASH_LIST_LABEL, IDC_HASH_SHOW_EMPTY, IDCANCEL, IDC_HASH_TOTAL})
        ExpectWhole(id);
    // Two columns of half the list's width less 20 each; their headers show whole.
    const int half = list->contentsRect().width() / 2 - 20;
    // With contents 400 wide each column gets 180, which leaves 40 free.
    for (int column : {0, 1})
    {
        EXPECT_EQ(half, list->columnWidth(column)) << column;
        EXPECT_LT(list->fontMetrics().horizontalAdvance(list->headerItem()->text(column)) + 12,
                  list->columnWidth(column))
            << column;
    }

    const QPoint origin = list->viewport()->mapTo(Dialog(), QPoint(0, 0));
    const QRect firstRow = list->visualItemRect(list->topLevelItem(0)).translated(origin);
    const QColor ink = list->palette().color(QPalette::Text);
    const QImage screen = WaitForScreen(Dialog(), [&](const QImage& p)
                                        { return CountNear(p, firstRow, ink, 70) > 10; });
    ASSERT_EQ(screen.size(), Dialog()->size());
    EXPECT_GT(CountNear(screen, firstRow, ink, 70), 10) << "the first bucket's row";
    // The numbers are right-aligned: the count column's ink lies in its right half.
    const QRect countColumn(origin.x() + list->columnWidth(0), firstRow.top(), list->columnWidth(1),
                            firstRow.height());
    const QRect leftHalf(countColumn.left(), countColumn.top(), countColumn.width() / 2,
                         countColumn.height());
    const QRect rightHalf(countColumn.center().x(), countColumn.top(), countColumn.width() / 2,
                          countColumn.height());
    EXPECT_GT(CountNear(screen, rightHalf, ink, 70), 5);
    // No ink at all is allowed here, which holds only while the count is short enough to fit in
    // the right half.
    EXPECT_EQ(0, CountNear(screen, leftHalf, ink, 70));
    EXPECT_GT(CountNear(screen, Place(IDC_HASH_TOTAL),
                        Control(IDC_HASH_TOTAL)->palette().color(QPalette::Text), 70),
              30)
        << "the total";
    Save(screen, "hash_dispersion.png");
}
} // namespace
