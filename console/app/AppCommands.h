// The console's commands that act on the whole host rather than on one pane: the shield
// mode, applying the rules, saving, reloading the current processes, the diagnostics, the
// configuration check, opening a connection. Also saving before the connection changes, the
// offer of a configuration check after repeated checksum updates, the start-up reminders
// and the remembered target rule of the rule-choice dialog.
#pragma once

#include "console/app/AppWindow.h"
#include "platform/base/Types.h"

#include <functional>
#include <string>

class CQuillorvaneDoc;
class CRule;

// The questions that can be answered once and for all (profile "Settings").
constexpr const char* MSGBOX_BLOCK_INFO = "MsgBox_BlockInfo";
constexpr const char* MSGBOX_WARN_APPLY = "MsgBox_WarnApply";
// Profile values of the reminders (section "Settings").
constexpr const char* PROFILE_UPDATE_INTERVAL = "UpdChkOpt";
constexpr const char* PROFILE_UPDATE_TIME = "UpdChkTime";
constexpr const char* PROFILE_TIP_TIME = "TipOfDayTime";
constexpr int DEFAULT_UPDATE_INTERVAL_DAYS = 14;

// "TipOfDayTime" of a local date: years since 1900 << 16 | month 0-11 << 8 | day.
DWORD PackTipDate(int year, int month, int day);
// Whether a rule name is the Quarantine rule's (without regard to case).
BOOL IsQuarantineRuleName(const std::string& name);
BOOL IsQuarantineRule(const CRule& rule);

class CAppCommands
{
  public:
    // connect: the application's connect road (host, user, password; TRUE when connected).
    CAppCommands(
        CQuillorvaneDoc& doc, BOOL& configCheckDue,
        std::function<BOOL(const std::string&, const std::string&, const std::string&)> connect);

    // The main window (nullptr: none).
    void SetWindow(IAppWindow* window) { m_window = window; }

    // Command routing: TRUE when the id is an application command (*enabled: whether it
    // can run now).
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) const;
    // Runs an application command; FALSE for other ids.
    BOOL OnCommand(UINT id);
    // Whether a command carries its radio mark (the shield mode of the host).
    BOOL IsCommandChecked(UINT id) const;
    // The toolbar's enabled states and shield marks.
    void UpdateCommandUI();

    void OnShieldMode(LONG mode);
    void OnApplyRules();
    void OnSaveAll();
    void OnReloadCurrent();
    void OnOpenConnection();
    void OnCheckProgramFiles();
    void OnHashDispersion();
    void OnThreadTimes();

    // Before the connection changes or the window closes: FALSE only when the active form
    // pane refuses its data.
    BOOL SaveHostConfiguration();
    // After repeated checksum updates: without a window a system-modal question whose OK
    // runs the check at once; with one, OK posts Check Program Files to it.
    void OfferConfigurationCheck(HWND window);
    // Once after the first connect of an interactive start.
    void ShowStartupReminders();
    BOOL IsTipOfDayDue();
    BOOL IsUpdateCheckDue(int* days);

    // The target rule remembered for the connected host (RememberedInsertIntoRule: an allow
    // rule of the document, or empty when there is none); SetInsertIntoRule keeps only an
    // allow rule's name.
    std::string GetInsertIntoRule() const;
    void SetInsertIntoRule(const std::string& name) const;

  private:
    // OnCommand's work once RunEnabledCommand let the command through.
    BOOL RunCommand(UINT id);
    HWND MainWindow() const;
    int Message(const std::string& text, UINT type) const;
    // The host refused a change: the reason goes to the user.
    void ShowRefusal(const char* what) const;
    // WM_RELOAD_VIEW to the active pane when it shows current or suspended processes.
    void ReloadProcessPane() const;

    CQuillorvaneDoc& m_doc;
    BOOL& m_bConfigCheckDue;
    std::function<BOOL(const std::string&, const std::string&, const std::string&)> m_connect;
    IAppWindow* m_window = nullptr;
};
