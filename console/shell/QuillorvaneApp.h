// The console application's connect road around the document: asking for the host and the
// login, making the local service run, connecting, and loading every list in order. The
// parts that need windows (the connect dialog, the frame, the tree) come through the
// hooks, so that a program without windows runs the same road.
#pragma once

#include "console/shell/QuillorvaneDoc.h"

#include <string>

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

  private:
    CQuillorvaneDoc& m_doc;
    IConnectHooks& m_hooks;
};
