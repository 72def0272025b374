// The tree's context menu and the help topic of each node.
#include "console/shell/LeftView.h"

#include "console/shell/CommandIds.h"
#include "console/shell/HelpTopics.h"

#include <QMenu>
#include <QTreeWidget>

// An empty list means the node has no menu, and ShowContextMenu then opens nothing.
std::vector<UINT> CLeftView::GetContextMenuCommands(const TREE_ITEM_DATA& node)
{
    switch (node.nKind)
    {
    case VIEW_RULES:
        return {ID_NEW_RULE};
    case VIEW_ALLOW_RULE:
    case VIEW_BLOCK_RULE:
        return {ID_NEW_PROGRAM_FILES, ID_EDIT_RENAME, ID_EDIT_DELETE};
    case VIEW_PROGRAM_FILES:
        // Without an object the node offers no command; GetHelpContext makes the same split for
        // its topic.
        if (node.pObject)
            return {ID_NEW_PROGRAM_FILES};
        return {};
    default:
        return {};
    }
}

void CLeftView::ShowContextMenu(HTREEITEM item, int x, int y)
{
    const std::vector<UINT> commands = GetContextMenuCommands(GetItemData(item));
    if (commands.empty())
        return;
    QMenu menu(m_tree);
    for (UINT id : commands)
    {
        // Each id without a text of its own falls through to "Delete", so a command added to
        // GetContextMenuCommands needs a branch here too.
        const char* text = id == ID_NEW_RULE            ? "New Rule..."
                           : id == ID_NEW_PROGRAM_FILES ? "Insert Program Files(s)..."
                           : id == ID_EDIT_RENAME       ? "Rename..."
                                                        : "Delete";
        QAction* action = menu.addAction(text);
        action->setData(id);
        // The state is applied only when OnUpdateCommand knows the id; otherwise the action stays
        // enabled, as Qt creates it.
        BOOL enabled = TRUE;
        if (OnUpdateCommand(id, &enabled))
            action->setEnabled(enabled);
    }
    // exec returns null when the menu is dismissed. A choice is posted, so it is handled only
    // after this function has returned and the menu is gone.
    QAction* chosen = menu.exec(QPoint(x, y));
    if (chosen && m_hMainWnd)
        PostMessage(m_hMainWnd, WM_COMMAND, chosen->data().toUInt(), 0);
}

DWORD CLeftView::GetHelpContext(const TREE_ITEM_DATA& node)
{
    switch (node.nKind)
    {
    case VIEW_CURRENT:
    case VIEW_SUSPENDED:
    case VIEW_RECORDED:
    case VIEW_LOG:
        return HELP_TREE_PROCESS_LISTS;
    case VIEW_ALLOW_RULE:
    case VIEW_BLOCK_RULE:
    case VIEW_CERTIFICATES:
        return HELP_TREE_RULES;
    case VIEW_PROGRAM_FILES:
        return node.pObject ? HELP_TREE_RULES : 0;
    case VIEW_SCRIPT_FILTER:
        return HELP_TREE_SCRIPT_FILTER;
    default:
        return 0;
    }
}

BOOL CLeftView::ShowContextHelp()
{
    const DWORD context = GetHelpContext(GetItemData(GetSelectedItem()));
    // Topic 0 stands for a node without help, and FALSE tells the caller that nothing was shown.
    if (!context)
        return FALSE;
    if (m_help)
        m_help(HELP_CONTEXT, context);
    else
        HelpForHostTree(context);
    return TRUE;
}
