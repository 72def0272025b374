/*
 * Keeps menus as plain item lists, stores the registered templates by id and tracks a menu through
 * a replaceable service. TrackPopupMenu asks Service() for the one in place: by default a QMenu is
 * built from the items and run on the GUI thread, while the recording service notes the menu and
 * takes its answer from a queue. One lock guards both the templates and the service pointer, but
 * it is not held while a menu is open. Templates are copied in and out, so a program changes only
 * its own copy.
 */
#include "platform/ui/Menu.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

#include <map>

namespace
{
// The popups are built as QMenu children of the top menu, so they go with it.
void Fill(QMenu& target, const CMenu& menu)
{
    // Nested popups are filled by recursion. An item flagged MF_POPUP that has no popup is added
    // as an ordinary command.
    for (size_t i = 0; i < menu.GetItemCount(); ++i)
    {
        const CMenu::CItem& item = menu.GetItem(i);
        if (item.flags & MF_SEPARATOR)
        {
            target.addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(item.text);
        if ((item.flags & MF_POPUP) && item.popup)
        {
            QMenu* sub = target.addMenu(text);
            Fill(*sub, *item.popup);
            sub->setEnabled(!(item.flags & MF_GRAYED));
            continue;
        }
        QAction* action = target.addAction(text);
        // The id travels with the action; Track reads it back from the one chosen.
        action->setData(item.id);
        action->setEnabled(!(item.flags & MF_GRAYED));
        // A default of 0 means none, so an item with id 0 is never shown in bold.
        if (menu.GetDefaultItem() != 0 && item.id == menu.GetDefaultItem())
        {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
    }
}

class CQtMenuService : public IMenuService
{
  public:
    UINT Track(const CMenu& menu, int x, int y, HWND) override
    {
        LRESULT r = 0;
        // The lambda uses this method's variables by reference and r is read straight after, so
        // the call must not return before the menu has closed.
        QvUi::RunOnGuiThread(
            [&]() -> LRESULT
            {
                QMenu popup;
                Fill(popup, menu);
                QAction* chosen = popup.exec(QPoint(x, y));
                // exec gives null when the user leaves the menu. The result is then 0, which a
                // command with id 0 could not be told from.
                return chosen ? chosen->data().toUInt() : 0;
            },
            &r);
        return static_cast<UINT>(r);
    }
};

std::mutex g_lock;
IMenuService* g_service = nullptr;
// Created on first use and never deleted, so other static objects can register menus while the
// program starts or ends. Callers hold g_lock.
std::map<UINT, CMenu>& Menus()
{
    static auto* menus = new std::map<UINT, CMenu>;
    return *menus;
}

IMenuService& Service()
{
    static auto* qt = new CQtMenuService;
    // The lock covers only the reading of the pointer. A service put in place must therefore
    // outlive any Track call already running in it.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_service ? *g_service : *qt;
}
} // namespace

CMenu::CMenu(const CMenu& other) : m_default(other.m_default)
{
    // Copying a popup runs this constructor again, so every level below is copied too.
    for (const CItem& item : other.m_items)
        m_items.push_back({item.flags, item.id, item.text,
                           item.popup ? std::make_shared<CMenu>(*item.popup) : nullptr});
}

CMenu& CMenu::operator=(const CMenu& other)
{
    if (this != &other)
    {
        // The copy is complete before the old items go. That keeps this menu unchanged if copying
        // throws, and allows assigning from one of its own popups.
        CMenu copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void CMenu::Append(UINT flags, UINT id, const std::string& text)
{
    m_items.push_back({flags, id, text, nullptr});
}

void CMenu::AppendPopup(const std::string& text, std::shared_ptr<CMenu> popup)
{
    // The popup is shared, not copied: later changes through the caller's pointer show up in this
    // menu.
    m_items.push_back({MF_POPUP, 0, text, std::move(popup)});
}

void CMenu::Insert(UINT position, UINT flags, UINT id, const std::string& text,
                   std::shared_ptr<CMenu> popup)
{
    // Starts at the end, which stays the answer when the search below finds nothing. By position,
    // 10 in a menu of three items becomes 3. The search by id looks at this level only and skips
    // popups and separators.
    size_t at = m_items.size();
    if (flags & MF_BYPOSITION)
        at = std::min<size_t>(position, m_items.size());
    else
        for (size_t i = 0; i < m_items.size(); ++i)
            if (!(m_items[i].flags & (MF_POPUP | MF_SEPARATOR)) && m_items[i].id == position)
            {
                at = i;
                break;
            }
    // MF_BYPOSITION only says how to read the position, so it is not stored with the item.
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at),
                   CItem{flags & ~MF_BYPOSITION, id, text, std::move(popup)});
}

// An unknown id leaves the earlier default in place.
BOOL CMenu::SetDefaultItem(UINT id)
{
    std::string ignored;
    if (!GetMenuString(id, &ignored))
        return FALSE;
    m_default = id;
    return TRUE;
}

std::shared_ptr<CMenu> CMenu::GetSubMenu(size_t index) const
{
    return index < m_items.size() && (m_items[index].flags & MF_POPUP) ? m_items[index].popup
                                                                       : nullptr;
}

BOOL CMenu::GetMenuString(UINT id, std::string* text) const
{
    // Goes depth first in item order, and the first match wins. A popup's own entry is never
    // matched, only the commands inside it. text may be null when only the presence of the id
    // matters.
    for (const CItem& item : m_items)
    {
        if ((item.flags & MF_POPUP) && item.popup)
        {
            if (item.popup->GetMenuString(id, text))
                return TRUE;
        }
        else if (!(item.flags & MF_SEPARATOR) && item.id == id)
        {
            if (text)
                *text = item.text;
            return TRUE;
        }
    }
    return FALSE;
}

void RegisterMenu(UINT id, const CMenu& menu)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Registering an id again replaces its menu.
    Menus()[id] = menu;
}

std::unique_ptr<CMenu> LoadMenu(UINT id)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Menus().find(id);
    if (it == Menus().end())
    {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    return std::make_unique<CMenu>(it->second);
}

UINT TrackPopupMenu(const CMenu& menu, UINT flags, int x, int y, HWND owner)
{
    const UINT chosen = Service().Track(menu, x, y, owner);
    if (flags & TPM_RETURNCMD)
        return chosen;
    // Posted, not sent: the owner handles the command later from its message queue. The id goes in
    // the low word, so only its lower 16 bits arrive.
    if (chosen != 0)
        PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
    return chosen != 0;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return FALSE;
    LRESULT r = 0;
    QPoint p;
    // point is written only after the call has succeeded, so on failure the caller's value is
    // unchanged.
    if (!QvUi::RunOnGuiThread(
            [&p]() -> LRESULT
            {
                p = QCursor::pos();
                return 1;
            },
            &r))
        return FALSE;
    point->x = p.x();
    point->y = p.y();
    return TRUE;
}

// Null puts the Qt service back. Null is also what is returned when the Qt service was in place,
// so the result can be handed back here as it is.
IMenuService* SetMenuService(IMenuService* service)
{
    std::lock_guard<std::mutex> guard(g_lock);
    IMenuService* previous = g_service;
    g_service = service;
    return previous;
}

CRecordingMenuService::CRecordingMenuService() : m_previous(SetMenuService(this)) {}

// Each recorder restores what it found, so nested ones must end in reverse order.
CRecordingMenuService::~CRecordingMenuService()
{
    SetMenuService(m_previous);
}

UINT CRecordingMenuService::Track(const CMenu& menu, int, int, HWND)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before the answer is looked up, so a menu counts even when no answer is queued.
    m_menus.push_back(menu);
    if (m_answers.empty())
        return 0;
    const UINT id = m_answers.front();
    m_answers.pop_front();
    return id;
}

void CRecordingMenuService::QueueAnswer(UINT id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(id);
}

std::vector<CMenu> CRecordingMenuService::Menus() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_menus;
}
