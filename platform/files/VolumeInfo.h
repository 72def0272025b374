// GetVolumeInformation: what a drive's file system tells of itself, taken from the mount
// that holds the drive's folder.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <string_view>

// File-system flags of GetVolumeInformation.
constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

struct CVolumeInfo
{
    std::string name;       // the file system's label, empty when it has none
    DWORD serialNumber = 0; // from the file system's UUID (see below)
    DWORD maximumComponentLength = 0;
    DWORD fileSystemFlags = 0;
    std::string fileSystem; // the Linux type, e.g. "ext4"
};

// GetVolumeInformation of a drive root ("C:\"). The label and the UUID are the names of
// the links under the machine setting "DiskLinksFolder" (default /dev/disk) in by-label
// and by-uuid that lead to the device of the mount; the serial number is the UUID's last
// eight hexadecimal digits (all of a FAT serial "ABCD-1234", the low half of an NTFS one),
// or the file system id that statvfs gives when no UUID names the device. The maximum
// component length and the read-only flag come from statvfs; names are case-sensitive
// except on FAT, exFAT and NTFS. FALSE with the last error: ERROR_INVALID_NAME for a text
// that is not a drive root, ERROR_PATH_NOT_FOUND for an unknown drive or a drive whose
// folder is missing.
BOOL GetVolumeInformation(std::string_view rootPath, CVolumeInfo& info);

// The serial number of a UUID text as above; 0 when it holds no hexadecimal digit.
DWORD VolumeSerialFromUuid(std::string_view uuid);
// A name of /dev/disk/by-label with udev's "\xHH" escapes decoded.
std::string DecodeDiskLinkName(std::string_view name);
