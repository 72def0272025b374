/*
 * Browses the host's drives and folders, lists their program files and hands the chosen paths to
 * m_insert. Expanding an item loads its children from the host through OnItemExpanding; a new
 * current item or file type runs ListFiles, which refills the list and m_fullPaths together.
 * OnInsert takes its paths from there or from a recursive search, and the dialog stays open for
 * further inserts until OnClose reports whether one succeeded. The tree's items hold plain
 * pointers to objects owned below m_root, so items have to be deleted before their objects.
 */
#include "console/panes/dialogs/NewExecutablesDlg.h"

#include "console/panes/dialogs/DialogControls.h"
#include "console/panes/dialogs/FolderTreeImages.h"
#include "console/panes/dialogs/QuarantineName.h"
#include "console/registration/InsertFilesRoad.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <cstdio>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
// Item data of the target lines after the first.
constexpr int TARGET_QUARANTINE = 1;
// A rule line is its rule's name, whereas the Quarantine's line wears angle brackets; the item
// data tells OnInsert which of the two it has.
constexpr int TARGET_RULE = 2;

void RegisterTemplate()
{
    if (HasDialogTemplate(IDD_NEW_EXECUTABLES))
        return;
    CDialogTemplate t;
    t.caption = "Insert Program File(s)";
    t.width = 580;
    t.height = 460;
    // The function makes the control with the given parent, which then owns it under Qt's rules.
    auto tree = CustomControl(IDC_EXEC_TREE, "SysTreeView32", 12, 34, 270, 264,
                              [](QWidget* parent) -> QWidget*
                              {
                                  auto* view = new QTreeWidget(parent);
                                  view->setHeaderHidden(true);
                                  view->setColumnCount(1);
                                  view->setIconSize(QSize(16, 16));
                                  return view;
                              });
    auto recursive = CheckBoxControl(
        IDC_EXEC_RECURSIVE,
        "Recursively insert all program files in this folder and in all subfolders", 12, 306, 556);
    auto type = DropDownControl(IDC_EXEC_TYPE, {}, 12, 362, 270);
    auto files = CustomControl(IDC_EXEC_FILES, "ListBox", 298, 34, 270, 222,
                               [](QWidget* parent) -> QWidget*
                               {
                                   auto* list = new QListWidget(parent);
                                   // Ctrl and Shift select several files, and OnInsert takes them
                                   // all in one pass.
                                   list->setSelectionMode(QAbstractItemView::ExtendedSelection);
                                   list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                                   return list;
                               });
    auto selection = EditControl(IDC_EXEC_SELECTION, 298, 266, 270, false, true);
    auto target = DropDownControl(IDC_EXEC_TARGET, {}, 298, 362, 270);
    t.controls = {LabelControl(IDC_EXEC_TREE_LABEL, "Select a folder:", 12, 10, 270),
                  tree,
                  recursive,
                  LabelControl(IDC_EXEC_TYPE_LABEL, "List files of type:", 12, 338, 270),
                  type,
                  LabelControl(IDC_EXEC_FILES_LABEL, "Select files to insert:", 298, 10, 270),
                  files,
                  selection,
                  LabelControl(IDC_EXEC_TARGET_LABEL, "Insert into:", 298, 338, 270),
                  target,
                  {IDC_EXEC_INSERT, EControlKind::PushButton, "Insert...", 392, 412, 84, 28},
                  {IDCANCEL, EControlKind::PushButton, "Close", 484, 412, 84, 28},
                  // Enter ends nothing: OK is there for it and does nothing.
                  {IDOK, EControlKind::DefPushButton, "OK", 0, 0, 0, 0, true}};
    RegisterDialogTemplate(IDD_NEW_EXECUTABLES, t);
}

// The number is kept beside the icon, since an icon cannot tell which cell it was cut from.
void SetItemImage(QTreeWidgetItem* item, int image)
{
    item->setIcon(0, FolderTreeIcon(image));
    item->setData(0, FOLDER_ITEM_IMAGE_ROLE, image);
}

// Gives null for no item and for the placeholder, which has no object stored: the missing value
// reads as 0. AddItem stores the pointer as a CQVObject*, and it must be read back as that same
// type before any cast to a derived class.
CQVObject* ItemObject(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<CQVObject*>(
                      item->data(0, FOLDER_ITEM_OBJECT_ROLE).value<quintptr>())
                : nullptr;
}

// The children of an item go before the objects they point at.
void DeleteChildren(QTreeWidgetItem* item)
{
    // takeChildren detaches the whole list first, so deleting does not disturb the loop. Deleting
    // a child deletes everything below it as well.
    for (QTreeWidgetItem* child : item->takeChildren())
        delete child;
}

// The hourglass for the host's calls.
struct CWaitCursor
{
    // Tied to a scope, so that the cursor is restored on an early return too. Copying is barred
    // because a copy would end the wait a second time.
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

std::string CountText(size_t count)
{
    // The result completes "The following %s will be inserted": one gives "file" without a number,
    // three give "3 files".
    if (count == 1)
        return "file";
    return std::to_string(count) + " files";
}
} // namespace

CNewExecutablesDlg::CNewExecutablesDlg(CQuillorvaneDoc& doc, HWND parent)
    : CConsoleDialog(IDD_NEW_EXECUTABLES, RegisterTemplate, parent), m_insert(InsertFilesRoad(doc)),
      m_doc(doc)
{
}

CNewExecutablesDlg::~CNewExecutablesDlg()
{
    // The tree's items point at the objects: a window still open goes first, and no
    // signal of its controls reaches the dialog any more.
    m_guard.reset();
    if (m_hwnd && IsWindow(m_hwnd) && GetWindowWidget(m_hwnd))
    {
        // The handler is taken off before the window is destroyed, so that the messages of its
        // destruction do not reach an object that is itself going away.
        SetWindowHandler(m_hwnd, nullptr);
        DestroyWindow(m_hwnd);
    }
}

void CNewExecutablesDlg::OnInitDialog()
{
    // The results start afresh, so a second run of the same object does not report the inserts of
    // the first.
    m_bInserted = FALSE;
    m_bInsertedIntoRule = FALSE;
    m_fullPaths.clear();
    auto* tree = Control<QTreeWidget>(IDC_EXEC_TREE);
    auto* types = Control<QComboBox>(IDC_EXEC_TYPE);
    auto* files = Control<QListWidget>(IDC_EXEC_FILES);
    auto* recursive = Control<QCheckBox>(IDC_EXEC_RECURSIVE);
    if (!tree || !types || !files || !recursive)
        return;
    // The selection stays visible while the focus is elsewhere.
    QPalette palette = tree->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    tree->setPalette(palette);

    // Line numbers equal the indexes of FILE_TYPES, which ChosenPatterns relies on. The list is
    // filled before the signals are connected, so no files are listed yet.
    for (const CFileTypeEntry& type : FILE_TYPES)
        types->addItem(type.line);
    types->setCurrentIndex(0);

    // The controls reach the dialog only while it is open: the guard goes first at the end.
    m_guard = std::make_unique<QObject>();
    // The guard is the context object of the connections below; Qt drops them all when it is
    // destroyed, without each having to be undone.
    QObject* guard = m_guard.get();
    QObject::connect(tree, &QTreeWidget::itemExpanded, guard,
                     [this](QTreeWidgetItem* item) { OnItemExpanding(item, true); });
    QObject::connect(tree, &QTreeWidget::itemCollapsed, guard,
                     [this](QTreeWidgetItem* item) { OnItemExpanding(item, false); });
    QObject::connect(tree, &QTreeWidget::currentItemChanged, guard, [this] { ListFiles(); });
    QObject::connect(types, &QComboBox::currentIndexChanged, guard, [this] { ListFiles(); });
    QObject::connect(files, &QListWidget::itemSelectionChanged, guard,
                     [this] { UpdateSelectionText(); });
    QObject::connect(files, &QListWidget::itemDoubleClicked, guard, [this] { OnInsert(); });
    QObject::connect(recursive, &QCheckBox::toggled, guard, [this] { OnRecursiveChanged(); });

    m_root = std::make_unique<CHost>(m_doc.GetTitle());
    QTreeWidgetItem* rootItem = AddItem(nullptr, m_root->GetName(), m_root.get(), IMAGE_HOST);
    // Expanding raises itemExpanded at once, and that loads the drives. The connections must
    // therefore exist already, and the children are looked at only afterwards.
    rootItem->setExpanded(true);
    // A first child with an object is a drive; a placeholder has none, and a host without drives
    // leaves no child.
    if (rootItem->childCount() > 0 && ItemObject(rootItem->child(0)))
    {
        QTreeWidgetItem* first = rootItem->child(0);
        first->setExpanded(true);
        // Making the drive current raises the signal that lists its files; the other branch has no
        // such signal and calls ListFiles itself.
        tree->setCurrentItem(first);
    }
    else
        ListFiles();
    tree->scrollToItem(rootItem);

    FillTargets();
}

void CNewExecutablesDlg::FillTargets()
{
    auto* target = Control<QComboBox>(IDC_EXEC_TARGET);
    if (!target)
        return;
    // This line must stay first: OnInsert knows it by its index 0, not by its data.
    target->addItem(ALL_PROGRAM_FILES_TARGET, 0);
    const std::string quarantine = QuarantineName();
    // The Quarantine is offered only when the document has a rule of that name.
    const CRule* quarantineRule = m_doc.FindRule(quarantine);
    if (quarantineRule)
        target->addItem(QString::fromStdString("<" + quarantine + ">"), TARGET_QUARANTINE);
    // The names go in from last to first. The Quarantine is left out here whatever its capitals,
    // as it already has its own line.
    for (auto it = m_ruleNames.rbegin(); it != m_ruleNames.rend(); ++it)
        if (!quarantineRule || !EqualNoCase(*it, quarantineRule->GetName()))
            target->addItem(QString::fromStdString(*it), TARGET_RULE);
    int chosen = 0;
    const std::string remembered = CaseFold(m_strInsertIntoRule);
    for (int line = 0; line < target->count(); ++line)
        if (CaseFold(target->itemText(line).toStdString()).rfind(remembered, 0) == 0)
        {
            chosen = line;
            break;
        }
    target->setCurrentIndex(chosen);
}

// The item only points at the object and does not own it, so the object has to outlive the item.
// Without a parent the item goes to the top level of the tree.
QTreeWidgetItem* CNewExecutablesDlg::AddItem(QTreeWidgetItem* parent, const std::string& label,
                                             CQVObject* object, int image)
{
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(label)});
    item->setData(0, FOLDER_ITEM_OBJECT_ROLE,
                  QVariant::fromValue(reinterpret_cast<quintptr>(object)));
    SetItemImage(item, image);
    // The child makes the item expandable before anything is known about its contents; the first
    // expansion replaces it with what the host reports.
    auto* placeholder = new QTreeWidgetItem(QStringList{WORKING_PLACEHOLDER});
    SetItemImage(placeholder, IMAGE_WORKING);
    item->addChild(placeholder);
    if (parent)
        parent->addChild(item);
    else if (auto* tree = Control<QTreeWidget>(IDC_EXEC_TREE))
        tree->addTopLevelItem(item);
    return item;
}

// Children are fetched again at each expansion, so collapsing and expanding a folder refreshes it.
// An item without an object fails both casts and is left alone.
void CNewExecutablesDlg::OnItemExpanding(QTreeWidgetItem* item, bool expanding)
{
    CQVObject* object = ItemObject(item);
    if (auto* host = dynamic_cast<CHost*>(object))
    {
        if (!expanding)
            SetItemImage(item, IMAGE_HOST);
        else
        {
            LoadDrives(item);
            // A host that reports no drives keeps its collapsed image.
            if (!host->Drives().empty())
                SetItemImage(item, IMAGE_HOST_EXPANDED);
        }
    }
    else if (auto* folder = dynamic_cast<CFolder*>(object))
    {
        const bool drive = folder->IsDrive();
        if (!expanding)
            SetItemImage(item, drive ? IMAGE_DRIVE : IMAGE_FOLDER);
        else
        {
            LoadSubFolders(item, *folder);
            SetItemImage(item, drive ? IMAGE_DRIVE_EXPANDED : IMAGE_FOLDER_EXPANDED);
        }
    }
}

void CNewExecutablesDlg::LoadDrives(QTreeWidgetItem* rootItem)
{
    CWaitCursor wait;
    std::string letters;
    if (!m_doc.GetFixedDriveList(letters))
        letters.clear();
    // Items first, then objects: removing items can move the current item, and the signal for that
    // runs ListFiles, which reads the object behind it.
    DeleteChildren(rootItem);
    m_root->Drives().clear();
    // "C:\D:\": a letter every three characters.
    for (size_t at = 0; at < letters.size(); at += 3)
    {
        const char letter = letters[at];
        std::string label;
        const std::string root{letter, ':', '\\'};
        // A drive whose label cannot be read is still listed, by its letter alone.
        if (!m_doc.GetVolumeInfo(root, label, nullptr, nullptr, nullptr))
            label.clear();
        auto drive = std::make_unique<CLocalDrive>(letter, label);
        // The plain pointer is taken before the move, which leaves drive empty; the object itself
        // stays at the same address when the vector grows.
        CLocalDrive* shown = drive.get();
        m_root->Drives().push_back(std::move(drive));
        AddItem(rootItem, shown->GetItemText(), shown, IMAGE_DRIVE);
    }
}

void CNewExecutablesDlg::LoadSubFolders(QTreeWidgetItem* item, CFolder& folder)
{
    CWaitCursor wait;
    std::vector<std::string> names;
    // A failure on the host gives the names that came, or none.
    m_doc.EnumSubFolders(folder.GetPath(), names);
    // The same order as for the drives: the items below this folder go while their objects still
    // exist.
    DeleteChildren(item);
    folder.Children().clear();
    // The shown list keeps working after this, since ListFiles copied the paths into m_fullPaths.
    folder.Files().clear();
    for (const std::string& name : names)
    {
        // Each path ends with a backslash, so a name can simply be appended: "C:\" and "Data" give
        // "C:\Data\".
        auto child = std::make_unique<CFolder>(folder.GetPath() + name + "\\");
        CFolder* shown = child.get();
        folder.Children().push_back(std::move(child));
        AddItem(item, name, shown, IMAGE_FOLDER);
    }
}

CFolder* CNewExecutablesDlg::SelectedFolder() const
{
    const auto* tree = Control<QTreeWidget>(IDC_EXEC_TREE);
    // With the host, a placeholder or nothing selected the cast gives null, so callers have to
    // test the result.
    return tree ? dynamic_cast<CFolder*>(ItemObject(tree->currentItem())) : nullptr;
}

const char* CNewExecutablesDlg::ChosenPatterns() const
{
    const auto* types = Control<QComboBox>(IDC_EXEC_TYPE);
    const int line = types ? types->currentIndex() : -1;
    // Without a valid choice the patterns of the first file type apply.
    return line >= 0 && line < static_cast<int>(std::size(FILE_TYPES)) ? FILE_TYPES[line].patterns
                                                                       : FILE_TYPES[0].patterns;
}

void CNewExecutablesDlg::ListFiles()
{
    auto* files = Control<QListWidget>(IDC_EXEC_FILES);
    if (!files)
        return;
    {
        // Emptying the list must not run UpdateSelectionText halfway. The block ends with this
        // scope, so later selections are reported again.
        const QSignalBlocker quiet(files);
        files->clear();
    }
    // The text and the paths are reset before the folder is tested, so selecting the host leaves
    // nothing of the previous folder behind.
    SetWindowText(GetDlgItem(m_hwnd, IDC_EXEC_SELECTION), NO_FILES_SELECTED);
    m_fullPaths.clear();
    CFolder* folder = SelectedFolder();
    if (!folder)
        return;
    CWaitCursor wait;
    if (!m_doc.EnumExecutables(folder->GetPath(), ChosenPatterns(), folder->Files()))
    {
        // Whatever came is listed.
    }
    for (const std::string& path : folder->Files())
    {
        // Only the part after the last backslash is shown, "a.exe" for "C:\Data\a.exe"; a path
        // without one is shown whole.
        const size_t slash = path.find_last_of('\\');
        auto* line = new QListWidgetItem(
            QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
        // The index is taken before the path is appended, so it is exactly the position the path
        // gets. OnInsert finds the full path through it.
        line->setData(FILE_LINE_INDEX_ROLE, static_cast<int>(m_fullPaths.size()));
        files->addItem(line);
        m_fullPaths.push_back(path);
    }
}

void CNewExecutablesDlg::UpdateSelectionText()
{
    const auto* files = Control<QListWidget>(IDC_EXEC_FILES);
    const QList<QListWidgetItem*> selected =
        files ? files->selectedItems() : QList<QListWidgetItem*>();
    std::string text = NO_FILES_SELECTED;
    // Two or more files give their count, a single one its name, and none the standing text.
    if (selected.size() > 1)
    {
        char count[64];
        std::snprintf(count, sizeof count, "%d files selected.", static_cast<int>(selected.size()));
        text = count;
    }
    else if (selected.size() == 1)
        text = selected.front()->text().toStdString();
    SetWindowText(GetDlgItem(m_hwnd, IDC_EXEC_SELECTION), text);
}

// A recursive insert works on the selected folder and ignores the file list, so the list and its
// text are disabled while the box is checked.
void CNewExecutablesDlg::OnRecursiveChanged()
{
    const auto* recursive = Control<QCheckBox>(IDC_EXEC_RECURSIVE);
    const BOOL enable = recursive && recursive->isChecked() ? FALSE : TRUE;
    EnableWindow(GetDlgItem(m_hwnd, IDC_EXEC_FILES), enable);
    EnableWindow(GetDlgItem(m_hwnd, IDC_EXEC_SELECTION), enable);
}

void CNewExecutablesDlg::OnInsert()
{
    std::vector<std::string> entries;
    const auto* recursive = Control<QCheckBox>(IDC_EXEC_RECURSIVE);
    if (recursive && recursive->isChecked())
    {
        CFolder* folder = SelectedFolder();
        if (!folder)
            return;
        // Only a whole drive asks first; a folder is searched without a question.
        if (folder->IsDrive())
        {
            char question[512];
            std::snprintf(question, sizeof question,
                          "You have chosen to recursively search '%s'\nfor program files.\nThis "
                          "operation might take a while to complete.\nDo you want to continue?",
                          folder->GetPath().c_str());
            if (MessageBox(m_hwnd, question, CAPTION, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
                return;
        }
        // The wait cursor ends with this branch, before m_insert is called.
        CWaitCursor wait;
        m_doc.EnumExecRecur(folder->GetPath(), ChosenPatterns(), entries);
    }
    else
    {
        const auto* files = Control<QListWidget>(IDC_EXEC_FILES);
        // Going through the lines collects the files in the order shown, whatever order they were
        // selected in. The index is checked against m_fullPaths before use.
        for (int line = 0; files && line < files->count(); ++line)
        {
            const QListWidgetItem* item = files->item(line);
            const int index = item->data(FILE_LINE_INDEX_ROLE).toInt();
            if (item->isSelected() && index >= 0 && index < static_cast<int>(m_fullPaths.size()))
                entries.push_back(m_fullPaths[static_cast<size_t>(index)]);
        }
        if (entries.empty())
        {
            MessageBox(m_hwnd,
                       "Please select the file(s) you would like to insert\nfrom the 'Select "
                       "files to insert' list box.",
                       CAPTION, MB_OK | MB_ICONINFORMATION);
            return;
        }
    }

    const auto* target = Control<QComboBox>(IDC_EXEC_TARGET);
    const int line = target ? target->currentIndex() : -1;
    char prompt[512];
    if (line <= 0)
    {
        std::snprintf(prompt, sizeof prompt,
                      "The following %s will be inserted into the 'All Program Files' list:",
                      CountText(entries.size()).c_str());
        // m_insert may be empty, and then nothing is inserted. The flag is only ever set here, so
        // a later insert that fails does not take back an earlier success.
        if (m_insert && m_insert(m_hwnd, entries, std::string(), prompt))
            m_bInserted = TRUE;
        return;
    }
    // The Quarantine's line shows its name in angle brackets, so the bare name is fetched again;
    // other lines are the rule name themselves.
    const std::string rule = target->itemData(line).toInt() == TARGET_QUARANTINE
                                 ? QuarantineName()
                                 : target->itemText(line).toStdString();
    std::snprintf(prompt, sizeof prompt, "The following %s will be inserted into the '%s' rule:",
                  CountText(entries.size()).c_str(), rule.c_str());
    // Both flags are set: an insert into a rule counts as an insert as well, and OnClose looks
    // only at the first.
    if (m_insert && m_insert(m_hwnd, entries, rule, prompt))
    {
        m_bInserted = TRUE;
        m_bInsertedIntoRule = TRUE;
    }
}

// Closing gives IDOK once an insert has succeeded during this run, otherwise IDCANCEL. The guard
// goes before End, so that controls being torn down cannot call back into the dialog.
void CNewExecutablesDlg::OnClose()
{
    m_guard.reset();
    End(m_bInserted ? IDOK : IDCANCEL);
}

BOOL CNewExecutablesDlg::OnCommand(WORD id)
{
    switch (id)
    {
    case IDC_EXEC_INSERT:
        OnInsert();
        return TRUE;
    case IDCANCEL:
        OnClose();
        return TRUE;
    case IDOK:
        // Enter inserts nothing and ends nothing.
        return TRUE;
    default:
        return FALSE;
    }
}
