// "Insert Program File(s)" (dialog 147): browses the fixed drives and folders of the
// connected host (never the console's own machine) through the document, lets the
// administrator pick program files of a folder, or take a whole folder recursively, and
// hands them with the target chosen to the registration road of the caller. The dialog
// stays open for further insertions; it ends with IDOK once anything was inserted.
#pragma once

#include "console/panes/base/ConsoleDialog.h"
#include "console/panes/dialogs/HostBrowseObjects.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuillorvaneDoc;
class QObject;
class QTreeWidgetItem;

constexpr UINT IDD_NEW_EXECUTABLES = 147;
constexpr int IDC_EXEC_FILES = 1046;
constexpr int IDC_EXEC_TARGET = 1049;
constexpr int IDC_EXEC_INSERT = 1060;
constexpr int IDC_EXEC_SELECTION = 1061;
constexpr int IDC_EXEC_TREE = 1062;
constexpr int IDC_EXEC_RECURSIVE = 1063;
constexpr int IDC_EXEC_TYPE = 1157;
constexpr int IDC_EXEC_TREE_LABEL = 1907;
constexpr int IDC_EXEC_FILES_LABEL = 1908;
constexpr int IDC_EXEC_TYPE_LABEL = 1909;
constexpr int IDC_EXEC_TARGET_LABEL = 1910;

// What a tree item carries: the object it stands for (none for a placeholder) and the image
// it shows.
constexpr int FOLDER_ITEM_OBJECT_ROLE = 0x0100; // Qt::UserRole
constexpr int FOLDER_ITEM_IMAGE_ROLE = 0x0101;
// The line of a file list's item data: its index in the full paths.
constexpr int FILE_LINE_INDEX_ROLE = 0x0100;

constexpr const char* WORKING_PLACEHOLDER = "Working...";
constexpr const char* NO_FILES_SELECTED = "(No files selected.)";
constexpr const char* ALL_PROGRAM_FILES_TARGET = "<All Program Files> list only";

struct CFileTypeEntry
{
    const char* line;
    const char* patterns; // as the host takes them
};

// The lines of the type list, in order; the first also lists shortcuts.
constexpr CFileTypeEntry FILE_TYPES[] = {
    {"Executable Files (*.exe;*.scr;*.pif)", "*.exe;*.scr;*.pif;*.lnk"},
    {"Screen Savers (*.scr)", "*.scr"},
    {"All Files (*.*)", "*.*"},
};

// The registration road: shows the prompt above the entries and, when it is answered with
// OK, registers them into All Program Files (ruleName empty) or into the rule. TRUE when
// it was answered with OK.
using InsertFilesHandler =
    std::function<BOOL(HWND owner, const std::vector<std::string>& entries,
                       const std::string& ruleName, const std::string& prompt)>;

class CNewExecutablesDlg : public CConsoleDialog
{
  public:
    CNewExecutablesDlg(CQuillorvaneDoc& doc, HWND parent);
    ~CNewExecutablesDlg() override;

    // Given by the caller: the document's rule names in its order, the rule position (not
    // used here), the host's remembered insert-into rule, and the road that inserts (the
    // registration road unless the caller puts another in place).
    std::vector<std::string> m_ruleNames;
    int m_nRulePosition = -1;
    std::string m_strInsertIntoRule;
    InsertFilesHandler m_insert;

    // Set once files were inserted anywhere, and into a rule.
    BOOL m_bInserted = FALSE;
    BOOL m_bInsertedIntoRule = FALSE;

    // The full path of every line of the file list.
    const std::vector<std::string>& GetFullPaths() const { return m_fullPaths; }
    CHost* GetRoot() const { return m_root.get(); }

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    void FillTargets();
    // TVN_ITEMEXPANDING for both directions.
    void OnItemExpanding(QTreeWidgetItem* item, bool expanding);
    void LoadDrives(QTreeWidgetItem* rootItem);
    void LoadSubFolders(QTreeWidgetItem* item, CFolder& folder);
    // The files of the selected folder or drive with the chosen type's patterns.
    void ListFiles();
    void UpdateSelectionText();
    void OnRecursiveChanged();
    void OnInsert();
    void OnClose();

    CFolder* SelectedFolder() const;
    const char* ChosenPatterns() const;
    // A new item under parent (the tree's top when nullptr) for the object, with a
    // placeholder child.
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& label, CQVObject* object,
                             int image);

    CQuillorvaneDoc& m_doc;
    std::unique_ptr<CHost> m_root;
    std::vector<std::string> m_fullPaths;
    // The context of the controls' signals; dropped when the dialog ends.
    std::unique_ptr<QObject> m_guard;
};
