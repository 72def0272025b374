/*
 * Shows the console's views as a tree and turns selections, commands, label edits, pastes and
 * drops into calls on the frame, the document and the insert handler. A node carries a view kind
 * and, where it stands for a rule, a pointer to that rule in the document. OnInitialUpdate builds
 * the fixed nodes once, InsertRuleNodes adds the rules of a session, and ResetTree takes them out
 * again. Selection changes meet in one handler, which m_reverting silences while the fixed nodes
 * are built or a selection is put back.
 */
#include "console/shell/LeftView.h"

#include "console/shell/CommandGate.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <cstdio>

namespace
{
// Kind and object pointer are stored in the item under these two roles; Insert writes them and
// GetItemData reads them.
constexpr int ROLE_KIND = Qt::UserRole;
constexpr int ROLE_OBJECT = Qt::UserRole + 1;
constexpr const char* CAPTION = "Quillorvane";

// Image indexes of the nodes.
enum ETreeImage
{
    // The values index the colour table in TreeImage, which has 16 entries, so a new image must
    // stay within 0 to 15.
    IMG_PROCESSES = 0,
    IMG_CURRENT = 1,
    IMG_SUSPENDED = 2,
    IMG_RECORDED = 3,
    IMG_LOG = 4,
    IMG_PROGRAM_FILES = 5,
    IMG_RULES = 6,
    IMG_BLOCK_RULE = 7,
    IMG_ALLOW_RULE = 8,
    IMG_CERTIFICATES = 9,
    IMG_SETTINGS = 10,
    IMG_NOTIFICATION = 11,
    IMG_SCRIPT_FILTER = 12,
    IMG_USERS = 13,
    IMG_QUARANTINE = 15,
};

// The 16 images of the tree: a coloured shape each, 16 x 16.
QIcon TreeImage(int index)
{
    static const QColor colours[16] = {
        QColor(70, 110, 180),  QColor(40, 150, 60),  QColor(200, 140, 0),   QColor(150, 60, 160),
        QColor(100, 100, 100), QColor(210, 180, 60), QColor(60, 120, 170),  QColor(200, 40, 40),
        QColor(40, 170, 70),   QColor(190, 150, 40), QColor(120, 120, 140), QColor(230, 170, 50),
        QColor(60, 140, 140),  QColor(110, 90, 170), QColor(0, 0, 0),       QColor(180, 60, 30)};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colours[index].darker(150));
    p.setBrush(colours[index]);
    switch (index)
    {
    case IMG_CURRENT:
    case IMG_ALLOW_RULE:
        p.drawEllipse(2, 2, 12, 12);
        break;
    case IMG_SUSPENDED:
    case IMG_BLOCK_RULE:
    case IMG_QUARANTINE:
        p.drawRect(2, 2, 12, 12);
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(6, 5, 6, 11);
        p.drawLine(10, 5, 10, 11);
        break;
    case IMG_PROGRAM_FILES:
    case IMG_RULES:
    case IMG_SETTINGS:
        p.drawRect(1, 4, 14, 10);
        p.drawRect(1, 2, 6, 2);
        break;
    default:
        p.drawRoundedRect(2, 2, 12, 12, 3, 3);
        break;
    }
    return QIcon(pixmap);
}

// The label edit hands its text to the tree instead of the model: the tree decides.
class CLabelDelegate : public QStyledItemDelegate
{
  public:
    CLabelDelegate(CLeftView& view, QObject* parent) : QStyledItemDelegate(parent), m_view(view) {}
    // The model argument is left alone, so the typed text does not reach the label by itself;
    // OnEndLabelEdit sets it once the host has agreed.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override
    {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        // OnEndLabelEdit ends the renaming state first, so a second commit of the same editor
        // stops here.
        if (!edit || !m_view.IsRenaming())
            return;
        const std::string text = edit->text().toStdString();
        m_view.OnEndLabelEdit(m_view.GetSelectedItem(), &text);
    }

  private:
    CLeftView& m_view;
};

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The tree's window as the layer's drop target.
class CTreeDropTarget : public IDropTarget
{
  public:
    // The provider is held as a reference to the view's own pointer, so one that is set after this
    // target was built is seen too.
    CTreeDropTarget(CLeftView& view, IDragSourceProvider*& sources)
        : m_view(view), m_sources(sources)
    {
    }
    DWORD OnDragEnter(const CDataObject& data, BOOL rightButton, POINT point,
                      DWORD allowed) override
    {
        m_view.OnDragEnter(rightButton);
        // Entering answers with an effect at once, by the same rules as moving.
        return OnDragOver(data, rightButton, point, allowed);
    }
    DWORD OnDragOver(const CDataObject&, BOOL, POINT point, DWORD allowed) override
    {
        CDragSourceInfo source;
        const bool dragging = m_sources && m_sources->GetDraggingSource(&source);
        // The view's wish is cut down to what the source permits: if it wants a copy and the
        // source allows only a move, the result is no effect. The source is null when no provider
        // is set or it reports no drag.
        return m_view.OnDragOver(m_view.HitTest(point), dragging ? &source : nullptr) & allowed;
    }
    void OnDragLeave() override { m_view.OnDragLeave(); }
    BOOL OnDrop(const CDataObject& data, DWORD effect, POINT point) override
    {
        CDragSourceInfo source;
        const bool dragging = m_sources && m_sources->GetDraggingSource(&source);
        std::vector<BYTE> block;
        std::string text;
        // Without data in the tree's format the text stays empty, and the view's OnDrop decides
        // what to do with that.
        if (data.GetData(m_view.GetClipboardFormat(), &block))
        {
            text.assign(block.begin(), block.end());
            // The block may carry a terminating NUL; the text ends at the first one, or at the
            // block's end if there is none.
            text = text.substr(0, text.find('\0'));
        }
        const DWORD done =
            m_view.OnDrop(text, effect, m_view.HitTest(point), dragging ? &source : nullptr);
        if (done == DROPEFFECT_NONE)
            return FALSE;
        // The source is told only while it still drags.
        if (m_sources && m_sources->GetDraggingSource(&source))
            m_sources->OnDropTaken(done);
        return TRUE;
    }

  private:
    CLeftView& m_view;
    IDragSourceProvider*& m_sources;
};

// The result is cut to 255 characters, and the format may use one number only.
std::string Format(const char* format, long value)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}
} // namespace

// Entries are separated by CR LF, trimmed, and dropped when nothing is left: "a\r\n \r\nb" gives
// "a" and "b".
std::vector<std::string> SplitClipboardText(const std::string& text)
{
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = Trim(text.substr(at, end - at));
        if (!entry.empty())
            entries.push_back(std::move(entry));
        // Skips the two separator characters. After the last entry this lands beyond the text and
        // ends the loop.
        at = end + 2;
    }
    return entries;
}

// Sets up the widget, its window handle and its signals, but adds no nodes and does not register
// the drop target; OnInitialUpdate and InsertRuleNodes do that later.
CLeftView::CLeftView(CQuillorvaneDoc& doc, CQuillorvaneFrame& frame, QWidget* parent)
    : m_doc(doc), m_frame(frame), m_tree(new QTreeWidget(parent))
{
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt starts no edit by itself; a label edit begins only through OnRenameRule.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setItemDelegate(new CLabelDelegate(*this, m_tree));
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_clipboardFormat = RegisterClipboardFormat(CF_PROCIMAGE_NAME);
    m_dropTarget = std::make_unique<CTreeDropTarget>(*this, m_sources);
    m_hwnd = RegisterWindow(
        m_tree, "SysTreeView32",
        [this](CWindowMessage& msg) -> LRESULT
        {
            if (msg.message == WM_UPDATE_COUNTS)
            {
                UpdateItemCounts();
                return 0;
            }
            if (msg.message == WM_RULE_CHANGED)
            {
                // lParam carries a pointer to the changed rule, which has to be alive when the
                // message is handled. The node updated is the selected one, so without a selection
                // the message has no effect.
                if (msg.lParam && GetSelectedItem())
                    UpdateRuleNode(GetSelectedItem(), *reinterpret_cast<CRule*>(msg.lParam));
                return 0;
            }
            return DefWindowProc(msg);
        },
        GetWindowHandle(parent));
    QObject::connect(m_tree, &QTreeWidget::currentItemChanged,
                     [this](QTreeWidgetItem* current, QTreeWidgetItem* previous)
                     { OnSelectionChanged(current, previous); });
    QObject::connect(m_tree, &QWidget::customContextMenuRequested,
                     [this](const QPoint& at)
                     {
                         QTreeWidgetItem* item = m_tree->itemAt(at);
                         if (!item)
                             return;
                         // A right click selects the node first, because the commands act on the
                         // selected node and not on the one under the mouse.
                         m_tree->setCurrentItem(item);
                         const QPoint global = m_tree->viewport()->mapToGlobal(at);
                         ShowContextMenu(item, global.x(), global.y());
                     });
}

CLeftView::~CLeftView()
{
    // The widget belongs to its Qt parent and may go before this object, so the handle is asked
    // for its widget before the drop target is revoked.
    if (m_hwnd && GetWindowWidget(m_hwnd))
        RevokeDragDrop(m_hwnd);
}

HTREEITEM CLeftView::HitTest(POINT screen) const
{
    // itemAt expects viewport coordinates, while drag points come in screen coordinates. Below the
    // last node the result is null.
    const QPoint at = m_tree->viewport()->mapFromGlobal(QPoint(screen.x, screen.y));
    return m_tree->itemAt(at);
}

// A negative position appends and 0 puts the node first; a null parent makes it a top-level node.
// The object is stored as a bare address that the node does not own, so the node has to go, or
// stay unread, once the rule is destroyed.
HTREEITEM CLeftView::Insert(HTREEITEM parent, int position, const std::string& label, int image,
                            UINT kind, void* object)
{
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(label)));
    item->setIcon(0, TreeImage(image));
    item->setData(0, ROLE_KIND, kind);
    item->setData(0, ROLE_OBJECT, QVariant::fromValue(reinterpret_cast<qulonglong>(object)));
    if (parent)
        position < 0 ? parent->addChild(item) : parent->insertChild(position, item);
    else
        position < 0 ? m_tree->addTopLevelItem(item) : m_tree->insertTopLevelItem(position, item);
    return item;
}

TREE_ITEM_DATA CLeftView::GetItemData(HTREEITEM item)
{
    // A null item gives an empty record, so callers may pass the selection without checking it
    // first.
    if (!item)
        return {};
    return TREE_ITEM_DATA{item->data(0, ROLE_KIND).toUInt(),
                          reinterpret_cast<void*>(item->data(0, ROLE_OBJECT).toULongLong())};
}

void CLeftView::OnInitialUpdate()
{
    // Runs once: a second call would throw away the rule nodes that were added since.
    if (m_initialised)
        return;
    m_initialised = true;
    // Clearing and filling the tree can change the current item, and OnSelectionChanged must not
    // switch panes for that.
    m_reverting = true;
    m_tree->clear();
    HTREEITEM processes = Insert(nullptr, -1, "Processes", IMG_PROCESSES, VIEW_PROCESSES, nullptr);
    Insert(processes, -1, "Current", IMG_CURRENT, VIEW_CURRENT, nullptr);
    Insert(processes, -1, "Suspended", IMG_SUSPENDED, VIEW_SUSPENDED, nullptr);
    Insert(processes, -1, "Recorded", IMG_RECORDED, VIEW_RECORDED, nullptr);
    Insert(processes, -1, "Log", IMG_LOG, VIEW_LOG, nullptr);
    Insert(nullptr, -1, LoadString(IDS_ALL_PROGRAM_FILES), IMG_PROGRAM_FILES, VIEW_PROGRAM_FILES,
           nullptr);
    HTREEITEM rules = Insert(nullptr, -1, "Rules", IMG_RULES, VIEW_RULES, nullptr);
    Insert(rules, -1, "Certificates", IMG_CERTIFICATES, VIEW_CERTIFICATES, nullptr);
    HTREEITEM settings = Insert(nullptr, -1, "Settings", IMG_SETTINGS, VIEW_SETTINGS, nullptr);
    Insert(settings, -1, "Notification", IMG_NOTIFICATION, VIEW_NOTIFICATION, nullptr);
    Insert(settings, -1, "Script Filter", IMG_SCRIPT_FILTER, VIEW_SCRIPT_FILTER, nullptr);
    Insert(settings, -1, "Users and Passwords", IMG_USERS, VIEW_USERS, nullptr);
    m_reverting = false;
    ExpandSubtree(processes);
}

void CLeftView::ExpandSubtree(HTREEITEM item)
{
    if (!item)
        return;
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i)
        ExpandSubtree(item->child(i));
}

// Brings the tree back to its fixed nodes and plain labels; the nodes themselves are not rebuilt,
// so OnInitialUpdate need not run again.
void CLeftView::ResetTree()
{
    // The selection moves to the first node before anything is deleted, so that the current node
    // is normally not one of those about to go.
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    if (HTREEITEM rules = FindItem(VIEW_RULES, nullptr))
    {
        rules->setExpanded(false);
        // Goes backwards, since taking out a child shifts the indexes of those after it. takeChild
        // hands the node over, so it is deleted here, and its own children go with it.
        for (int i = rules->childCount() - 1; i >= 0; --i)
            if (GetItemData(rules->child(i)).nKind != VIEW_CERTIFICATES)
                delete rules->takeChild(i);
    }
    if (HTREEITEM quarantine = FindQuarantineItem())
        delete quarantine;
    if (HTREEITEM settings = FindItem(VIEW_SETTINGS, nullptr))
        settings->setExpanded(false);
    // Takes off the count: "Current (5)" becomes "Current" again.
    if (HTREEITEM current = FindItem(VIEW_CURRENT, nullptr))
        current->setText(0, "Current");
    if (HTREEITEM suspended = FindItem(VIEW_SUSPENDED, nullptr))
        suspended->setText(0, "Suspended");
    if (HTREEITEM all = FindProgramFilesItem(nullptr))
        all->setText(0, QString::fromStdString(LoadString(IDS_ALL_PROGRAM_FILES)));
    // Both may point to a node that was just deleted.
    m_dropHilite = nullptr;
    m_renaming = nullptr;
}

BOOL CLeftView::IsQuarantineRule(const CRule* rule) const
{
    // The Quarantine is known by its name alone, compared exactly with the resource text; a null
    // rule is not it.
    return rule && rule->GetName() == LoadString(IDS_QUARANTINE);
}

// Call this on a tree without rule nodes, such as after ResetTree: it adds and does not look for
// nodes already there.
void CLeftView::InsertRuleNodes()
{
    HTREEITEM rules = FindItem(VIEW_RULES, nullptr);
    if (!rules)
        return;
    const std::string quarantineName = LoadString(IDS_QUARANTINE);
    for (const auto& rule : m_doc.GetRules())
        if (rule->GetName() == quarantineName)
        {
            // The Quarantine stands at the top level, right after Rules, as a program-files node
            // with a rule attached. FindQuarantineItem recognises it by just that combination.
            Insert(nullptr, m_tree->indexOfTopLevelItem(rules) + 1, rule->GetName(), IMG_QUARANTINE,
                   VIEW_PROGRAM_FILES, rule.get());
            break;
        }
    for (const auto& rule : m_doc.GetRules())
    {
        if (rule->GetName() == quarantineName)
            continue;
        // Any type other than allow is shown as a block rule.
        const bool block = rule->GetType() != RULE_TYPE_ALLOW;
        // Position 0 puts each rule before the earlier ones and leaves Certificates last: rules A
        // and B in the document appear as B, A, Certificates.
        HTREEITEM node = Insert(rules, 0, rule->GetName(), block ? IMG_BLOCK_RULE : IMG_ALLOW_RULE,
                                block ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE, rule.get());
        // A rule for all processes has no list of its own, so it gets no child node.
        if (!rule->GetAllProcesses())
            Insert(node, -1, LoadString(IDS_PROGRAM_FILES), IMG_PROGRAM_FILES, VIEW_PROGRAM_FILES,
                   rule.get());
    }
    // Drops are taken exactly while the session may change the host.
    m_bAcceptDrops = m_doc.IsWritable();
    m_tree->setAcceptDrops(m_bAcceptDrops);
    if (m_bAcceptDrops)
        RegisterDragDrop(m_hwnd, m_dropTarget.get());
    else
        RevokeDragDrop(m_hwnd);
}

// Rewrites the three labels that show a number. GetItemLabel has to know the same nodes, as it
// gives their labels without the count.
void CLeftView::UpdateItemCounts()
{
    if (HTREEITEM current = FindItem(VIEW_CURRENT, nullptr))
        current->setText(0, QString::fromStdString(Format(
                                "Current (%ld)", static_cast<long>(m_doc.GetCurrentCount()))));
    if (HTREEITEM suspended = FindItem(VIEW_SUSPENDED, nullptr))
        suspended->setText(
            0, QString::fromStdString(
                   Format("Suspended (%ld)", static_cast<long>(m_doc.GetSuspendedCount()))));
    if (HTREEITEM all = FindProgramFilesItem(nullptr))
    {
        std::string format = LoadString(IDS_ALL_PROGRAM_FILES_COUNT);
        // The value is passed as a long, so a "%d" in the resource text has to become "%ld" to
        // match it.
        const size_t d = format.find("%d");
        if (d != std::string::npos)
            format.replace(d, 2, "%ld");
        all->setText(0, QString::fromStdString(Format(
                            format.c_str(), static_cast<long>(m_doc.GetProgramFiles().size()))));
    }
}

// Gives the name without a count, so "Current (5)" is "Current" and a label search works whatever
// the numbers are. A program-files node bound to a rule, the Quarantine's included, gives the
// general program-files text and not the rule's name.
std::string CLeftView::GetItemLabel(HTREEITEM item) const
{
    if (!item)
        return {};
    const TREE_ITEM_DATA data = GetItemData(item);
    switch (data.nKind)
    {
    case VIEW_CURRENT:
        return "Current";
    case VIEW_SUSPENDED:
        return "Suspended";
    case VIEW_PROGRAM_FILES:
        return LoadString(data.pObject ? IDS_PROGRAM_FILES : IDS_ALL_PROGRAM_FILES);
    default:
        return item->text(0).toStdString();
    }
}

HTREEITEM CLeftView::GetSelectedItem() const
{
    return m_tree->currentItem();
}

std::string CLeftView::GetSelectedLabel() const
{
    return GetItemLabel(GetSelectedItem());
}

std::string CLeftView::GetSelectedRuleName() const
{
    const TREE_ITEM_DATA data = GetItemData(GetSelectedItem());
    // These three kinds are the ones whose object is a rule. The null check sorts out All Program
    // Files, which shares its kind with the rules' lists but has no object.
    if ((data.nKind == VIEW_ALLOW_RULE || data.nKind == VIEW_BLOCK_RULE ||
         data.nKind == VIEW_PROGRAM_FILES) &&
        data.pObject)
        return static_cast<CRule*>(data.pObject)->GetName();
    return {};
}

// Depth first with a stack, so the node pushed last is visited first: the search starts at the
// last top-level node, and a later sibling comes before an earlier one. This matters when several
// nodes match. Searching for the program-files kind alone would meet a rule's list under Rules
// before All Program Files, which is why FindProgramFilesItem also checks the object.
HTREEITEM CLeftView::FindFirst(const std::function<bool(HTREEITEM)>& matches) const
{
    std::vector<HTREEITEM> stack;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        stack.push_back(m_tree->topLevelItem(i));
    while (!stack.empty())
    {
        HTREEITEM item = stack.back();
        stack.pop_back();
        if (matches(item))
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            stack.push_back(item->child(i));
    }
    return nullptr;
}

// A null label matches any node of the kind.
HTREEITEM CLeftView::FindItem(UINT kind, const char* label) const
{
    return FindFirst(
        [&](HTREEITEM item)
        { return GetItemData(item).nKind == kind && (!label || GetItemLabel(item) == label); });
}

HTREEITEM CLeftView::FindProgramFilesItem(const char* ruleName) const
{
    return FindFirst(
        [&](HTREEITEM item)
        {
            const TREE_ITEM_DATA data = GetItemData(item);
            if (data.nKind != VIEW_PROGRAM_FILES)
                return false;
            if (!ruleName)
                return !data.pObject;
            // Despite the parameter's name the comparison is with the rule's XML id. A null name
            // above asks for the list that belongs to no rule.
            return data.pObject && static_cast<CRule*>(data.pObject)->GetXmlID() == ruleName;
        });
}

HTREEITEM CLeftView::FindQuarantineItem() const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
    {
        HTREEITEM item = m_tree->topLevelItem(i);
        const TREE_ITEM_DATA data = GetItemData(item);
        // All Program Files is a top-level node of the same kind, but its object is null. The
        // rules' own lists lie deeper and are not reached by this loop.
        if (data.nKind == VIEW_PROGRAM_FILES && data.pObject)
            return item;
    }
    return nullptr;
}

BOOL CLeftView::SelectItem(UINT kind, const char* label)
{
    HTREEITEM item = FindItem(kind, label);
    if (!item)
        return FALSE;
    // This runs OnSelectionChanged, so the pane switches as if the user had clicked. TRUE says
    // that the node exists; a form pane that refuses to commit can still put the selection back.
    m_tree->setCurrentItem(item);
    return TRUE;
}

// Lets the old form pane commit its input before the new pane is shown; if it refuses, the
// selection returns to the old node.
void CLeftView::OnSelectionChanged(HTREEITEM current, HTREEITEM previous)
{
    if (m_reverting || !current)
        return;
    // The commit is asked for only when the node being left is the one whose pane was last opened.
    // OnDeleteRule clears m_previous to skip it.
    if (previous && previous == m_previous && !m_frame.CommitFormPane())
    {
        // Putting the selection back raises the same signal again; without the flag that would run
        // this handler a second time.
        m_reverting = true;
        m_tree->setCurrentItem(previous);
        m_reverting = false;
        return;
    }
    m_previous = current;
    m_frame.SwitchView(GetItemData(current), GetItemLabel(current));
    if (m_titleChanged)
        m_titleChanged();
}

void CLeftView::AddRuleNode(CRule& rule)
{
    HTREEITEM rules = FindItem(VIEW_RULES, nullptr);
    if (!rules)
        return;
    const bool block = rule.GetType() != RULE_TYPE_ALLOW;
    HTREEITEM node = Insert(rules, 0, rule.GetName(), block ? IMG_BLOCK_RULE : IMG_ALLOW_RULE,
                            block ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE, &rule);
    // Insert made only the rule's own node; this call adds its program-files child where the rule
    // has one.
    UpdateRuleNode(node, rule);
}

// Sets the icon by the rule's type and rebuilds the children from its all-processes flag. The
// label is not touched, so a rename has to set it separately.
void CLeftView::UpdateRuleNode(HTREEITEM item, CRule& rule)
{
    item->setIcon(0,
                  TreeImage(rule.GetType() != RULE_TYPE_ALLOW ? IMG_BLOCK_RULE : IMG_ALLOW_RULE));
    while (item->childCount() > 0)
        delete item->takeChild(0);
    if (!rule.GetAllProcesses())
    {
        Insert(item, -1, LoadString(IDS_PROGRAM_FILES), IMG_PROGRAM_FILES, VIEW_PROGRAM_FILES,
               &rule);
        item->setExpanded(true);
    }
}

// The label editor is a child of the tree, so the tree also counts as focused while a name is
// being typed.
BOOL CLeftView::HasFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == m_tree || m_tree->isAncestorOf(focus));
}

BOOL CLeftView::IsRuleNodeEditable() const
{
    HTREEITEM item = GetSelectedItem();
    const TREE_ITEM_DATA data = GetItemData(item);
    // The object is taken as a rule only after the kind was checked. The Quarantine is excluded
    // because it may be neither renamed nor deleted.
    return m_doc.IsConnected() && m_doc.IsWritable() && HasFocus() && item &&
           (data.nKind == VIEW_ALLOW_RULE || data.nKind == VIEW_BLOCK_RULE) &&
           !IsQuarantineRule(static_cast<CRule*>(data.pObject));
}

// The result says whether the command belongs to the tree, and enabled whether it can run now.
// enabled is written only when the result is TRUE.
BOOL CLeftView::OnUpdateCommand(UINT id, BOOL* enabled)
{
    const TREE_ITEM_DATA data = GetItemData(GetSelectedItem());
    switch (id)
    {
    // Relies on the view ids from Current to All Program Files being consecutive: 2 to 6.
    case ID_VIEW_REFRESH:
        *enabled = data.nKind >= VIEW_CURRENT && data.nKind <= VIEW_PROGRAM_FILES;
        return TRUE;
    case ID_EDIT_COPY:
        // Outside a rename the tree disclaims Copy, so that the caller can offer it elsewhere.
        if (!m_renaming)
            return FALSE;
        *enabled = TRUE;
        return TRUE;
    case ID_EDIT_PASTE:
        *enabled = m_doc.IsConnected() && m_doc.IsWritable() && m_tree->isVisible() &&
                   (data.nKind == VIEW_PROGRAM_FILES || data.nKind == VIEW_ALLOW_RULE ||
                    data.nKind == VIEW_BLOCK_RULE) &&
                   IsClipboardFormatAvailable(m_clipboardFormat);
        return TRUE;
    case ID_EDIT_RENAME:
    case ID_EDIT_DELETE:
        *enabled = IsRuleNodeEditable();
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CLeftView::OnCommand(UINT id)
{
    return RunEnabledCommand(*this, id, &CLeftView::RunCommand);
}

BOOL CLeftView::RunCommand(UINT id)
{
    const TREE_ITEM_DATA data = GetItemData(GetSelectedItem());
    switch (id)
    {
    case ID_VIEW_REFRESH:
        // Posted, not called: the pane does its refresh when it handles the message, after this
        // command has returned.
        if (CPaneView* pane = m_frame.GetActivePane(); pane && pane->GetSafeHwnd())
            PostMessage(pane->GetSafeHwnd(), WM_COMMAND, ID_VIEW_REFRESH, 0);
        return TRUE;
    case ID_EDIT_COPY:
        if (QWidget* editor = m_tree->itemWidget(m_renaming, 0))
            if (auto* edit = qobject_cast<QLineEdit*>(editor))
                edit->copy();
        // The editor may be reached by the node or by the focus. If both find the same one, the
        // second copy just puts the same text on the clipboard again.
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
            edit->copy();
        return TRUE;
    case ID_EDIT_PASTE:
        PasteFiles(data.nKind, data.pObject);
        return TRUE;
    case ID_EDIT_RENAME:
        OnRenameRule();
        return TRUE;
    case ID_EDIT_DELETE:
        OnDeleteRule();
        return TRUE;
    default:
        return FALSE;
    }
}

int CLeftView::Message(const std::string& text, UINT type)
{
    return MessageBox(m_hMainWnd, text, CAPTION, type);
}

// Opens the label editor and returns; the new name arrives later in OnEndLabelEdit through the
// delegate.
void CLeftView::OnRenameRule()
{
    HTREEITEM item = GetSelectedItem();
    const TREE_ITEM_DATA data = GetItemData(item);
    if (!HasFocus() || !item || (data.nKind != VIEW_ALLOW_RULE && data.nKind != VIEW_BLOCK_RULE) ||
        IsQuarantineRule(static_cast<CRule*>(data.pObject)))
    {
        Message("You cannot rename this item!", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Set before the editor opens, since the delegate drops text while no rename is marked.
    m_renaming = item;
    // editItem needs the node to be editable. OnEndLabelEdit takes the flag away again, so the
    // node is editable for this one edit.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_tree->editItem(item, 0);
}

// Ends a rename in the order check, host, document, label. Each refusal returns before the first
// change, so rule and label keep the same name.
void CLeftView::OnEndLabelEdit(HTREEITEM item, const std::string* text)
{
    HTREEITEM renamed = m_renaming;
    // Cleared before any message box opens, so that an editor losing its focus to the box cannot
    // commit the text a second time.
    m_renaming = nullptr;
    if (renamed)
        renamed->setFlags(renamed->flags() & ~Qt::ItemIsEditable);
    // A null text means the edit was given up. The node must also be the one the rename began on,
    // in case the selection has moved.
    if (!text || !item || item != renamed)
        return;
    // Trimmed before the check, so " Web " is validated, compared and stored as "Web".
    const std::string name = Trim(*text);
    std::string refusal;
    if (!CRule::ValidateName(name, &refusal))
    {
        Message(refusal, MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::string old = item->text(0).toStdString();
    if (name == old)
        return;
    CRule* rule = nullptr;
    // The label is still the old name here, so it leads to the rule. A rule that has left the
    // document in the meantime ends the rename without a message.
    for (const auto& r : m_doc.GetRules())
        if (r->GetName() == old)
            rule = r.get();
    if (!rule)
        return;
    // The host decides: a refused rename leaves the rule and the label as they were.
    if (!m_doc.RenameRule(old, name))
    {
        Message(Format("Failed to rename the rule!\nerror=%lu",
                       static_cast<long>(m_doc.GetLastErrorCode())),
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    rule->SetName(CNameID(name));
    item->setText(0, QString::fromStdString(name));
    // The active pane is set up anew, as it may show the old name.
    if (CPaneView* pane = m_frame.GetActivePane())
        pane->OnInitialUpdate();
    if (m_titleChanged)
        m_titleChanged();
}

void CLeftView::OnDeleteRule()
{
    HTREEITEM item = GetSelectedItem();
    if (!item)
        return;
    const TREE_ITEM_DATA data = GetItemData(item);
    if (data.nKind != VIEW_ALLOW_RULE && data.nKind != VIEW_BLOCK_RULE)
    {
        Message("This object cannot be deleted.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::string label = item->text(0).toStdString();
    CRule* rule = m_doc.FindRule(label);
    if (!rule)
        return;
    // Compared without case, more broadly than in IsQuarantineRule, which wants the exact name.
    if (CompareNoCase(rule->GetName(), LoadString(IDS_QUARANTINE)) == 0)
    {
        Message("The Quarantine cannot be deleted!", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // A rule for all processes skips the use count, as it has no list that the user could empty
    // first.
    if (!rule->GetAllProcesses() && rule->GetUseCount() != 0)
    {
        Message("There are program files bound to this rule.\n\nYou need to remove these files "
                "from the rule\nbefore it can be deleted.",
                MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (Message("Are you sure you want to delete the '" + label + "'rule?",
                MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    // The rule pointer is not used after this call, since the document may have dropped the rule;
    // the messages below rely on the status alone.
    const DWORD status = m_doc.RemoveRule(rule->GetName());
    switch (status)
    {
    case ERROR_SUCCESS:
        // Has to happen before the delete. Removing the current node makes Qt select another, and
        // OnSelectionChanged would otherwise ask the pane of the deleted rule to commit; the
        // pointer would dangle as well.
        if (m_previous == item)
            m_previous = nullptr;
        delete item;
        break;
    case 4307:
        Message("The rule is bound to a list of progam files. Before deleting\nthis rule, you must "
                "first remove these program files from the rule.",
                MB_OK | MB_ICONINFORMATION);
        break;
    case ERROR_NOT_FOUND:
        Message("Rule does not exits!", MB_OK | MB_ICONINFORMATION);
        break;
    default:
        Message(Format("The host refused the action.\nerror=%lu", static_cast<long>(status)),
                MB_OK | MB_ICONERROR);
        break;
    }
}

// FALSE for any target other than program files or a rule, when the clipboard lacks the tree's
// format or cannot be opened, and when no insert handler is set.
BOOL CLeftView::PasteFiles(UINT kind, void* object)
{
    if (kind != VIEW_PROGRAM_FILES && kind != VIEW_ALLOW_RULE && kind != VIEW_BLOCK_RULE)
        return FALSE;
    if (!IsClipboardFormatAvailable(m_clipboardFormat) || !OpenClipboard(m_hwnd))
        return FALSE;
    std::vector<BYTE> data;
    const BOOL got = GetClipboardData(m_clipboardFormat, &data);
    // Closed as soon as the bytes are copied and before the handler runs, so other programs can
    // use the clipboard during the insertion.
    CloseClipboard();
    if (!got)
        return FALSE;
    std::string text(data.begin(), data.end());
    // As with a drop, the text ends at the first NUL: "a\r\nb" with a NUL after it becomes the
    // entries "a" and "b".
    text = text.substr(0, text.find('\0'));
    const std::vector<std::string> entries = SplitClipboardText(text);
    return m_insert ? m_insert(entries, kind, object, TRUE, TRUE, TRUE) : FALSE;
}
