// The tree as a drop target: drops from the console's own panes and files from the desktop.
#include "console/shell/LeftView.h"

#include "console/shell/CommandIds.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/ui/MessageBox.h"

#include <QTreeWidget>

void CLeftView::OnDragEnter(BOOL rightButton)
{
    m_bRightDrag = rightButton;
}

// The node found here is remembered as the highlight even when the returned effect is none; only a
// read-only session or a missing target clears it.
DWORD CLeftView::OnDragOver(HTREEITEM target, const CDragSourceInfo* source)
{
    if (!m_doc.IsWritable() || !target)
    {
        m_dropHilite = nullptr;
        return DROPEFFECT_NONE;
    }
    // Only the top visible row scrolls upward, and only if a row precedes it. Any other row, and
    // the very first row of the tree, brings the row below into view.
    m_dropHilite = target;
    // The neighbour comes into view, so that a drag can reach every node.
    if (HTREEITEM above = m_tree->itemAbove(target); above && target == m_tree->itemAt(0, 0))
        m_tree->scrollToItem(above);
    else if (HTREEITEM below = m_tree->itemBelow(target))
        m_tree->scrollToItem(below);
    return source ? GetDropEffect(*source, target) : DROPEFFECT_NONE;
}

void CLeftView::OnDragLeave()
{
    m_bRightDrag = FALSE;
    m_dropHilite = nullptr;
}

// The return value is the effect proposed for the node, while allowed receives the set of effects
// the node leaves open. It starts as both button effects joined, and only the two process lists
// narrow it further.
DWORD CLeftView::GetDropEffect(const CDragSourceInfo& source, HTREEITEM target,
                               DWORD* allowed) const
{
    const UINT kind = GetItemData(target).nKind;
    if (allowed)
        *allowed = source.effects[0] | source.effects[1];
    const bool toSigners = kind == VIEW_PROGRAM_FILES || kind == VIEW_ALLOW_RULE ||
                           kind == VIEW_BLOCK_RULE || kind == VIEW_CERTIFICATES;
    if (source.viewId == VIEW_CURRENT || source.viewId == VIEW_SUSPENDED)
    {
        // Between the two process lists a drop can only move. With copy and move offered, dragging
        // from VIEW_CURRENT to VIEW_SUSPENDED leaves allowed at move alone; dropping back on
        // VIEW_CURRENT gives none.
        const UINT other = source.viewId == VIEW_CURRENT ? VIEW_SUSPENDED : VIEW_CURRENT;
        if (target && kind == other)
        {
            if (allowed)
                *allowed &= ~DROPEFFECT_COPY;
            return DROPEFFECT_MOVE;
        }
        if (target && toSigners)
        {
            if (allowed)
                *allowed &= ~DROPEFFECT_MOVE;
            return DROPEFFECT_COPY;
        }
        if (allowed)
            *allowed = DROPEFFECT_NONE;
        return DROPEFFECT_NONE;
    }
    // Other panes get their left-button effect on these four kinds of node, and allowed keeps both
    // effects whatever the target.
    return target && toSigners ? source.effects[0] : DROPEFFECT_NONE;
}

DWORD CLeftView::OnDrop(const std::string& privateText, DWORD offered, HTREEITEM target,
                        const CDragSourceInfo* source)
{
    // A left drag keeps the offered effect; a right drag replaces it with the menu's answer.
    DWORD effect = offered;
    if (m_bRightDrag && target)
    {
        const DWORD preferred =
            source ? GetDropEffect(*source, target) : static_cast<DWORD>(DROPEFFECT_NONE);
        const UINT defaultId = preferred == DROPEFFECT_MOVE ? ID_DROP_MOVE_HERE : ID_DROP_COPY_HERE;
        // Without a menu chooser the answer is cancel, so a right drag inserts nothing.
        const UINT chosen = m_dropMenu ? m_dropMenu((offered & DROPEFFECT_COPY) != 0,
                                                    (offered & DROPEFFECT_MOVE) != 0, defaultId)
                                       : ID_DROP_CANCEL;
        effect = chosen == ID_DROP_COPY_HERE   ? DROPEFFECT_COPY
                 : chosen == ID_DROP_MOVE_HERE ? DROPEFFECT_MOVE
                                               : DROPEFFECT_NONE;
    }
    // Cleared after the button flag has been read and before the early returns, so a cancelled or
    // refused drop leaves no state for the next drag.
    m_dropHilite = nullptr;
    m_bRightDrag = FALSE;
    if (!target || effect == DROPEFFECT_NONE || privateText.empty() || !m_insert)
        return DROPEFFECT_NONE;
    const TREE_ITEM_DATA data = GetItemData(target);
    // A refused insert reports none, whatever effect was chosen.
    if (!m_insert(SplitClipboardText(privateText), data.nKind, data.pObject, TRUE, TRUE, TRUE))
        return DROPEFFECT_NONE;
    return effect;
}

void CLeftView::OnDropFiles(HTREEITEM target, const std::vector<std::string>& paths)
{
    const TREE_ITEM_DATA data = GetItemData(target);
    // Other nodes ignore the files without a message.
    if (!target || (data.nKind != VIEW_PROGRAM_FILES && data.nKind != VIEW_ALLOW_RULE &&
                    data.nKind != VIEW_BLOCK_RULE))
        return;
    // Tested before write access, so a remote read-only session gets the remote message alone.
    if (!m_doc.IsLocalConnection())
    {
        Message("You cannot use drag and drop from Windows Explorer\nwhen working with a remote "
                "host.",
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!m_doc.IsWritable())
    {
        Message("You cannot register files using a read-only connection.",
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (m_insert)
        m_insert(paths, data.nKind, data.pObject, TRUE, TRUE, TRUE);
}
