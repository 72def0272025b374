/*
 * Describes the file system behind a drive letter from three sources: stat and statvfs on the
 * drive's folder, the mount table, and the links kept by label and by UUID. The device number from
 * stat is the key to the other two: it picks the mount line, and together with that line's source
 * it picks the links. The link names then give the label and, reduced to 32 bits, the serial
 * number. The caller's structure is filled only when the folder could be read.
 */
#include "platform/files/VolumeInfo.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace
{
struct CMount
{
    std::string source;
    std::string type;
};

// The mount of a device from /proc/self/mountinfo: "id parent major:minor root point
// options [optional...] - type source super-options".
bool FindMount(dev_t device, CMount& mount)
{
    std::ifstream in("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted)
            continue;
        std::string field;
        // The optional fields vary in number, from none up, so only the lone "-" tells where the
        // type and source begin.
        while (fields >> field && field != "-")
        {
        }
        fields >> mount.type >> mount.source;
        return !mount.type.empty();
    }
    return false;
}

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The name of the first link in folder that leads to the device: a block device node of
// that number, or the mount's source.
std::string LinkNameFor(const std::string& folder, dev_t device, const std::string& source)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    // Some file systems, btrfs among them, report a device number that no block device node has;
    // for those the mount's source is compared. A source such as "tmpfs" is no path and stays out.
    const std::string realSource = source.empty() || source[0] != '/' ? "" : RealPath(source);
    std::string found;
    while (const dirent* e = readdir(dir))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string link = folder + "/" + e->d_name;
        struct stat st
        {
        };
        // stat follows the link, so st describes the node it leads to; a dangling link is passed
        // over.
        if (stat(link.c_str(), &st) != 0)
            continue;
        if ((S_ISBLK(st.st_mode) && st.st_rdev == device) ||
            (!realSource.empty() && RealPath(link) == realSource))
        {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool IsDriveRoot(std::string_view root)
{
    return root.size() == 3 && std::isalpha(static_cast<unsigned char>(root[0])) &&
           root[1] == ':' && (root[2] == '\\' || root[2] == '/');
}

bool CaseInsensitiveType(const std::string& type)
{
    for (const char* t : {"vfat", "msdos", "exfat", "ntfs", "ntfs3"})
        if (type == t)
            return true;
    return false;
}
} // namespace

DWORD VolumeSerialFromUuid(std::string_view uuid)
{
    std::string digits;
    for (char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // Eight digits fill a DWORD, so the last eight are kept: "0123-456789AB" leaves "456789AB",
    // while "ABCD-1234" stays whole as "ABCD1234".
    if (digits.size() > 8)
        digits.erase(0, digits.size() - 8);
    return digits.empty() ? 0 : static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 16));
}

std::string DecodeDiskLinkName(std::string_view name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i)
    {
        // "My\x20Disk" becomes "My Disk". A backslash without "x" and two hexadecimal digits after
        // it is copied as it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3])))
        {
            out += static_cast<char>(
                std::strtoul(std::string(name.substr(i + 2, 2)).c_str(), nullptr, 16));
            // With the loop's own step this passes the four characters of the escape.
            i += 3;
        }
        else
            out += name[i];
    }
    return out;
}

BOOL GetVolumeInformation(std::string_view rootPath, CVolumeInfo& info)
{
    if (!IsDriveRoot(rootPath))
    {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const auto drive = FindDrive(rootPath[0]);
    struct stat st
    {
    };
    struct statvfs vfs
    {
    };
    if (!drive || stat(drive->folder.c_str(), &st) != 0 ||
        statvfs(drive->folder.c_str(), &vfs) != 0)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    CMount mount;
    // A mount not found is no failure: type and source stay empty, so the links are matched by
    // device number alone and names count as case-sensitive.
    FindMount(st.st_dev, mount);
    const std::string links = GetMachineSetting("DiskLinksFolder", "/dev/disk");
    CVolumeInfo out;
    out.fileSystem = mount.type;
    out.name = DecodeDiskLinkName(LinkNameFor(links + "/by-label", st.st_dev, mount.source));
    const std::string uuid = LinkNameFor(links + "/by-uuid", st.st_dev, mount.source);
    out.serialNumber =
        uuid.empty() ? static_cast<DWORD>(vfs.f_fsid & 0xFFFFFFFFu) : VolumeSerialFromUuid(uuid);
    out.maximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
    out.fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (!CaseInsensitiveType(mount.type))
        out.fileSystemFlags |= FILE_CASE_SENSITIVE_SEARCH;
    if (vfs.f_flag & ST_RDONLY)
        out.fileSystemFlags |= FILE_READ_ONLY_VOLUME;
    info = std::move(out);
    return TRUE;
}
