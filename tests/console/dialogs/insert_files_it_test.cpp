// The insert dialog browsing a real service's host: its fixed drives with their labels,
// the first one opened, placeholders until a folder is opened, sub-folders reloaded on each
// opening, the files of a folder by type, the selection text, and what the dialog hands to
// the registration road: the chosen files in list order or a recursive scan (asked first
// for a whole drive), with the target rule and the prompt's text.
#include "DialogHostFixture.h"
#include "FileText.h"

#include "console/panes/dialogs/FolderTreeImages.h"
#include "console/panes/dialogs/NewExecutablesDlg.h"
#include "platform/ui/Dialog.h"
#include "tests/console/ModalRun.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace
{
// The patterns the host is asked with for the first file type. They include *.lnk although the
// type's label lists only three extensions, so gamma.lnk is expected whenever that type is chosen.
const char* const EXECUTABLES = "*.exe;*.scr;*.pif;*.lnk";

// One call of the registration road.
struct CInsertCall
{
    // Full host paths such as D:\Tools\beta.scr, in the order the dialog handed them over.
    std::vector<std::string> entries;
    // The bare name of the target rule; empty when the target is the list of all program files.
    std::string rule;
    std::string prompt;
};

// Each test runs on a freshly connected service whose D: is a small folder tree built by SetUp.
// Open creates the dialog with a recording callback in place of the real registration road, the
// helpers drive its controls as a user would, and the tests then compare the controls and
// m_inserts with known names or with the host's own answers.
class InsertFilesTest : public CDialogHostFixture
{
  protected:
    // The base fixture comes first because the machine folder belongs to it. The files and drive
    // settings are in place before Connect, so the service finds them whenever it first looks.
    void SetUp() override
    {
        CDialogHostFixture::SetUp();
        m_d = m_machine.Path("d");
        for (const char* file :
             {"Tools/alpha.exe", "Tools/beta.scr", "Tools/gamma.lnk", "Tools/manual.pif",
              "Tools/readme.txt", "Tools/Sub/deep.exe", "Tools/Sub/saver.scr"})
            Make(file);
        fs::create_directories(m_d + "/Empty");
        // C: is the root of the machine running the tests, so its contents differ from place to
        // place and can only be compared with what the host answers. D: is the fixture's own tree,
        // where exact names can be expected.
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
        LabelTheDisk();
        ASSERT_NO_FATAL_FAILURE(Connect());
        for (const char* rule : {"Office", "Games", "Quarantine"})
            ASSERT_NO_FATAL_FAILURE(AddHostRule(rule));
        // The rules were added on the host after the connection was made. Loading them here puts
        // them into the document, where Open and the target checks read them.
        ASSERT_TRUE(m_doc->LoadRules());
    }

    void TearDown() override
    {
        // The dialog refers to the document and its callback captures this fixture, so it has to
        // go before the base class takes the document down.
        m_dialog.reset();
        CDialogHostFixture::TearDown();
    }

    // Creates a file under D:, with any missing parent folders. Every file gets the same two
    // bytes, readme.txt included, so the extension alone decides which type a file is listed
    // under.
    void Make(const std::string& relative)
    {
        const std::string path = m_d + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, "MZ");
    }

    // The label of the machine root's disk, where a device node of it can be made.
    void LabelTheDisk()
    {
        struct stat st
        {
        };
        const std::string links = m_machine.Path("disk");
        fs::create_directories(links + "/by-label");
        const std::string node = links + "/device";
        // Making a block device node needs privileges a test run may lack. In that case the
        // function leaves early, no links folder is set and m_label stays empty, so the drives are
        // expected as " (C:)" and " (D:)" instead of "Data Disk (C:)" and "Data Disk (D:)".
        if (stat(m_d.c_str(), &st) != 0 || mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0)
            return;
        // Links under by-label write a space as the four characters \x20, and the doubled
        // backslash keeps them literal here. The drive labels must show the decoded form, "Data
        // Disk".
        fs::create_symlink(node, links + "/by-label/Data\\x20Disk");
        ASSERT_TRUE(SetMachineSetting("DiskLinksFolder", links));
        m_label = "Data Disk";
    }

    // The dialog of the document's rules, open and shown; the road records its calls.
    void Open(const std::string& remembered = "")
    {
        m_dialog = std::make_unique<CNewExecutablesDlg>(*m_doc, 0);
        // The rule names, the remembered rule and the callback are all set before Create, because
        // the target list is already filled and its line chosen when Create returns.
        for (const auto& rule : m_doc->GetRules())
            m_dialog->m_ruleNames.push_back(rule->GetName());
        m_dialog->m_strInsertIntoRule = remembered;
        // Records the call instead of registering anything. m_answer is read at the time of the
        // call, so a test can change the outcome between two insertions on the same dialog. The
        // owner check relies on m_hwnd, which is set only after Create has returned, so the
        // callback must not run earlier.
        m_dialog->m_insert = [this](HWND owner, const std::vector<std::string>& entries,
                                    const std::string& rule, const std::string& prompt) -> BOOL
        {
            EXPECT_EQ(owner, m_hwnd);
            m_inserts.push_back({entries, rule, prompt});
            return m_answer;
        };
        m_hwnd = m_dialog->Create();
        ASSERT_NE(0u, m_hwnd);
    }

    template <class T> T* Control(int id) const
    {
        // Gives null when the id has no widget or the widget is of another class. Most callers use
        // the result directly, so a wrong id or type ends the test run rather than failing one
        // expectation.
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(m_hwnd, id)));
    }
    QTreeWidget* Tree() const { return Control<QTreeWidget>(IDC_EXEC_TREE); }
    QTreeWidgetItem* Root() const { return Tree()->topLevelItem(0); }
    // Matches the end of the text only, since the disk label in front may be anything or empty:
    // "Data Disk (D:)" and " (D:)" are both found for 'D'. Null when the host shows no such drive.
    QTreeWidgetItem* Drive(char letter) const
    {
        for (int i = 0; i < Root()->childCount(); ++i)
            if (Root()->child(i)->text(0).endsWith(QString("(%1:)").arg(letter)))
                return Root()->child(i);
        return nullptr;
    }
    // Finds a direct child by its exact text. A null item is accepted and gives null, so a lookup
    // built on a missing drive fails in the caller's assertion instead of crashing here.
    static QTreeWidgetItem* Child(QTreeWidgetItem* item, const char* label)
    {
        for (int i = 0; item && i < item->childCount(); ++i)
            if (item->child(i)->text(0) == label)
                return item->child(i);
        return nullptr;
    }
    static int Image(const QTreeWidgetItem* item)
    {
        return item->data(0, FOLDER_ITEM_IMAGE_ROLE).toInt();
    }
    static std::vector<std::string> Labels(const QTreeWidgetItem* item)
    {
        std::vector<std::string> labels;
        for (int i = 0; i < item->childCount(); ++i)
            labels.push_back(item->child(i)->text(0).toStdString());
        return labels;
    }
    // The one child is the placeholder: no object, the hourglass.
    static void ExpectPlaceholder(const QTreeWidgetItem* item)
    {
        // Stops here unless there is exactly one child, as the checks below read child 0. A fatal
        // failure leaves only this helper; the calling test goes on and is reported as failed.
        ASSERT_EQ(1, item->childCount()) << item->text(0).toStdString();
        const QTreeWidgetItem* child = item->child(0);
        EXPECT_EQ(WORKING_PLACEHOLDER, child->text(0).toStdString());
        EXPECT_EQ(IMAGE_WORKING, Image(child));
        EXPECT_EQ(0u, child->data(0, FOLDER_ITEM_OBJECT_ROLE).value<quintptr>());
        EXPECT_FALSE(item->isExpanded());
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        auto* list = Control<QListWidget>(IDC_EXEC_FILES);
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    std::string SelectionText() const
    {
        return GetWindowText(GetDlgItem(m_hwnd, IDC_EXEC_SELECTION));
    }
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> lines;
        auto* target = Control<QComboBox>(IDC_EXEC_TARGET);
        for (int i = 0; i < target->count(); ++i)
            lines.push_back(target->itemText(i).toStdString());
        return lines;
    }
    void ChooseTarget(const std::string& line)
    {
        auto* target = Control<QComboBox>(IDC_EXEC_TARGET);
        // The whole line must match, case included, so the special targets are chosen by their
        // full text, for example "<Quarantine>" with its brackets.
        const int index = target->findText(QString::fromStdString(line));
        ASSERT_GE(index, 0) << line;
        target->setCurrentIndex(index);
    }
    void SelectLines(const std::vector<std::string>& names)
    {
        auto* list = Control<QListWidget>(IDC_EXEC_FILES);
        // Starts from an empty selection, because setSelected below adds to what is there. An
        // empty list of names therefore leaves nothing selected.
        list->clearSelection();
        for (const std::string& name : names)
        {
            const auto found = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
            // Exactly one match is required, so a misspelt name or one the current type hides
            // stops the selection before front() is used.
            ASSERT_EQ(1, found.size()) << name;
            found.front()->setSelected(true);
        }
    }
    // The click runs the dialog's handler before it returns, so callers can look at m_inserts and
    // the message boxes right after it. Any answer to a message box has to be queued beforehand.
    void Insert() { Control<QAbstractButton>(IDC_EXEC_INSERT)->click(); }
    // D: opened and its Tools folder selected.
    void OpenTools()
    {
        // Expanding replaces the placeholder by the host's folders before the call returns; until
        // then there is no Tools item to find. Making it the current item is what lists its files.
        Drive('D')->setExpanded(true);
        ASSERT_NE(nullptr, Child(Drive('D'), "Tools"));
        Tree()->setCurrentItem(Child(Drive('D'), "Tools"));
    }
    // What the host itself answers.
    std::vector<std::string> HostFiles(const std::string& folder, const std::string& patterns)
    {
        std::vector<std::string> paths;
        EXPECT_TRUE(m_doc->EnumExecutables(folder, patterns, paths));
        return paths;
    }
    static std::vector<std::string> Names(const std::vector<std::string>& paths)
    {
        std::vector<std::string> names;
        // Keeps what follows the last backslash: D:\Tools\alpha.exe becomes alpha.exe. A path
        // without one is kept whole, since npos + 1 wraps to 0.
        for (const std::string& p : paths)
            names.push_back(p.substr(p.find_last_of('\\') + 1));
        return names;
    }
    // Drops the order, for comparing with names written in a test, as the order in which the host
    // lists a folder is not something the tests fix.
    static std::set<std::string> Set(const std::vector<std::string>& items)
    {
        return {items.begin(), items.end()};
    }

    std::string m_d;
    // Empty when the device node could not be made.
    std::string m_label;
    std::unique_ptr<CNewExecutablesDlg> m_dialog;
    HWND m_hwnd = 0;
    std::vector<CInsertCall> m_inserts;
    // What the recording callback returns to the dialog: TRUE for files inserted, FALSE for an
    // insertion that did not take place.
    BOOL m_answer = TRUE;
};

TEST_F(InsertFilesTest, OpensOnTheHostsDrivesWithTheFirstOneOpenAndSelected)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ("Insert Program File(s)", GetWindowText(m_hwnd));
    ASSERT_EQ(1, Tree()->topLevelItemCount());
    EXPECT_EQ("(local host)", Root()->text(0).toStdString());
    EXPECT_EQ(IMAGE_HOST_EXPANDED, Image(Root()));
    EXPECT_TRUE(Root()->isExpanded());
    EXPECT_EQ((std::vector<std::string>{m_label + " (C:)", m_label + " (D:)"}), Labels(Root()));
    ASSERT_EQ(2u, m_dialog->GetRoot()->Drives().size());
    EXPECT_EQ("D:\\", m_dialog->GetRoot()->Drives()[1]->GetPath());

    // C: is open and selected: its files are listed, as the host gives them.
    QTreeWidgetItem* c = Drive('C');
    EXPECT_EQ(c, Tree()->currentItem());
    EXPECT_TRUE(c->isExpanded());
    EXPECT_EQ(IMAGE_DRIVE_EXPANDED, Image(c));
    std::vector<std::string> rootFolders;
    ASSERT_TRUE(m_doc->EnumSubFolders("C:\\", rootFolders));
    // Compared as lists, so the tree must keep the host's order as well as its names.
    EXPECT_EQ(rootFolders, Labels(c));
    EXPECT_EQ(Names(HostFiles("C:\\", EXECUTABLES)), Lines());
    // D: waits behind its placeholder.
    EXPECT_EQ(IMAGE_DRIVE, Image(Drive('D')));
    ExpectPlaceholder(Drive('D'));
    EXPECT_EQ(NO_FILES_SELECTED, SelectionText());

    auto* types = Control<QComboBox>(IDC_EXEC_TYPE);
    ASSERT_EQ(3, types->count());
    EXPECT_EQ("Executable Files (*.exe;*.scr;*.pif)", types->itemText(0).toStdString());
    EXPECT_EQ("Screen Savers (*.scr)", types->itemText(1).toStdString());
    EXPECT_EQ("All Files (*.*)", types->itemText(2).toStdString());
    EXPECT_EQ(0, types->currentIndex());
    EXPECT_FALSE(Control<QCheckBox>(IDC_EXEC_RECURSIVE)->isChecked());

    // The targets: All Program Files, the Quarantine, then the rules from the last one.
    std::vector<std::string> expected = {ALL_PROGRAM_FILES_TARGET, "<Quarantine>"};
    // The Quarantine already has its bracketed line near the top and must not appear a second time
    // among the rules. If the document held Office, Games and Quarantine in that order, the lines
    // after the two special ones would be Games, Office.
    const auto& rules = m_doc->GetRules();
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
        if ((*it)->GetName() != "Quarantine")
            expected.push_back((*it)->GetName());
    EXPECT_EQ(expected, Targets());
    EXPECT_EQ(0, Control<QComboBox>(IDC_EXEC_TARGET)->currentIndex());
    EXPECT_NE(Targets().end(), std::find(Targets().begin(), Targets().end(), "Office"));
}

TEST_F(InsertFilesTest, TheRememberedRuleIsChosenByTheBeginningOfItsLine)
{
    // The remembered text is compared without regard to case and must be a prefix of a line: "off"
    // finds Office, but "Offices" is longer than the line and finds nothing. Without a match the
    // first line is chosen.
    const struct
    {
        const char* remembered;
        const char* chosen;
    } cases[] = {{"", ALL_PROGRAM_FILES_TARGET},
                 {"off", "Office"},
                 {"GAMES", "Games"},
                 {"<quar", "<Quarantine>"},
                 {"Offices", ALL_PROGRAM_FILES_TARGET},
                 {"Nothing", ALL_PROGRAM_FILES_TARGET}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.remembered);
        ASSERT_NO_FATAL_FAILURE(Open(c.remembered));
        EXPECT_EQ(c.chosen, Control<QComboBox>(IDC_EXEC_TARGET)->currentText().toStdString());
        // The dialog leaves the remembered rule as it was.
        EXPECT_EQ(c.remembered, m_dialog->m_strInsertIntoRule);
        // Closes this dialog before the next round, so that two of them never exist at once.
        m_dialog.reset();
    }
}

TEST_F(InsertFilesTest, FoldersOpenFromTheHostAndListTheirFilesByType)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    QTreeWidgetItem* d = Drive('D');
    d->setExpanded(true);
    EXPECT_EQ(IMAGE_DRIVE_EXPANDED, Image(d));
    // Only the two top folders of the fixture are expected; Sub lies a level deeper and is not
    // loaded by opening the drive.
    EXPECT_EQ((std::set<std::string>{"Empty", "Tools"}), Set(Labels(d)));
    for (const char* folder : {"Empty", "Tools"})
    {
        SCOPED_TRACE(folder);
        EXPECT_EQ(IMAGE_FOLDER, Image(Child(d, folder)));
        ExpectPlaceholder(Child(d, folder));
    }
    // A folder without sub-folders loses its placeholder when it opens.
    QTreeWidgetItem* empty = Child(d, "Empty");
    empty->setExpanded(true);
    EXPECT_EQ(0, empty->childCount());
    EXPECT_EQ(IMAGE_FOLDER_EXPANDED, Image(empty));
    empty->setExpanded(false);
    EXPECT_EQ(IMAGE_FOLDER, Image(empty));

    Tree()->setCurrentItem(Child(d, "Tools"));
    // The files of the type chosen, as the host lists them with its patterns.
    const struct
    {
        int type;
        const char* patterns;
        std::set<std::string> names;
    } types[] = {
        {0, EXECUTABLES, {"alpha.exe", "beta.scr", "gamma.lnk", "manual.pif"}},
        {1, "*.scr", {"beta.scr"}},
        {2, "*.*", {"alpha.exe", "beta.scr", "gamma.lnk", "manual.pif", "readme.txt"}},
        {0, EXECUTABLES, {"alpha.exe", "beta.scr", "gamma.lnk", "manual.pif"}},
    };
    // The first row sets the index that is already current, so it checks the list made by
    // selecting the folder. The later rows change the type and check that the list is filled anew,
    // the last one by going back to the first type.
    for (const auto& t : types)
    {
        SCOPED_TRACE(t.patterns);
        Control<QComboBox>(IDC_EXEC_TYPE)->setCurrentIndex(t.type);
        const std::vector<std::string> host = HostFiles("D:\\Tools\\", t.patterns);
        EXPECT_EQ(Names(host), Lines());
        EXPECT_EQ(t.names, Set(Lines()));
        // The dialog keeps the full paths in the order of the lines, and each line carries its
        // index. Together these checks tie line i to path i, which is how a selected name leads
        // back to its file.
        EXPECT_EQ(host, m_dialog->GetFullPaths());
        auto* list = Control<QListWidget>(IDC_EXEC_FILES);
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(i, list->item(i)->data(FILE_LINE_INDEX_ROLE).toInt());
        EXPECT_EQ(NO_FILES_SELECTED, SelectionText());
    }

    // The selection text follows the lines selected.
    const struct
    {
        std::vector<std::string> lines;
        const char* text;
    } selections[] = {{{"alpha.exe"}, "alpha.exe"},
                      {{"alpha.exe", "gamma.lnk"}, "2 files selected."},
                      {{"alpha.exe", "beta.scr", "manual.pif"}, "3 files selected."},
                      {{}, NO_FILES_SELECTED}};
    // One line gives its own name, several give their count and none gives the fixed text. The
    // empty row comes last so that it has a selection to clear.
    for (const auto& s : selections)
    {
        ASSERT_NO_FATAL_FAILURE(SelectLines(s.lines));
        EXPECT_EQ(s.text, SelectionText());
    }

    // Each opening asks the host again: a folder made meanwhile appears.
    d->setExpanded(false);
    EXPECT_EQ(IMAGE_DRIVE, Image(d));
    fs::create_directories(m_d + "/Later");
    d->setExpanded(true);
    EXPECT_EQ((std::set<std::string>{"Empty", "Later", "Tools"}), Set(Labels(d)));
    // The new folder has not been opened, so it too starts with a placeholder.
    ExpectPlaceholder(Child(d, "Later"));
}

TEST_F(InsertFilesTest, TheChosenFilesGoToTheTargetInListOrder)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(OpenTools());

    // Nothing selected: said so, nothing handed on.
    Insert();
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ("Please select the file(s) you would like to insert\nfrom the 'Select files to "
              "insert' list box.",
              m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OK | MB_ICONINFORMATION, m_boxes.Calls()[0].type);
    EXPECT_TRUE(m_inserts.empty());

    // The lines in the order the host listed them, whatever order they were selected in.
    auto inListOrder = [this](const std::set<std::string>& names)
    {
        // Walks the displayed lines rather than the chosen names, so the expected order comes from
        // the list. With gamma.lnk selected before alpha.exe, a list showing alpha.exe first still
        // gives alpha.exe, then gamma.lnk.
        std::vector<std::string> entries;
        for (const std::string& line : Lines())
            if (names.count(line))
                entries.push_back("D:\\Tools\\" + line);
        return entries;
    };
    const struct
    {
        const char* target;
        std::vector<std::string> lines; // selected in this order
        BOOL answer;
        const char* rule;
        const char* prompt;
        BOOL inserted, intoRule; // the flags afterwards
    } cases[] = {
        {"Office",
         {"beta.scr"},
         FALSE,
         "Office",
         "The following file will be inserted into the 'Office' rule:",
         FALSE,
         FALSE},
        {ALL_PROGRAM_FILES_TARGET,
         {"gamma.lnk", "alpha.exe"},
         TRUE,
         "",
         "The following 2 files will be inserted into the 'All Program Files' list:",
         TRUE,
         FALSE},
        {"<Quarantine>",
         {"manual.pif"},
         TRUE,
         "Quarantine",
         "The following file will be inserted into the 'Quarantine' rule:",
         TRUE,
         TRUE},
        {"Games",
         {"manual.pif", "beta.scr", "alpha.exe"},
         TRUE,
         "Games",
         "The following 3 files will be inserted into the 'Games' rule:",
         TRUE,
         TRUE},
    };
    // All rows run on one dialog, so their order matters for the flags. The refused insertion is
    // first, while both flags are still in their initial state, and shows that a refusal sets
    // neither. The insertion into the full list follows before any into a rule, so m_bInserted can
    // be seen set on its own.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prompt);
        m_inserts.clear();
        m_answer = c.answer;
        ASSERT_NO_FATAL_FAILURE(ChooseTarget(c.target));
        ASSERT_NO_FATAL_FAILURE(SelectLines(c.lines));
        Insert();
        ASSERT_EQ(1u, m_inserts.size());
        EXPECT_EQ(inListOrder(Set(c.lines)), m_inserts[0].entries);
        EXPECT_EQ(c.rule, m_inserts[0].rule);
        EXPECT_EQ(c.prompt, m_inserts[0].prompt);
        EXPECT_EQ(c.inserted, m_dialog->m_bInserted);
        EXPECT_EQ(c.intoRule, m_dialog->m_bInsertedIntoRule);
        // The dialog stays for further insertions.
        EXPECT_TRUE(IsWindow(m_hwnd));
    }
    // A double click on a line inserts the selection as well.
    m_inserts.clear();
    ASSERT_NO_FATAL_FAILURE(SelectLines({"beta.scr"}));
    auto* list = Control<QListWidget>(IDC_EXEC_FILES);
    // The signal is raised directly instead of through mouse events, so no click can alter the
    // selection made above.
    emit list->itemDoubleClicked(list->selectedItems().front());
    ASSERT_EQ(1u, m_inserts.size());
    EXPECT_EQ((std::vector<std::string>{"D:\\Tools\\beta.scr"}), m_inserts[0].entries);
    // The one box is still the message from the empty selection at the start; none of the
    // insertions since has shown another.
    EXPECT_EQ(1u, m_boxes.Calls().size());
}

TEST_F(InsertFilesTest, ARecursiveScanTakesTheFolderTreeAndAsksFirstForADrive)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(OpenTools());
    auto* recursive = Control<QCheckBox>(IDC_EXEC_RECURSIVE);
    EXPECT_EQ("Recursively insert all program files in this folder and in all subfolders",
              recursive->text().toStdString());
    // From here the folder selected in the tree and the chosen type decide what is inserted; no
    // line of the file list is selected in this test.
    recursive->setChecked(true);
    EXPECT_FALSE(Control<QListWidget>(IDC_EXEC_FILES)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(IDC_EXEC_SELECTION)->isEnabled());

    // A folder: no question; the host's scan of the folder's tree.
    ASSERT_NO_FATAL_FAILURE(ChooseTarget("Office"));
    Insert();
    EXPECT_TRUE(m_boxes.Calls().empty());
    ASSERT_EQ(1u, m_inserts.size());
    std::vector<std::string> tools;
    ASSERT_TRUE(m_doc->EnumExecRecur("D:\\Tools\\", EXECUTABLES, tools));
    // The first comparison holds the dialog to the host's scan, order included. The second checks
    // that scan against the files SetUp made, so an empty or partial answer from the host cannot
    // pass unnoticed. readme.txt is absent because no pattern covers it.
    EXPECT_EQ(tools, m_inserts[0].entries);
    EXPECT_EQ((std::set<std::string>{"D:\\Tools\\alpha.exe", "D:\\Tools\\beta.scr",
                                     "D:\\Tools\\gamma.lnk", "D:\\Tools\\manual.pif",
                                     "D:\\Tools\\Sub\\deep.exe", "D:\\Tools\\Sub\\saver.scr"}),
              Set(m_inserts[0].entries));
    EXPECT_EQ("The following 6 files will be inserted into the 'Office' rule:",
              m_inserts[0].prompt);
    EXPECT_EQ("Office", m_inserts[0].rule);
    // With the type of screen savers only.
    Control<QComboBox>(IDC_EXEC_TYPE)->setCurrentIndex(1);
    Insert();
    ASSERT_EQ(2u, m_inserts.size());
    EXPECT_EQ((std::set<std::string>{"D:\\Tools\\beta.scr", "D:\\Tools\\Sub\\saver.scr"}),
              Set(m_inserts[1].entries));
    Control<QComboBox>(IDC_EXEC_TYPE)->setCurrentIndex(0);

    // A drive: asked once; Cancel scans nothing, OK the whole drive.
    Tree()->setCurrentItem(Drive('D'));
    const std::string question = "You have chosen to recursively search 'D:\\'\nfor program "
                                 "files.\nThis operation might take a while to complete.\nDo you "
                                 "want to continue?";
    m_inserts.clear();
    m_boxes.QueueAnswer(IDCANCEL);
    Insert();
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_EQ(question, m_boxes.Calls()[0].text);
    EXPECT_EQ(MB_OKCANCEL | MB_ICONQUESTION, m_boxes.Calls()[0].type);
    EXPECT_TRUE(m_inserts.empty());
    // Forgets the cancelled question, so the count of one below belongs to the second attempt
    // alone.
    m_boxes.Clear();
    m_boxes.QueueAnswer(IDOK);
    ASSERT_NO_FATAL_FAILURE(ChooseTarget(ALL_PROGRAM_FILES_TARGET));
    Insert();
    ASSERT_EQ(1u, m_boxes.Calls().size());
    ASSERT_EQ(1u, m_inserts.size());
    std::vector<std::string> host;
    ASSERT_TRUE(m_doc->EnumExecRecur("D:\\", EXECUTABLES, host));
    EXPECT_EQ(host, m_inserts[0].entries);
    // The same six files as for the Tools folder: the drive's only other folder, Empty, adds
    // nothing.
    EXPECT_EQ((std::set<std::string>{"D:\\Tools\\alpha.exe", "D:\\Tools\\beta.scr",
                                     "D:\\Tools\\gamma.lnk", "D:\\Tools\\manual.pif",
                                     "D:\\Tools\\Sub\\deep.exe", "D:\\Tools\\Sub\\saver.scr"}),
              Set(m_inserts[0].entries));
    EXPECT_EQ("The following 6 files will be inserted into the 'All Program Files' list:",
              m_inserts[0].prompt);

    // Unticked, the list is the user's again.
    recursive->setChecked(false);
    EXPECT_TRUE(Control<QListWidget>(IDC_EXEC_FILES)->isEnabled());
    EXPECT_TRUE(Control<QLineEdit>(IDC_EXEC_SELECTION)->isEnabled());
}

TEST_F(InsertFilesTest, ClosingGivesOkOnlyAfterAnInsertionAndEnterEndsNothing)
{
    struct CCase
    {
        bool insert;
        bool closeButton; // else Escape
        LRESULT result;
    };
    // Covers each pairing of insertion and way of closing. The result depends on the insertion
    // alone: Escape after an insertion still gives IDOK, and the Close button without one gives
    // IDCANCEL.
    for (const CCase c : {CCase{false, false, IDCANCEL}, CCase{false, true, IDCANCEL},
                          CCase{true, true, IDOK}, CCase{true, false, IDOK}})
    {
        SCOPED_TRACE(std::to_string(c.insert) + std::to_string(c.closeButton));
        // Built here rather than by Open, because Open creates the window itself while DoModal has
        // to do so in this test. The rule names are left empty and the callback accepts everything
        // without recording it.
        m_dialog = std::make_unique<CNewExecutablesDlg>(*m_doc, 0);
        m_dialog->m_insert = [](HWND, const std::vector<std::string>&, const std::string&,
                                const std::string&) -> BOOL { return TRUE; };
        bool stayed = false;
        const LRESULT result =
            RunModal([&] { return m_dialog->DoModal(); }, [&] { return m_dialog->GetWindow(); },
                     [&](HWND hwnd)
                     {
                         // Set first, as the helpers used below find the controls through m_hwnd.
                         m_hwnd = hwnd;
                         QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Return);
                         // Taken while the modal loop is still running, since the window is about
                         // to be closed. Return was pressed before anything else, so this shows
                         // that it neither closes the dialog nor triggers an ending of its own.
                         stayed = IsWindowVisible(hwnd) != FALSE;
                         if (c.insert)
                         {
                             OpenTools();
                             SelectLines({"alpha.exe"});
                             Insert();
                         }
                         if (c.closeButton)
                             Control<QAbstractButton>(IDCANCEL)->click();
                         else
                             QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Escape);
                     });
        EXPECT_TRUE(stayed);
        EXPECT_EQ(c.result, result);
        m_dialog.reset();
    }
}
TEST_F(InsertFilesTest, AReadOnlySessionIsRefusedTheHostsDrivesAndShowsNone)
{
    // SetUp has connected with a session that may write and has added the rules with it. That
    // session is given up here, and the document connects again as the reader.
    m_doc->Disconnect(TRUE);
    ASSERT_TRUE(m_doc->Connect("", "reader", "rpw", TRUE, FALSE, FALSE));
    ASSERT_FALSE(m_doc->IsWritable());
    ASSERT_NO_FATAL_FAILURE(Open());
    // The host refuses browsing to a reader: the root keeps its picture and has no drives.
    EXPECT_EQ(0, Root()->childCount());
    // Not the expanded picture seen in a normal session. The root has no placeholder either, so
    // there is nothing to open.
    EXPECT_EQ(IMAGE_HOST, Image(Root()));
    EXPECT_TRUE(m_dialog->GetRoot()->Drives().empty());
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(NO_FILES_SELECTED, SelectionText());
    // With no drive and no file to work on, the button brings up one message and hands nothing on.
    Insert();
    ASSERT_EQ(1u, m_boxes.Calls().size());
    EXPECT_TRUE(m_inserts.empty());
}
} // namespace
