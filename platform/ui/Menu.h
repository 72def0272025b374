// Menus: a menu is a list of items (commands, separators, popups) that a program loads from
// its registered templates by id and changes before it tracks it. Tracking goes through one
// service of the process: the Qt one pops a QMenu up; tests put a recording one in its
// place that answers from a script.
#pragma once

#include "platform/ui/Window.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

class CMenu
{
  public:
    CMenu() = default;
    // Copies are deep: a copy's popups are its own.
    CMenu(const CMenu& other);
    CMenu& operator=(const CMenu& other);
    CMenu(CMenu&&) noexcept = default;
    CMenu& operator=(CMenu&&) noexcept = default;

    struct CItem
    {
        UINT flags = MF_STRING;
        UINT id = 0;
        std::string text;
        std::shared_ptr<CMenu> popup;
    };

    // AppendMenu of a command or a separator.
    void Append(UINT flags, UINT id, const std::string& text = {});
    void AppendPopup(const std::string& text, std::shared_ptr<CMenu> popup);
    // InsertMenu by position (MF_BYPOSITION) or before the item with the command id; at
    // the end when neither is found. A popup goes in with MF_POPUP and popup set.
    void Insert(UINT position, UINT flags, UINT id, const std::string& text,
                std::shared_ptr<CMenu> popup = nullptr);
    // SetMenuDefaultItem by command id (shown in bold); FALSE when no item has the id.
    BOOL SetDefaultItem(UINT id);
    UINT GetDefaultItem() const { return m_default; }

    size_t GetItemCount() const { return m_items.size(); }
    const CItem& GetItem(size_t index) const { return m_items[index]; }
    // GetSubMenu: the popup at a position, nullptr when that item is none.
    std::shared_ptr<CMenu> GetSubMenu(size_t index) const;
    // GetMenuString by command id, searching the popups too; FALSE when absent.
    BOOL GetMenuString(UINT id, std::string* text) const;

  private:
    std::vector<CItem> m_items;
    UINT m_default = 0;
};

// Menu resources: registered by id at start-up; LoadMenu gives a fresh copy (nullptr when
// the id has none), which the caller may change.
void RegisterMenu(UINT id, const CMenu& menu);
std::unique_ptr<CMenu> LoadMenu(UINT id);

class IMenuService
{
  public:
    virtual ~IMenuService() = default;
    // Shows the menu at the screen point until the user chooses or leaves: the chosen
    // command id, 0 when none.
    virtual UINT Track(const CMenu& menu, int x, int y, HWND owner) = 0;
};

// TrackPopupMenu: with TPM_RETURNCMD the chosen id is returned; otherwise a chosen command
// is posted to the owner as WM_COMMAND and the result is TRUE when one was chosen.
UINT TrackPopupMenu(const CMenu& menu, UINT flags, int x, int y, HWND owner);
// GetCursorPos: the mouse pointer's screen position.
BOOL GetCursorPos(POINT* point);
IMenuService* SetMenuService(IMenuService* service);

// For tests: records each tracked menu (a copy) and answers from a script (0 afterwards).
// It puts itself in place for its lifetime.
class CRecordingMenuService : public IMenuService
{
  public:
    CRecordingMenuService();
    ~CRecordingMenuService() override;
    UINT Track(const CMenu& menu, int x, int y, HWND owner) override;
    void QueueAnswer(UINT id);
    std::vector<CMenu> Menus() const;

  private:
    mutable std::mutex m_lock;
    std::vector<CMenu> m_menus;
    std::deque<UINT> m_answers;
    IMenuService* m_previous;
};
