// Making sure that the protection service of this computer runs before the console connects
// to it: the service control manager is asked for "QuillorvaneSrv", a service that is still
// starting is waited for, a stopped one is offered a start, and after an unclean stop a
// start in safe mode (shield off, a configuration check after connecting).
#pragma once

#include "platform/services/ServiceControl.h"
#include "platform/ui/Window.h"

#include <functional>
#include <string>

constexpr const char* LOCAL_SERVICE_NAME = "QuillorvaneSrv";
// How long a start may take before the console gives up waiting: the service loads every
// process of the machine first.
constexpr DWORD SERVICE_START_DEADLINE_MS = 180000;

// The pause between two status queries of a starting service: a tenth of its wait hint,
// within 1 to 10 seconds.
DWORD ServiceStartPollInterval(DWORD waitHint);

class CLocalServiceControl
{
  public:
    // configCheckDue: the application's flag, set by a start in safe mode.
    explicit CLocalServiceControl(BOOL& configCheckDue);

    // The window the messages belong to (0: none).
    void SetOwner(HWND owner) { m_owner = owner; }
    // The status bar's text while the service starts (and the idle text afterwards).
    void SetStatusHandler(std::function<void(const std::string&)> handler)
    {
        m_status = std::move(handler);
    }
    void SetStartDeadline(DWORD ms) { m_deadlineMs = ms; }

    // TRUE when the service runs afterwards. *started becomes TRUE only when this call saw
    // the service come up (the caller then retries its first ping); *error gets the last
    // Win32 error met (0 when none). quiet: no messages, and a stopped service is not
    // started.
    BOOL EnsureLocalService(BOOL* started, DWORD* error, BOOL quiet);
    // Polls a starting service until it runs (TRUE), leaves the start-pending state, a
    // query fails, or the start deadline has passed (FALSE; *timedOut set).
    BOOL WaitForServiceStart(const CServiceHandle& service, BOOL* timedOut = nullptr);

  private:
    // Status text, wait cursor and the wait; the idle text afterwards.
    BOOL WaitShowingProgress(const CServiceHandle& service, BOOL* timedOut);
    // Step 6: the question; FALSE when the start is not to be made. Writes the safe-mode
    // values on Yes (*safeMode set).
    BOOL AskForStart(DWORD keptStatus, BOOL* safeMode, DWORD* error);
    BOOL Start(BOOL* started, DWORD* error);
    int Message(const std::string& text, UINT type);

    BOOL& m_bConfigCheckDue;
    HWND m_owner = 0;
    std::function<void(const std::string&)> m_status;
    DWORD m_deadlineMs = SERVICE_START_DEADLINE_MS;
    BOOL m_bQuiet = FALSE;
};
