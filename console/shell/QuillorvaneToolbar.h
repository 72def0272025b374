// The console's toolbar (resource 128): the host selector in place of its first button,
// the edit, view, process and shield-mode buttons, and the Record button that blinks while
// the host records.
#pragma once

#include "platform/base/Clock.h"
#include "platform/ui/Window.h"

#include <QIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QToolBar;
class QWidget;

// One host of the selector with the login data of its last connect. Held in memory only.
struct HOST_ENTRY
{
    std::string host;
    std::string user;
    std::string password;
    BOOL readOnly = FALSE;
};

class CQVComboBox
{
  public:
    explicit CQVComboBox(QWidget* parent);
    ~CQVComboBox();
    QComboBox* GetWidget() const { return m_combo; }

    // Replaces the entry of exactly that host (case-sensitive), adds the host to the sorted
    // list and selects it.
    void AddHost(const std::string& host, const std::string& user, const std::string& password,
                 BOOL readOnly);
    const HOST_ENTRY* FindEntry(const std::string& host) const;
    // Selects the line of the host without telling anyone.
    void SelectHost(const std::string& host);
    std::vector<std::string> GetHosts() const;
    // Called when the user picked another host.
    void SetSelectionHandler(std::function<void(const HOST_ENTRY&)> handler)
    {
        m_onSelect = std::move(handler);
    }

  private:
    QComboBox* m_combo;
    std::vector<std::unique_ptr<HOST_ENTRY>> m_entries;
    std::function<void(const HOST_ENTRY&)> m_onSelect;
    bool m_filling = false;
};

class CQuillorvaneToolbar
{
  public:
    CQuillorvaneToolbar();
    ~CQuillorvaneToolbar();
    CQuillorvaneToolbar(const CQuillorvaneToolbar&) = delete;
    CQuillorvaneToolbar& operator=(const CQuillorvaneToolbar&) = delete;

    // Builds the bar under the parent; commands go to the handler. FALSE on failure.
    BOOL Create(QWidget* parent, std::function<void(UINT)> onCommand);
    QToolBar* GetWidget() const { return m_bar; }
    CQVComboBox* GetHostSelector() const { return m_hosts.get(); }
    // The button of a command id (nullptr when the bar has none, or it is hidden).
    QAction* GetButton(UINT id) const;
    // Command ids of the visible buttons in order (0 for separators).
    std::vector<UINT> GetButtonIds() const;

    void StartBlink();
    void StopBlink();
    BOOL IsBlinking() const { return m_blinking; }
    // The image the Record button shows: FALSE the normal one, TRUE the blink one.
    BOOL ShowsBlinkImage() const { return m_showsBlink; }
    // One tick of the blink timer.
    void OnBlinkTimer();
    FILETIME GetLastToggleTime() const { return m_lastToggle; }

  private:
    QToolBar* m_bar = nullptr;
    HWND m_hwnd = 0;
    std::unique_ptr<CQVComboBox> m_hosts;
    std::map<UINT, QAction*> m_buttons;
    std::vector<UINT> m_order;
    int m_recordIndex = -1;
    QIcon m_normalImage;
    QIcon m_blinkImage;
    BOOL m_showsBlink = FALSE;
    BOOL m_blinking = FALSE;
    FILETIME m_lastToggle{};
};
