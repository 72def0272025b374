// "Connect to host": the host (with the hosts of earlier logins to pick from), whether to log
// in, read-only, user name and password. The caller presets the public fields and reads them
// after IDOK; the connect road writes the remembered host and user pairs after a login.
#pragma once

#include "console/panes/dialogs/EntryDialog.h"

#include <memory>
#include <string>
#include <vector>

class QObject;

constexpr UINT IDD_CONNECT = 136;
constexpr int IDC_CONNECT_HOST = 1011;
constexpr int IDC_CONNECT_LOGIN = 1079;
constexpr int IDC_CONNECT_USER = 1080;
constexpr int IDC_CONNECT_PASSWORD = 1081;
constexpr int IDC_CONNECT_READ_ONLY = 1092;
constexpr int IDC_CONNECT_USER_LABEL = 1093;
constexpr int IDC_CONNECT_PASSWORD_LABEL = 1094;
constexpr int IDC_CONNECT_HOST_LABEL = 1906;

// One remembered entry of "HostUsers": "host=user" or a bare host.
struct CKnownHost
{
    std::string host;
    std::string user;
    BOOL hasUser = FALSE;
};
// The entries of a "HostUsers" text in order (split at ";", trimmed, empty ones dropped);
// the host is the part before the first "=".
std::vector<CKnownHost> ParseHostUsers(const std::string& hostUsers);
// Whether a host name can go into "HostUsers" as it is: ";" would split the pairs and "="
// shift the host's end (a user may hold "=": the host ends at the first one).
BOOL IsHostUsersSafe(const std::string& name);

class CConnectDlg : public CEntryDialog
{
  public:
    explicit CConnectDlg(HWND parent);
    ~CConnectDlg() override;

    std::string m_strHost = "(local host)";
    BOOL m_bLogin = FALSE;
    BOOL m_bReadOnly = FALSE;
    std::string m_strUser;
    // As typed; the caller wipes it after the login.
    std::string m_strPassword;

    // The known hosts of this run, after the rewrite of the preset host's entry.
    const std::vector<CKnownHost>& GetKnownHosts() const { return m_knownHosts; }

  protected:
    void LoadData() override;
    bool SaveData() override;

  private:
    void EnableLoginFields();
    // The selected line's remembered user into the user field; the focus follows when a
    // selection asked for it.
    void ApplySelection();
    void FocusLoginField(BOOL userSet);

    std::vector<CKnownHost> m_knownHosts;
    BOOL m_bMoveFocus = FALSE;
    std::unique_ptr<QObject> m_guard;
};
