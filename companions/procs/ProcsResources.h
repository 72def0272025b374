// The notification centre's resources: its dialogs with their controls, the icon of the
// "Open Administrator" button and the pictures of the connection states.
#pragma once

#include "platform/base/Types.h"

#include <QIcon>

constexpr UINT IDD_QVPROCS = 102;
constexpr UINT IDD_PROCLIST = 129;
constexpr UINT IDD_HOSTLIST = 130;
constexpr UINT IDD_HOST = 133;

constexpr int IDC_OPEN_ADMIN = 1002;
constexpr int IDC_HELP_BUTTON = 3;
constexpr int IDC_TAB = 1006;
constexpr int IDC_PROC_LIST = 1003;
constexpr int IDC_HOST_LIST = 1007;
constexpr int IDC_HOST_ADD = 1008;
constexpr int IDC_HOST_REMOVE = 1009;
constexpr int IDC_HOST_CONNECT = 1010;
constexpr int IDC_HOST_REFRESH = 1012;
constexpr int IDC_HOST_ADDRESS = 1010;
// The login for a host that lets anonymous logins read nothing.
constexpr int IDC_HOST_USER = 1011;
constexpr int IDC_HOST_PASSWORD = 1012;

constexpr UINT IDI_OPEN_ADMIN = 134;
constexpr UINT IDI_QVPROCS = 128;

// The pictures of bitmap 131: 16 pixels each, magenta transparent; 0 disconnected,
// 1 connected, 2 connecting.
QIcon HostStateImage(int index);

// Registers the dialogs and icons (once per process).
void RegisterProcsResources();
