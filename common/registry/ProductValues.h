// The one list of the system's registry values: every value of the product key with its
// type and default (read and written through ProductRegistry.h), its subkey, and the
// per-user keys.
#pragma once

#include "common/registry/ProductRegistry.h"
#include "platform/base/Types.h"

#include <span>
#include <string>
#include <string_view>

// A REG_DWORD of the product key.
struct SProductDword
{
    const char* name;
    DWORD defaultValue;

    DWORD Get() const { return GetProductDword(name, defaultValue); }
    BOOL Set(DWORD value) const { return SetProductDword(name, value); }
    BOOL Delete() const { return DeleteProductValue(name); }
};

// A REG_SZ of the product key; maxChars is the longest text its users keep (0: no limit).
struct SProductString
{
    const char* name;
    const char* defaultText;
    DWORD maxChars;

    std::string Get() const
    {
        std::string value;
        GetProductString(name, value, defaultText);
        return value;
    }
    BOOL Set(std::string_view text) const { return SetProductString(name, text); }
    BOOL Delete() const { return DeleteProductValue(name); }
};

// A REG_BINARY of the product key of a fixed size; no default (Get fails when missing).
struct SProductBinary
{
    const char* name;
    DWORD size;

    BOOL Get(void* buffer) const { return GetProductBinary(name, buffer, size); }
    BOOL Set(const void* data) const { return SetProductBinary(name, data, size); }
    BOOL Delete() const { return DeleteProductValue(name); }
};

// Shield modes ("monitor_task").
constexpr int MONITOR_AND_SUSPEND = 10;
constexpr int MONITOR_AND_RECORD = 20;
constexpr int MONITOR_ONLY = 30;
constexpr int MONITOR_NOT_CONFIGURED = 40; // the console then runs its setup wizard
// "StartupFlags" bit 3: the RPC server also listens on TCP/IP.
constexpr DWORD STARTUP_FLAG_TCPIP = 0x8;
// "MonitorFlags" bit 0: queue blocked processes for the blocked-process dialog.
constexpr DWORD MONITOR_FLAG_BLOCK_DIALOG = 0x1;
constexpr DWORD MAX_TRAY_HOSTS = 32;

namespace ProductValue
{
// Installation folder, written by the installer; the default is the reading program's
// folder (GetApplicationPath).
inline constexpr SProductString ApplicationPath{"ApplicationPath", "", MAX_PATH};
// 0 turns the day's log off (read by the log module).
inline constexpr SProductDword EnableLogFile{"EnableLogFile", 1};
// Folder of the day's log files; default "ErrorLog" under the application folder.
inline constexpr SProductString LogPath{"LogPath", "", 511};
// 1 while the service runs, 0 after an orderly stop.
inline constexpr SProductDword Status{"status", 1};
// FILETIME (UTC) when an unclean end of the service was first noticed.
inline constexpr SProductBinary CrashDetect{"CrashDetect", 8};
// The shield mode (MONITOR_AND_SUSPEND and the others).
inline constexpr SProductDword MonitorTask{"monitor_task", MONITOR_NOT_CONFIGURED};
// STARTUP_FLAG_*.
inline constexpr SProductDword StartupFlags{"StartupFlags", 0};
// MONITOR_FLAG_*.
inline constexpr SProductDword MonitorFlags{"MonitorFlags", 0};
// Not 0: an anonymous login gets the read level (2), else level 1.
inline constexpr SProductDword AllowAnonymousRead{"AllowAnonymousRead", 1};
// E-mail notification options and texts.
inline constexpr SProductDword EmailNotifyFlags{"EmailNotifyFlags", 0};
inline constexpr SProductString EmailNotifyFrom{"EmailNotifyFrom", "", 128};
inline constexpr SProductString EmailNotifySmtpSrv{"EmailNotifySmtpSrv", "", 128};
inline constexpr SProductString EmailNotifySubject{"EmailNotifySubject", "", 128};
// Comma-separated recipients.
inline constexpr SProductString EmailNotifySendList{"EmailNotifySendList", "", 260};
// 1 after the administrator finished the review of pending file replacements.
inline constexpr SProductDword ConfCheckStat{"ConfCheckStat", 0};
// Hosts the console connected to, with their user names.
inline constexpr SProductString HostUsers{"HostUsers", "", 0};
// Comma-separated hosts that the tray watches (at most MAX_TRAY_HOSTS).
inline constexpr SProductString QVTrayHosts{"QVTrayHosts", "", 0};
// One connection-state byte per tray host slot.
inline constexpr SProductBinary QVTrayHostStat{"QVTrayHostStat", 32};
// The maker's task-list page that the blocked-process dialog offers (query key "name"); a
// setting of this installation's, not one of the documented values of the product key.
inline constexpr SProductString TaskListUrl{"TaskListUrl", "https://www.mervantel.com/tasklist",
                                            260};
} // namespace ProductValue

// Subkey of the product key with the script patterns (one numbered subkey per pattern).
constexpr const char* SCRIPT_PATTERNS_KEY = "Options\\ScriptPatterns";
constexpr const char* USE_SCRIPT_PATTERNS_VALUE = "UseScriptPatterns";
// The subkey's path from HKEY_LOCAL_MACHINE.
inline std::string ScriptPatternsKeyPath()
{
    return std::string(PRODUCT_KEY) + "\\" + SCRIPT_PATTERNS_KEY;
}

// Per-user keys (HKEY_CURRENT_USER).
// The service's log window: "LogWndPos", REG_BINARY of 16 bytes (its RECT).
constexpr const char* SERVICE_USER_KEY = "Software\\Mervantel\\QuillorvaneSrv";
constexpr const char* LOG_WINDOW_POSITION_VALUE = "LogWndPos";
constexpr DWORD LOG_WINDOW_POSITION_SIZE = 16;
// The console's profile key (company "Mervantel", application "Quillorvane") and its
// sections.
constexpr const char* CONSOLE_PROFILE_COMPANY = "Mervantel";
constexpr const char* CONSOLE_PROFILE_KEY = "Software\\Mervantel\\Quillorvane";
constexpr const char* CONSOLE_SETTINGS_SECTION = "Settings";
constexpr const char* CONSOLE_WINDOW_STATE_SECTION = "TmpData\\WndState";
constexpr const char* CONSOLE_BAR_STATE_SECTION = "TmpData\\BarState";
constexpr const char* CONSOLE_HOST_SECTION_PREFIX = "TmpHostData\\"; // + host name
constexpr const char* CONSOLE_INSERT_INTO_VALUE = "InsertInto";      // in a host section
// Values of the "Settings" section.
constexpr const char* CONSOLE_UPDATE_CHECK_OPTION = "UpdChkOpt";
constexpr const char* CONSOLE_UPDATE_CHECK_TIME = "UpdChkTime";
constexpr const char* CONSOLE_TIP_OF_DAY_TIME = "TipOfDayTime";
constexpr const char* CONSOLE_TIP_OF_DAY_OPTION = "TipOfDayOpt";
constexpr const char* CONSOLE_TIP_OF_DAY_CURRENT = "TipOfDayCur";
constexpr const char* CONSOLE_MSGBOX_PREFIX = "MsgBox_";
constexpr const char* CONSOLE_MSGBOX_BLOCK_INFO = "MsgBox_BlockInfo";
constexpr const char* CONSOLE_MSGBOX_WARN_APPLY = "MsgBox_WarnApply";

// One row of the list of product values, for tools and checks that go through all of
// them: name, type (REG_*), default (the number of a REG_DWORD, the text of a REG_SZ; the
// binary values have none), the longest text (strings) or the size (binaries), 0 for no
// limit.
struct SProductValueInfo
{
    const char* name;
    DWORD type;
    DWORD defaultDword;
    const char* defaultText;
    DWORD limit;
};
std::span<const SProductValueInfo> GetProductValueTable();
