// The console application's connect road around the document: asking for the host and the
// login, making the local service run, connecting, and loading every list in order. The
// parts that need windows (the connect dialog, the frame, the tree) come through the
// hooks, so that a program without windows runs the same road.
#pragma once

#include "console/app/AppCommands.h"
#include "console/app/AppWindow.h"
#include "console/app/LocalService.h"
#include "console/shell/QuillorvaneDoc.h"

#include <memory>
#include <string>

class CMainFrame;
class CQVCmdLine;

// What the road asks of the user interface; every hook has a default that needs no window.
class IConnectHooks
{
  public:
    virtual ~IConnectHooks() = default;
    // Saves the per-host choices of the session that ends; FALSE stops the connect.
    virtual BOOL SaveHostConfiguration() { return TRUE; }
    // The connect dialog pre-filled with the values (login ticked); FALSE for Cancel.
    // Without a dialog nothing can be asked: the road ends.
    virtual BOOL AskLogin(std::string& host, std::string& user, std::string& password,
                          BOOL& readOnly)
    {
        (void)host, (void)user, (void)password, (void)readOnly;
        return FALSE;
    }
    // The tree and the file-activity pane are emptied before a new connect.
    virtual void ResetViews() {}
    // Makes the local service run: ERROR_SUCCESS (with *started when it was just started),
    // or the error.
    virtual DWORD EnsureLocalService(BOOL* started)
    {
        *started = FALSE;
        return ERROR_SUCCESS;
    }
    virtual void SetStatusText(const std::string& text) { (void)text; }
    // The frame shows the host and user; the tree inserts its rule nodes afterwards.
    virtual void OnSessionOpened(CQuillorvaneDoc& doc) { (void)doc; }
    virtual void OnListsLoaded(CQuillorvaneDoc& doc) { (void)doc; }
    // Registers the console's main window for the host (the shared instance table).
    virtual void RegisterInstance(const std::string& host) { (void)host; }
    virtual void UnregisterInstance() {}
};

class CQuillorvaneApp
{
  public:
    CQuillorvaneApp(CQuillorvaneDoc& doc, IConnectHooks& hooks);

    // Asks (through the hooks) until a session exists or the user cancels, then loads
    // every list. TRUE when connected.
    BOOL ConnectToHost(std::string host, std::string user, std::string password, BOOL readOnly);
    // Closes the session (not quiet) and releases the instance registration.
    void DisconnectFromHost();
    // After a login: the host and user pair is remembered and the window registered.
    void OnConnected(const std::string& host, const std::string& user);
    // Loads every list in the connect road's order, announcing each; FALSE when one failed
    // (the first failed step and its error in *failed and *error); the later ones are
    // still loaded.
    BOOL LoadAllLists(std::string* failed = nullptr, DWORD* error = nullptr);

    // The main window whose commands the application serves (its toolbar, panes, tree).
    void AttachFrame(CMainFrame& frame);
    // The connect road checks (and offers to start) the local service first: the program
    // turns this on; without it the hooks decide.
    void EnableLocalServiceControl(BOOL enable) { m_bServiceControl = enable; }

    // Application commands (menu 128 and the toolbar): TRUE when the id is one of them.
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) const
    {
        return m_commands.OnUpdateCommand(id, enabled);
    }
    BOOL OnCommand(UINT id) { return m_commands.OnCommand(id); }
    BOOL IsCommandChecked(UINT id) const { return m_commands.IsCommandChecked(id); }
    CAppCommands& GetCommands() { return m_commands; }
    CLocalServiceControl& GetLocalService() { return m_service; }

    // Saves the host's configuration before the connection changes or the window closes;
    // FALSE only when the active form pane refuses its data.
    BOOL SaveHostConfiguration() { return m_commands.SaveHostConfiguration(); }
    void OfferConfigurationCheck(HWND window) { m_commands.OfferConfigurationCheck(window); }
    void ShowStartupReminders() { m_commands.ShowStartupReminders(); }
    // Makes the local service run (messages and questions unless quiet).
    BOOL EnsureLocalService(BOOL* started, DWORD* error, BOOL quiet)
    {
        return m_service.EnsureLocalService(started, error, quiet);
    }
    // One quick-administration request ("/p" with i, q, u or c) without a main window;
    // afterwards, for "u" with /F, the configuration-check offer.
    BOOL QuickAdmin(const CQVCmdLine& line);

    // Set by a crash start (/Y CrashDetected) or a safe-mode start of the local service,
    // cleared by Check Program Files.
    BOOL m_bConfigCheckDue = FALSE;

  private:
    CQuillorvaneDoc& m_doc;
    IConnectHooks& m_hooks;
    CLocalServiceControl m_service;
    CAppCommands m_commands;
    std::unique_ptr<CFrameAppWindow> m_window;
    BOOL m_bServiceControl = FALSE;
};
