// The templates and controls of the setup wizard.
#pragma once

#include "console/panes/connect/FinishDlg.h" // the shield-mode choice of the last page
#include "platform/base/Types.h"

constexpr UINT IDD_SETUP_SHEET = 14009;
constexpr UINT IDD_WP_1ST_SETUP = 202;
constexpr UINT IDD_WP_SYS_PROCS = 14016;
constexpr UINT IDD_WP_STARTUP_PROCS = 14022;
constexpr UINT IDD_WP_SCREEN_SAVERS = 14012;
constexpr UINT IDD_WP_MISC_PROCS = 14029;
constexpr UINT IDD_WP_CURRENT_PROCS = 14011;
constexpr UINT IDD_WP_ADMIN = 207;
constexpr UINT IDD_WP_FINISH = 204;

constexpr UINT IDD_SETUP_SYS_PROCS = 14017;
constexpr UINT IDD_SETUP_STARTUP_PROCS = 14021; // also the miscellaneous programs
constexpr UINT IDD_SETUP_SCREEN_SAVERS = 14014;
constexpr UINT IDD_SETUP_CURRENT_PROCS = 14013;
constexpr UINT IDD_SETUP_ADMIN = 14010;

constexpr UINT IDS_SETUP_STEP = 61447;

constexpr int IDC_SETUP_PLACEHOLDER = 1010;
constexpr int IDC_SETUP_HELP = 1071;
constexpr int IDC_SETUP_FRAME = 1001;
constexpr int IDC_SETUP_TITLE = 1018;
constexpr int IDC_SETUP_TEXT = 1019;

constexpr int IDC_SETUP_LIST = 1099;
constexpr int IDC_SETUP_SELECT_ALL = 1108;
constexpr int IDC_SETUP_LIST_LABEL = 1100;
constexpr int IDC_SETUP_LIST_HINT = 1101;

constexpr int IDC_ADMIN_NAME = 1080;
constexpr int IDC_ADMIN_PASSWORD = 1081;
constexpr int IDC_ADMIN_CONFIRM = 1082;
constexpr int IDC_ADMIN_NAME_LABEL = 1083;
constexpr int IDC_ADMIN_PASSWORD_LABEL = 1084;
constexpr int IDC_ADMIN_CONFIRM_LABEL = 1085;

// Registers every template of the wizard once.
void RegisterSetupTemplates();

// A text that breaks its lines at the control's width (and at its own line breaks).
struct CControlTemplate;
CControlTemplate WrappedText(int id, const char* text, int x, int y, int width, int height);
