// Static helpers of the library and its hosts: version probes, options of the product key,
// process enumeration and ending, closing Explorer windows, the named events that mark an
// apply, the wait for the NetBIOS network, list texts, unique names, folders and small
// registry functions.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

class QIcon;

constexpr const char* SDM_APPLYING_EVENT = "MV_SDM_APPLYING_EVENT";
constexpr const char* SDM_CLOSE_EXPLORER_DONE_EVENT = "MV_SDM_CLOSE_EXPLORER_DONE_EVENT";
constexpr const char* SDM_WAITNETBIOS_FAILED_EVENT = "MV_SDM_WAITNETBIOS_FAILED_EVENT";
constexpr const char* SDM_OPEN_NETBIOS_SEM = "MVOpenNetbiosNetworkSem";
constexpr const char* SDM_WAIT_NETBIOS_SEM = "MVWaitForNetbiosNetworkSem";

// EnumProcs's callback: (process id, 16-bit task, program file name, user value); 0 stops.
using SDM_ENUM_PROC = BOOL (*)(DWORD pid, WORD task, const char* name, LPARAM user);

// DllGetVersion's record.
struct SDM_DLLVERSIONINFO
{
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};

class CSolvendaUtil
{
  public:
    virtual ~CSolvendaUtil() = default;
    virtual void Serialize() {}

    // Versions and system (this system is of the NT family from version 5 on; the probes of
    // older systems find nothing).
    static int GetWindowsVersion();
    static int GetWindowsVersionEx();
    static BOOL IsXP();
    static BOOL IsXPHomeEdition();
    static int GetWindows95Version();
    static BOOL GetSystemInformation(std::string& a, std::string& b, std::string& text);
    static int GetOutlookExpressVersion();
    static int GetOutlookVersion();
    static int GetOutlookInstallType(int version);
    // DllGetVersion of a shared library (its Windows path): major << 16 | minor; 0 when the
    // library, its export or the call fails.
    static DWORD GetDllVersion(const char* file);
    static BOOL IsNovellInstalled_NTx();
    static const char* GetError(DWORD code);

    // Product key and options.
    static BOOL GetSdmOption(const char* name, DWORD& value);
    static BOOL GetSdmOption(const char* name, std::string& value);
    static BOOL GetApplicationPath(DWORD length, char* buffer);
    static const char* GetApplicationPath();
    static const char* GetApplicationName();
    static void GetApplicationName(std::string& name);
    static BOOL IsUserDeniedAdmin();
    static BOOL IsWorkgroupIncludedOnTab(const char* configuration);
    static void LaunchHelpSection(const char* section);

    // Registry.
    static BOOL GetRegValue(HKEY root, const char* path, const char* name, BYTE* buffer,
                            DWORD size);
    static BOOL SetRegValue(HKEY root, const char* path, const char* name, const BYTE* data,
                            DWORD size, DWORD type);
    static BOOL RegCopyValue(HKEY source, HKEY destination, const char* name);

    // Lists and names.
    static void ArrayToCSList(const std::vector<std::string>& entries, std::string& text);
    static void CSListToArray(const std::string& text, std::vector<std::string>& entries);
    static void RemoveDuplicateCsEntries(std::string& list, const std::string& other);
    static BOOL RemoveAllBlanks(std::string& text);
    static BOOL IsOKDomainWkgName(const char* name);
    // "CN" and twelve upper-case hexadecimal digits of a new UUID (15 bytes with the NUL).
    static char* GetUniqueName(char* buffer, DWORD size);
    // The name text at byte 259 of the host's configuration message record, bounded by
    // the record and the buffer.
    static void MakeSelectionName(char* buffer, DWORD size, const BYTE* message, DWORD messageSize);
    static QIcon MakeIconFromResource(UINT iconGroupId, UINT offset);
    static void ScrambleString(char* buffer, DWORD length, BOOL scramble);

    // Folders (Windows paths).
    static BOOL SDMCreateDirectory(const char* path);
    static BOOL SDMRemoveDirectory(const char* path);
    static BOOL CreateTempSDMDirectory(char* path, DWORD size);

    // Processes and windows.
    static BOOL EnumProcs(SDM_ENUM_PROC callback, LPARAM user);
    static BOOL Enum16(DWORD threadId, WORD module, WORD task, const char* moduleName,
                       const char* fileName, LPARAM user);
    // Asks the process to close (WM_CLOSE to its windows, SIGTERM), waits, then ends it
    // with a non-zero exit code: 1 closed, 2 ended by force, 0 failed.
    static int TerminateApp(DWORD pid, DWORD milliseconds);
    static void CloseExplorer(const char* message);
    // No print spooler here: nothing is found (0).
    static int SolvendaEnumPrinters(const char* name, DWORD flags, DWORD level, BYTE** buffer);
    // No network drive connections here: nothing to cancel (1).
    static BOOL RemoveAllMappings(DWORD scope, const std::vector<std::string>* keep);

    // Apply events.
    static void BeginApply();
    static void EndApply();
    static BOOL IsApplying();
    static BOOL IsCloseExplorerDone();
    static void SetCloseExplorerDone();
    static BOOL IsWaitForNetBiosFailed();
    static void SetFail_WaitForNetBiosNetwork();
    static BOOL WaitForNetBiosNetwork(HWND window, const char* domain, DWORD maximumSeconds);
    static BOOL WaitForNetBiosNetwork_KRV() { return 0; }

  protected:
    CSolvendaUtil() = default;
};

// Whether a process belongs to the calling process's effective user (what an apply may
// close).
bool IsProcessOfCurrentUser(DWORD pid);
