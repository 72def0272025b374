// The drive map: drive letters, their Linux folders and NT device names, and the
// conversion of Windows paths to Linux paths and back.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

struct CDrive
{
    char letter = 'C';       // upper case
    std::string folder;      // Linux folder the drive root stands for
    std::string device;      // NT device name, e.g. "\Device\HarddiskVolume1"
    UINT type = DRIVE_FIXED; // DRIVE_*

    bool operator==(const CDrive&) const = default;
};

// The machine's drives in letter order. Settings "Drive.<letter> = <folder>;<device>;<type>"
// (type one of fixed, removable, remote, cdrom, ramdisk, unknown) in machine.conf; without
// any, C: is "/" as "\Device\HarddiskVolume1".
std::vector<CDrive> GetDriveMap();
std::optional<CDrive> FindDrive(char letter);

// The drive map's change counter, for a thread that converts paths on a hot road and keeps
// what it converted: the count moves on whenever the drive map changes - its settings in
// machine.conf written, replaced or removed, also by another program - or the machine root
// names another folder; other settings of the file leave it. Reading it makes no system call.
// The thread polls Fd() among its descriptors and calls Update() when it is readable (which
// reads the map again); changes are seen from then on.
class CDriveMapWatch
{
  public:
    CDriveMapWatch();
    ~CDriveMapWatch();
    CDriveMapWatch(const CDriveMapWatch&) = delete;
    CDriveMapWatch& operator=(const CDriveMapWatch&) = delete;

    // The descriptor to poll; -1 when no watch could be made: the count then moves on at
    // every Update.
    int Fd() const { return m_fd; }
    // Whether changes are reported through Fd(); when not, the caller updates before each use.
    bool IsWatching() const { return m_watch >= 0; }
    // Takes in what the kernel reported; the count afterwards.
    ULONGLONG Update();
    ULONGLONG Count() const { return m_count; }

  private:
    void Watch();

    std::vector<CDrive> m_drives; // as last read
    int m_fd = -1;
    int m_watch = -1;
    std::string m_root;
    ULONGLONG m_count = 0;
};

// GetLogicalDriveStrings: "C:\<NUL>D:\<NUL><NUL>"; returns the characters written without
// the final NUL, or the size needed when the buffer is too small.
DWORD GetLogicalDriveStrings(DWORD cchBuffer, char* buffer);
// QueryDosDevice on a two-character drive name: the device name followed by two NULs;
// returns the characters stored, 0 with ERROR_FILE_NOT_FOUND or ERROR_INSUFFICIENT_BUFFER.
DWORD QueryDosDevice(const char* deviceName, char* targetPath, DWORD cchMax);
// GetDriveType of a root such as "C:\": DRIVE_NO_ROOT_DIR for an unknown drive.
UINT GetDriveType(const char* rootPath);

// A Windows path ("C:\a\b", "c:/a/b") to its Linux path; nullopt for a path on no drive
// (relative, UNC or an unknown letter). A trailing ".exe" is dropped when only the file
// without it exists: our programs carry no extension on Linux.
std::optional<std::string> WindowsPathToLinux(std::string_view windowsPath);
// A Linux path to its Windows path on the drive with the longest matching folder; nullopt
// when no drive holds it.
std::optional<std::string> LinuxPathToWindows(std::string_view linuxPath);
// As LinuxPathToWindows, adding ".exe" to an extension-less executable, as Windows names
// program files.
std::optional<std::string> ProgramPathToWindows(std::string_view linuxPath);

// PathIsUNC: "\\server\share..." (also "\\?\UNC\..."), not a device path "\\.\".
BOOL PathIsUNC(std::string_view path);
