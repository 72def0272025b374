// The console's command line. Other programs start the console with it (the service's
// blocked-process dialog and logon, the tray, the notification centre), people by hand.
#pragma once

#include "platform/ui/Window.h"

#include <optional>
#include <string>
#include <vector>

// "/p" command letters.
constexpr char QA_INSERT_INTO_RULE = 'i';
constexpr char QA_QUARANTINE = 'q';
constexpr char QA_UPDATE_CHECKSUM = 'u';
constexpr char QA_REGISTER = 'c';

// The shield mode "/Z" takes when no valid one is given.
constexpr LONG CMDLINE_DEFAULT_SHIELD_MODE = 40;

class CQVCmdLine
{
  public:
    // One argument: a flag begins with "/" or "-" and counts by its first letter (case
    // matters); a plain parameter goes to the pending option.
    void ParseParam(const std::string& argument);
    // Every argument after the program's name.
    void ParseCommandLine(const std::vector<std::string>& arguments);

    std::string m_strHost;
    std::string m_strUser;
    // Never taken from the command line: see m_bPasswordRefused.
    std::string m_strPassword;
    std::string m_strDebug;
    DWORD m_dwPid = static_cast<DWORD>(-1);
    char m_cCommand = 0;
    std::optional<WORD> m_nPosX;
    std::optional<WORD> m_nPosY;
    LONG m_nShieldMode = CMDLINE_DEFAULT_SHIELD_MODE;
    BOOL m_bSetupOrExit = FALSE;
    BOOL m_bNoTaskbar = FALSE;
    BOOL m_bCrashDetected = FALSE;
    BOOL m_bCheckFiles = FALSE;
    BOOL m_bDebugLoadCurrent = FALSE;
    HWND m_hParentWnd = 0;
    HWND m_hNotifyWnd = 0;
    char m_cOption = 0;
    // "/P" was given: a password on the command line is visible to every user in the
    // process list, so it is dropped and asked for instead.
    BOOL m_bPasswordRefused = FALSE;
};

// The top window above a window: GetParent followed until a window has none.
HWND GetTopParentWindow(HWND hwnd);
