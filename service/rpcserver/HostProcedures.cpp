// Procedures 55 to 63, 102 and 103: the service's drives, folders and files as the
// console's file browser and the setup wizard see them.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/util/StringUtil.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/crypto/FileVersion.h"
#include "platform/files/DriveMap.h"
#include "platform/files/FileInfo.h"
#include "platform/files/SystemFolders.h"
#include "platform/files/VolumeInfo.h"
#include "service/rpcserver/RpcText.h"
#include "service/rules/ImageUtil.h"
#include "service/setup/DirWalk.h"

#include <cstdio>
#include <cstring>

namespace
{
// A folder argument of procedures 58, 60 and 62: present and at most 260 characters.
bool FolderFits(const char* folder, const char* procedure)
{
    // A null folder ends like one of 261 characters, logged and refused; exactly 260 characters
    // pass.
    if (folder && std::strlen(folder) <= MAX_PATH)
        return true;
    LogError(nullptr, 0, "%s: Folder path too long!", procedure);
    return false;
}

// Procedures 58, 60 and 62: fill lists the folder's items into the caller's string array.
template <class Fill>
LONG EnumFolder(const std::shared_ptr<CEnumState>& state, const char* folder, const char* procedure,
                LONG kind, LONG* handle, Fill fill)
{
    // The folder is tested first, so a bad one is logged even when the caller has no enumeration
    // state. Both refusals answer 0 and leave *handle unwritten.
    if (!FolderFits(folder, procedure) || !state)
        return 0;
    std::vector<std::string> items;
    // fill runs before this function returns, so the callers' lambdas may capture their arguments
    // by reference.
    fill(std::string(folder), items);
    return state->SetStrings(kind, std::move(items), handle);
}

// Procedures 59, 61 and 63.
LONG GetFolderItem(const std::shared_ptr<CEnumState>& state, LONG kind, LONG handle, LONG index,
                   char (&out)[260])
{
    // out is written only when the item was found; on an error the client gets the code and should
    // not read the array.
    std::string item;
    const LONG r = GetEnumString(state, kind, handle, index, item);
    if (r == ERROR_SUCCESS)
        CopyToArray(out, item);
    return r;
}

// The separator is the semicolon, so "a;b" stands for the two patterns a and b.
std::vector<std::string> ExtensionList(const char* extensions)
{
    std::vector<std::string> patterns;
    SplitString(extensions, patterns, ';');
    return patterns;
}

// Procedures 56 and 57.
LONG FolderOf(UINT (*query)(char*, UINT), char (&path)[260], const char* procedure,
              const char* function)
{
    // The result is read as the Windows functions define it: the length without the NUL when the
    // path fits, the needed size with the NUL when it does not. A path of 259 characters gives 259
    // and passes; one of 260 gives 261 and takes the overflow branch below.
    const UINT n = query(path, sizeof path);
    if (n == 0)
    {
        // Read before the log call, which could change the thread's last error.
        const DWORD error = GetLastError();
        LogError(nullptr, 0, "%s failed! error=%lu", function, static_cast<unsigned long>(error));
        return static_cast<LONG>(error);
    }
    if (n >= sizeof path)
    {
        LogError(nullptr, 0, "%s: buffer too small! required_size=%lu", procedure,
                 static_cast<unsigned long>(n));
        // The array still goes back to the client, so it must hold a terminated string.
        path[0] = '\0';
        return ERROR_BUFFER_OVERFLOW;
    }
    return ERROR_SUCCESS;
}

// Falls back to the UTC value when the conversion fails, so the record never carries an unset
// time.
FILETIME LocalTime(const FILETIME& utc)
{
    FILETIME local;
    return FileTimeToLocalFileTime(&utc, &local) ? local : utc;
}

// The version record of procedure 102 from the file's version resource.
void FillVersionRecord(const std::string& path, QV_FILE_VERSION_RECORD& version)
{
    // Everything is cleared first because the function can leave early at several points; dwFlags
    // then tells the client which of the fields were really filled.
    version.dwFlags = 0;
    version.dwFileVersionMS = 0;
    version.dwFileVersionLS = 0;
    for (char* text : {version.szDescription, version.szProductName, version.szProductVersion,
                       version.szCompanyName})
        text[0] = '\0';
    const auto info = GetFileVersionInfo(path);
    if (!info)
        return; // ELF programs and other files carry none
    // The numeric version and the texts are independent: a file may have either one without the
    // other, so a missing fixed part does not end the function.
    if (const auto fixed = info->Fixed())
    {
        version.dwFlags |= QV_FVI_FIXED;
        version.dwFileVersionMS = fixed->dwFileVersionMS;
        version.dwFileVersionLS = fixed->dwFileVersionLS;
    }
    const auto translations = info->Translations();
    if (translations.empty())
        return;
    // Only the first language of the resource is read; a text that exists solely under another
    // language counts as absent.
    const CVersionTranslation& first = translations.front();
    struct CField
    {
        const char* name;
        char (&out)[128];
        DWORD flag;
    } fields[] = {{"FileDescription", version.szDescription, QV_FVI_DESCRIPTION},
                  {"ProductName", version.szProductName, QV_FVI_PRODUCT_NAME},
                  {"ProductVersion", version.szProductVersion, QV_FVI_PRODUCT_VERSION},
                  {"CompanyName", version.szCompanyName, QV_FVI_COMPANY_NAME}};
    for (CField& field : fields)
    {
        // Language 0409 and code page 04b0 give "\StringFileInfo\040904b0\FileDescription", 40
        // characters. That is the longest of the four names, so 64 bytes leave room.
        char subBlock[64];
        std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04x%04x\\%s", first.language,
                      first.codePage, field.name);
        // Each text is looked up on its own: one that is missing leaves its field empty and its
        // flag unset, and the loop goes on with the next.
        if (const auto text = info->Text(subBlock))
        {
            CopyToArray(field.out, *text);
            version.dwFlags |= field.flag;
        }
    }
}
} // namespace

// Finds the enumeration state through the login on the calling connection, because the enumeration
// procedures carry no context handle. It works only on a thread that is serving a call; elsewhere
// Current() gives nothing and the result is null.
std::shared_ptr<CEnumState> CProtectionServer::CallerEnumState()
{
    CRpcServerCall* call = CRpcServerCall::Current();
    std::vector<RPC_SERVER_CONTEXT> handles;
    if (!call || !call->AssociationContexts(&handles))
        return nullptr;
    ClientContextPtr best;
    for (RPC_SERVER_CONTEXT h : handles)
    {
        const ClientContextPtr c = Resolve(h);
        // Revoked and destroyed logins do not count. The comparison is strict, so among equal
        // levels the first one listed wins, and with a read and an administrator login on one
        // connection the administrator's is taken. An enumeration and its fetches must arrive at
        // the same context, so this choice has to stay repeatable.
        if (c && !c->IsRevoked() && !c->IsDestroyed() &&
            (!best || c->GetLevel() > best->GetLevel()))
            best = c;
    }
    return m_enumStates.For(best);
}

// The answer is a plain run of letters without separators, such as "CD" for fixed drives C: and
// D:.
LONG CProtectionServer::RPC_GetFixedDrives(char (&letters)[32])
{
    std::string fixed;
    for (const CDrive& drive : GetDriveMap())
    {
        // GetDriveType wants the root with its trailing backslash, not the bare letter and colon.
        const char root[] = {drive.letter, ':', '\\', '\0'};
        // The range stops at Y, so a drive Z: is left out even when it is fixed. The 25 possible
        // letters and a NUL fit the 32 bytes.
        if (drive.letter >= 'A' && drive.letter <= 'Y' && GetDriveType(root) == DRIVE_FIXED)
            fixed += drive.letter;
    }
    CopyToArray(letters, fixed);
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_GetSystemDirectory(char (&path)[260])
{
    return FolderOf(GetSystemDirectory, path, "RPC_GetSystemDirectory", "GetSystemDirectory");
}

LONG CProtectionServer::RPC_GetWindowsDirectory(char (&path)[260])
{
    return FolderOf(GetWindowsDirectory, path, "RPC_GetWindowsDirectory", "GetWindowsDirectory");
}

LONG CProtectionServer::RPC_EnumSubFolders(const char* folder, LONG* handle)
{
    // The kind stored with the list is the one RPC_GetSubFolder asks for, which keeps a handle of
    // one enumeration from being read as another's.
    return EnumFolder(CallerEnumState(), folder, "RPC_EnumSubFolders", ENUM_KIND_SUBFOLDERS, handle,
                      [](const std::string& f, std::vector<std::string>& names)
                      { CDirWalk().SubFolders(f, names); });
}

LONG CProtectionServer::RPC_GetSubFolder(LONG handle, LONG index, char (&name)[260])
{
    return GetFolderItem(CallerEnumState(), ENUM_KIND_SUBFOLDERS, handle, index, name);
}

LONG CProtectionServer::RPC_EnumExecutables(const char* folder, const char* extensions,
                                            LONG* handle)
{
    return EnumFolder(CallerEnumState(), folder, "RPC_EnumExecutables", ENUM_KIND_EXECUTABLES,
                      handle,
                      [&](const std::string& f, std::vector<std::string>& paths)
                      { CDirWalk().Files(f, ExtensionList(extensions), paths); });
}

LONG CProtectionServer::RPC_GetExecutable(LONG handle, LONG index, char (&path)[260])
{
    return GetFolderItem(CallerEnumState(), ENUM_KIND_EXECUTABLES, handle, index, path);
}

LONG CProtectionServer::RPC_EnumExecRecur(const char* folder, const char* extensions, LONG* handle)
{
    return EnumFolder(CallerEnumState(), folder, "RPC_EnumExecRecur", ENUM_KIND_EXEC_RECURSIVE,
                      handle,
                      [&](const std::string& f, std::vector<std::string>& paths)
                      {
                          // One walk: its limits hold for the tree and the folder's own
                          // files together, which come last.
                          const std::vector<std::string> patterns = ExtensionList(extensions);
                          // The patterns are split once and serve both passes.
                          CDirWalk walk;
                          walk.FilesRecursive(f, patterns, paths);
                          // Swapping the two passes would change the index under which the client
                          // fetches each file.
                          walk.Files(f, patterns, paths);
                      });
}

LONG CProtectionServer::RPC_GetExecRecur(LONG handle, LONG index, char (&path)[260])
{
    return GetFolderItem(CallerEnumState(), ENUM_KIND_EXEC_RECURSIVE, handle, index, path);
}

// Only a failure to read the attributes fails the call. A file without version data is reported
// through empty version flags, and a checksum that cannot be computed is just logged.
LONG CProtectionServer::RPC_GetDiskFileInfo(const char* path, QV_FILE_ATTR_RECORD& attributes,
                                            QV_FILE_VERSION_RECORD& version, LONG* checksum)
{
    const std::string name = path ? path : "";
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesEx(name, &data))
    {
        const DWORD error = GetLastError();
        // A missing file and a missing folder are ordinary answers: they become one code and leave
        // no log line.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return ERROR_FILE_NOT_FOUND;
        LogWarning(__FILE__, __LINE__, "GetFileAttributesEx failed. error=%lu",
                   static_cast<unsigned long>(error));
        return static_cast<LONG>(error);
    }
    attributes.dwFileAttributes = data.dwFileAttributes;
    // The three times go out in the service's local time, not in UTC.
    attributes.ftCreationTime = LocalTime(data.ftCreationTime);
    attributes.ftLastAccessTime = LocalTime(data.ftLastAccessTime);
    attributes.ftLastWriteTime = LocalTime(data.ftLastWriteTime);
    // The size is high times 2^32 plus low: a file of 5 GiB has high 1 and low 1073741824.
    attributes.nFileSizeHigh = data.nFileSizeHigh;
    attributes.nFileSizeLow = data.nFileSizeLow;
    FillVersionRecord(name, version);
    DWORD sum = 0;
    const DWORD ret = GetCheckSum(name.c_str(), &sum);
    if (ret == 0)
        *checksum = static_cast<LONG>(sum);
    else
        LogError(nullptr, 0,
                 "RPC_GetDiskFileInfo: GetCheckSum() failed. ret=%lu, error=%lu, image='%s'",
                 static_cast<unsigned long>(ret), static_cast<unsigned long>(GetLastError()),
                 name.c_str());
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_GetVolumeInfo(const char* rootPath, char (&volumeName)[33],
                                          LONG* serialNumber, LONG* maxComponentLength,
                                          LONG* fileSystemFlags)
{
    // No critical-error boxes to suppress here: a drive without medium simply fails.
    CVolumeInfo info;
    if (!GetVolumeInformation(rootPath ? rootPath : "", info))
    {
        // Taken before logging for the same reason as in FolderOf. The output parameters are not
        // touched on this path.
        const DWORD error = GetLastError();
        LogError(nullptr, 0, "GetVolumeInformation failed! error=%lu",
                 static_cast<unsigned long>(error));
        return static_cast<LONG>(error);
    }
    // The array holds 32 characters and the NUL.
    CopyToArray(volumeName, info.name);
    *serialNumber = static_cast<LONG>(info.serialNumber);
    *maxComponentLength = static_cast<LONG>(info.maximumComponentLength);
    *fileSystemFlags = static_cast<LONG>(info.fileSystemFlags);
    return ERROR_SUCCESS;
}
