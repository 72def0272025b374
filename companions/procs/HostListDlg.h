// The Hosts page (130): the host list the tray watches, with each host's connection state
// refreshed every 500 ms; hosts are added (never twice), removed, connected and refreshed.
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <vector>

class QTreeWidget;

constexpr UINT HOSTLIST_TIMER = 1;
constexpr UINT HOSTLIST_TIMER_MS = 500;

class CHostListDlg
{
  public:
    CHostListDlg() = default;
    ~CHostListDlg();
    CHostListDlg(const CHostListDlg&) = delete;
    CHostListDlg& operator=(const CHostListDlg&) = delete;

    HWND Create(HWND mainDialog);
    HWND GetWindow() const { return m_hwnd; }
    LRESULT Handle(CWindowMessage& msg);

    void LoadHosts();
    void RefreshStates();
    // "Add...": the host dialog, then AddHost with its texts.
    void OnAdd();
    // Adds a host as the dialog gave it; FALSE (with the message shown) when refused. A
    // user name gives the tray the login for that host (before the host is added, so that
    // its first connection uses it); for a host already listed only the login is given.
    BOOL AddHost(const std::string& text, const std::string& user = {},
                 const std::string& password = {});
    void OnRemove();
    void OnConnect();
    void OnRefresh();
    void OnDoubleClick(int row);

    std::vector<std::string> GetHostNames() const;
    std::string GetHostName(int index) const;
    std::string GetHostStatus(int index) const;
    std::string GetFirstSelected() const;
    QTreeWidget* List() const;

  private:
    BOOL SaveHosts(const std::vector<std::string>& hosts);
    void SendLogin(const std::string& host, const std::string& user, const std::string& password);
    void UpdateButtons();
    void OnSize();

    HWND m_hwnd = 0;
    HWND m_main = 0;
};

// The host dialog (133): the entered address and login, or FALSE when cancelled.
BOOL RunHostDialog(HWND owner, std::string* address, std::string* user, std::string* password);
