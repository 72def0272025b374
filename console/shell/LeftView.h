// The host tree on the left of the console: the process lists, the program files, the rules
// with their program files, the signers and the settings of the connected host. Selecting
// a node shows its pane on the right; nodes take pasted and dropped processes and files.
#pragma once

#include "console/shell/QuillorvaneFrame.h"
#include "platform/ui/DragDrop.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuillorvaneDoc;
class CRule;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

using HTREEITEM = QTreeWidgetItem*;

// What the tree needs to know of a pane that drags: which list it shows and the two drop
// effects it offers (left and right button).
struct CDragSourceInfo
{
    UINT viewId = 0;
    DWORD effects[2] = {DROPEFFECT_NONE, DROPEFFECT_NONE};
};

// Where the tree learns of the drag under way: the right pane when it drags (FALSE
// otherwise), and to whom a drop that was taken is told.
class IDragSourceProvider
{
  public:
    virtual ~IDragSourceProvider() = default;
    virtual BOOL GetDraggingSource(CDragSourceInfo* source) = 0;
    virtual void OnDropTaken(DWORD effect) = 0;
};

// Where the tree hands what was pasted or dropped (the registration road of the console).
using InsertHandler = std::function<BOOL(const std::vector<std::string>& entries, UINT kind,
                                         void* object, BOOL prompt, BOOL applyPrompt, BOOL reload)>;

class CLeftView
{
  public:
    CLeftView(CQuillorvaneDoc& doc, CQuillorvaneFrame& frame, QWidget* parent);
    ~CLeftView();
    CLeftView(const CLeftView&) = delete;
    CLeftView& operator=(const CLeftView&) = delete;

    QTreeWidget* GetTree() const { return m_tree; }
    HWND GetHwnd() const { return m_hwnd; }
    // The main window: owner of the tree's message boxes and menus.
    void SetMainWindow(HWND hwnd) { m_hMainWnd = hwnd; }
    void SetInsertHandler(InsertHandler handler) { m_insert = std::move(handler); }
    // Called when the selected node changed, so that the frame renews its title.
    void SetTitleChanged(std::function<void()> changed) { m_titleChanged = std::move(changed); }
    // The application's help call (command, context).
    void SetHelpHandler(std::function<void(UINT, DWORD)> help) { m_help = std::move(help); }

    // The fixed nodes, once.
    void OnInitialUpdate();
    // Before each connect: the rule and Quarantine nodes go, labels lose their counts.
    void ResetTree();
    // After the lists are loaded: the Quarantine node, a node per rule, drops by the
    // session's rights.
    void InsertRuleNodes();
    void UpdateItemCounts();

    static TREE_ITEM_DATA GetItemData(HTREEITEM item);
    // The label without count.
    std::string GetItemLabel(HTREEITEM item) const;
    std::string GetSelectedLabel() const;
    std::string GetSelectedRuleName() const;
    HTREEITEM GetSelectedItem() const;
    // Depth-first from the root, the last sibling first; the first node of the kind with
    // the label (any label for nullptr).
    HTREEITEM FindItem(UINT kind, const char* label) const;
    // The kind-6 node of the rule of that name (nullptr: the one without rule).
    HTREEITEM FindProgramFilesItem(const char* ruleName) const;
    HTREEITEM FindQuarantineItem() const;
    BOOL SelectItem(UINT kind, const char* label = nullptr);
    void ExpandSubtree(HTREEITEM item);

    void AddRuleNode(CRule& rule);
    void UpdateRuleNode(HTREEITEM item, CRule& rule);

    // Commands the tree serves: TRUE when handled.
    BOOL OnCommand(UINT id);
    // Whether the tree serves the command, and whether it is enabled.
    BOOL OnUpdateCommand(UINT id, BOOL* enabled);
    BOOL HasFocus() const;

    // Rename: the label edit of the selected rule node starts.
    void OnRenameRule();
    // The end of a label edit: the new text, nullptr when it was cancelled.
    void OnEndLabelEdit(HTREEITEM item, const std::string* text);
    BOOL IsRenaming() const { return m_renaming != nullptr; }
    void OnDeleteRule();
    // Paste of the private format onto a program-file or rule node.
    BOOL PasteFiles(UINT kind, void* object);

    // Drops from the console's own panes. Enter remembers the mouse button; Over gives the
    // effect for the node under the point and highlights it; Drop runs the insert.
    void OnDragEnter(BOOL rightButton);
    DWORD OnDragOver(HTREEITEM target, const CDragSourceInfo* source);
    void OnDragLeave();
    DWORD GetDropEffect(const CDragSourceInfo& source, HTREEITEM target,
                        DWORD* allowed = nullptr) const;
    // The effect chosen (none when nothing was done). The text is that of the private format.
    DWORD OnDrop(const std::string& privateText, DWORD offered, HTREEITEM target,
                 const CDragSourceInfo* source);
    // The right-drag menu's answer: (items enabled, default) -> the command chosen.
    void SetDropMenuChooser(std::function<UINT(BOOL copy, BOOL move, UINT defaultId)> chooser)
    {
        m_dropMenu = std::move(chooser);
    }
    // The layer's drop target of the tree's window, registered while the session is
    // writable; it takes the source from the provider.
    void SetDragSourceProvider(IDragSourceProvider* provider) { m_sources = provider; }
    IDropTarget* GetDropTarget() const { return m_dropTarget.get(); }
    // The node at a point of the screen.
    HTREEITEM HitTest(POINT screen) const;
    // Explorer file drops (paths).
    void OnDropFiles(HTREEITEM target, const std::vector<std::string>& paths);
    HTREEITEM GetDropHighlight() const { return m_dropHilite; }

    // The context menu's commands for a node (empty: no menu), and showing it.
    static std::vector<UINT> GetContextMenuCommands(const TREE_ITEM_DATA& node);
    void ShowContextMenu(HTREEITEM item, int x, int y);
    // HELP_CONTEXT id of the node, 0 for default handling.
    static DWORD GetHelpContext(const TREE_ITEM_DATA& node);
    BOOL ShowContextHelp();

    UINT GetClipboardFormat() const { return m_clipboardFormat; }

  private:
    // OnCommand's work once RunEnabledCommand let the command through.
    BOOL RunCommand(UINT id);
    // Depth-first from the root, the last sibling first: the first node that matches.
    HTREEITEM FindFirst(const std::function<bool(HTREEITEM)>& matches) const;
    HTREEITEM Insert(HTREEITEM parent, int position, const std::string& label, int image, UINT kind,
                     void* object);
    void OnSelectionChanged(HTREEITEM current, HTREEITEM previous);
    BOOL IsQuarantineRule(const CRule* rule) const;
    BOOL IsRuleNodeEditable() const;
    int Message(const std::string& text, UINT type);

    CQuillorvaneDoc& m_doc;
    CQuillorvaneFrame& m_frame;
    QTreeWidget* m_tree;
    HWND m_hwnd = 0;
    HWND m_hMainWnd = 0;
    UINT m_clipboardFormat = 0;
    InsertHandler m_insert;
    std::function<void()> m_titleChanged;
    std::function<void(UINT, DWORD)> m_help;
    std::function<UINT(BOOL, BOOL, UINT)> m_dropMenu;
    IDragSourceProvider* m_sources = nullptr;
    std::unique_ptr<IDropTarget> m_dropTarget;
    BOOL m_bRightDrag = FALSE;
    BOOL m_bAcceptDrops = FALSE;
    HTREEITEM m_dropHilite = nullptr;
    HTREEITEM m_renaming = nullptr;
    HTREEITEM m_previous = nullptr;
    bool m_initialised = false;
    bool m_reverting = false;
};

// The entries of a private-format text: lines ended by CR LF, trimmed, empty ones dropped.
std::vector<std::string> SplitClipboardText(const std::string& text);
