// What the tray program and the notification centre say to each other: their window
// messages, the tray window's class and title, the connection states of the host slots
// and the names of the local host.
#pragma once

#include "platform/ui/Window.h"

// The tray's hidden window.
constexpr const char* TRAY_WINDOW_CLASS = "QVTRAY";
constexpr const char* TRAY_WINDOW_TITLE = "9389983432110_QuillorvaneTray";

// Messages of the tray window (see the table in TrayApp.h for who sends which).
constexpr UINT WM_TRAY_ICON = WM_USER + 1;
constexpr UINT WM_TRAY_HOST_STATE = WM_USER + 2;
constexpr UINT WM_TRAY_CONFIG_CHECK = WM_USER + 3;
constexpr UINT WM_TRAY_REGISTER_LIST = WM_USER + 210;
constexpr UINT WM_TRAY_CLEAR_LIST = WM_USER + 220;
constexpr UINT WM_TRAY_HOSTS_CHANGED = WM_USER + 230;
constexpr UINT WM_TRAY_CONNECT_HOSTS = WM_USER + 231;
constexpr UINT WM_TRAY_REFRESH_HOST = WM_USER + 232;
constexpr UINT WM_TRAY_NEW_EVENT = WM_USER + 240;
constexpr UINT WM_TRAY_SHOW_HOSTS = WM_USER + 260;
constexpr UINT WM_TRAY_QUERY_PENDING = WM_USER + 270;
// The Processes page to itself: fit the "Image Path" column.
constexpr UINT WM_PROCLIST_FIT_COLUMNS = WM_USER + 310;

// Host slots of the tray and rows of the Hosts page.
constexpr int TRAY_HOST_SLOTS = 32;
// The longest host name; a longer one is refused, never cut.
constexpr size_t TRAY_HOST_NAME_MAX = 27;

// Connection states (one signed byte per slot in the stored host states).
constexpr int HOST_STATE_NEVER = -1;
constexpr int HOST_STATE_DISCONNECTED = 0;
constexpr int HOST_STATE_CONNECTED = 1;
constexpr int HOST_STATE_CONNECTING = 2;
// Connected, but the host lets this login read nothing (no anonymous reading there).
constexpr int HOST_STATE_NO_ACCESS = 3;

// The name under which the local service is shown.
constexpr const char* LOCAL_HOST_NAME = "(local host)";
// "(local host)", "local host", "localhost" and "127.0.0.1", compared exactly.
bool IsLocalHostAlias(const char* name);
// A local alias becomes "(local host)"; any other name stays as it is.
std::string NormalizeHostName(const std::string& name);
