// Access-control entries on registry keys and on files and folders (both families).
#include "libs/brennuk/AclEdit.h"
#include "libs/brennuk/FileAcl.h"
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace
{
// Used for log lines only, when an entry change is refused; the functions below do not set it as
// the last error.
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

// Returns a Win32 code instead of setting the last error, so each caller reports in its own way.
// Only the DACL is asked for; other parts of sd should not be relied on. Bytes that cannot be
// parsed become ERROR_INVALID_SECURITY_DESCR.
LONG ReadDacl(HKEY key, SSecurityDescriptor& sd)
{
    std::vector<BYTE> bytes;
    const LONG rc = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, bytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    return ParseSecurityDescriptor(bytes.data(), bytes.size(), sd) ? ERROR_SUCCESS
                                                                   : ERROR_INVALID_SECURITY_DESCR;
}

// Writes aces as the complete list, so a caller that wants to keep entries must have read them
// first. One of the two protection flags is sent with each write: protect set to false does not
// mean "leave as it is" but marks the list as open to inheritance.
LONG WriteDacl(HKEY key, const std::vector<SAce>& aces, bool protect)
{
    SSecurityDescriptor sd;
    sd.daclPresent = true;
    sd.dacl = aces;
    const std::vector<BYTE> bytes = BuildSecurityDescriptor(sd);
    return RegSetKeySecurity(
        key,
        DACL_SECURITY_INFORMATION |
            (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
        bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Packs the two inherit flags into bits: 1 for objects, 2 for containers. Both flags give 3,
// neither gives 0, and other flags have no effect. On files ChangeBelow tests both bits; on keys
// only bit 2 matters, since subkeys are containers.
BYTE PropagationCode(BYTE flags)
{
    const bool oi = flags & OBJECT_INHERIT_ACE, ci = flags & CONTAINER_INHERIT_ACE;
    return oi && ci ? 3 : ci ? 2 : oi ? 1 : 0;
}

// RegSetKeySecurityRecursive: the same list on every subkey, deepest levels included.
BOOL SetSubkeysRecursive(HKEY key, const std::vector<SAce>& aces, bool protect)
{
    // The index stays valid from round to round because the loop changes security only and neither
    // adds nor removes subkeys.
    for (DWORD i = 0;; ++i)
    {
        char name[256];
        // Reset in each round, because RegEnumKeyEx replaces it with the length of the name it
        // returned.
        DWORD cch = sizeof(name);
        const LONG rc = RegEnumKeyEx(key, i, name, &cch);
        if (rc == ERROR_NO_MORE_ITEMS)
            return 1;
        if (rc != ERROR_SUCCESS)
        {
            AppendError("Error enumerating registry keys.");
            AppendError("%s", name);
            return 0;
        }
        HKEY sub = nullptr;
        const LONG open = RegOpenKeyEx(key, name, BK_FULL_KEY_RIGHTS | WRITE_DAC, &sub);
        if (open == ERROR_ACCESS_DENIED)
            return 1;
        if (open != ERROR_SUCCESS)
        {
            AppendError("Error enumerating registry keys.");
            AppendError("%s", name);
            return 0;
        }
        // The subkey gets its list before its own subkeys do, and a failed write keeps the walk
        // from going deeper. The handle is closed before either result is looked at, so no return
        // below can leak it.
        const LONG written = WriteDacl(sub, aces, protect);
        const BOOL deeper = written == ERROR_SUCCESS && SetSubkeysRecursive(sub, aces, protect);
        RegCloseKey(sub);
        // Has to be tested before deeper, which is also false when the write failed and would hide
        // the code.
        if (written != ERROR_SUCCESS)
        {
            AppendError("Writing DACL in registry #%d", static_cast<int>(written));
            return 0;
        }
        // The level below has already added its message, so the failure is only passed up.
        if (!deeper)
            return 0;
    }
}

// RegWriteAccessAllowedACE.
BOOL WriteAllowEntry(HKEY key, const SidBytes& sid, DWORD mask, BYTE flags, DWORD propagation,
                     bool keepExisting, bool protect)
{
    // The list is read even when the old entries are to be dropped, so a key whose DACL cannot be
    // read fails here with nothing written.
    SSecurityDescriptor sd;
    LONG rc = ReadDacl(key, sd);
    if (rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        AppendSystemError("GetSecurityInfo");
        return 0;
    }
    std::string account, domain;
    // Acts as a gate: the names are not used, but a SID that resolves to no account is refused
    // before the key is touched.
    if (!SDM_LookupAccountSid(SidToText(sid.data()), account, domain))
    {
        AppendSystemError("SDM_LookupAccountSid");
        return 0;
    }
    // An absent or null DACL has no entries to carry over, so the new list then starts empty, just
    // as when keepExisting is false.
    std::vector<SAce> aces =
        keepExisting && sd.daclPresent && !sd.daclNull ? sd.dacl : std::vector<SAce>();
    MergeAllowEntry(aces, sid, mask, flags);
    if ((rc = WriteDacl(key, aces, protect)) != ERROR_SUCCESS)
    {
        SetLastError(rc);
        AppendSystemError("SetNamedSecurityInfo");
        return 0;
    }
    // Bit 2 sends the finished list of this key to the subkeys, where it replaces their lists
    // instead of being merged into them. Propagation 3 or 2 starts the walk; 1 or 0 stops at this
    // key. A failed walk returns 0 although the key itself is already written.
    return (propagation & 2) ? SetSubkeysRecursive(key, aces, protect) : 1;
}

// A null path and one with no Linux counterpart end the same way: no value and
// ERROR_PATH_NOT_FOUND as the last error. Callers must test the result before they dereference it.
std::optional<std::string> LinuxPath(const char* path)
{
    auto linux = path ? WindowsPathToLinux(path) : std::nullopt;
    if (!linux)
        SetLastError(ERROR_PATH_NOT_FOUND);
    return linux;
}

// One inherit flag is enough. ChangeFileAce takes a plain yes or no, so the difference between
// objects and containers is kept only in PropagationCode.
bool Inheritable(BYTE flags)
{
    return flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

// FileSetSecurityRecursive: the same change on what the folder holds (bit 2: folders, bit 1:
// files), links left alone.
BOOL ChangeBelow(const std::string& folder, const SidBytes& sid, DWORD mask, BYTE flags, BYTE code)
{
    // The error_code forms are used so that an unreadable folder comes back as an error instead of
    // an exception.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec)
    {
        AppendError("%s\\*", folder.c_str());
        return 0;
    }
    // increment clears the ec that a skipped entry may have left, so after the loop ec is set only
    // if the enumeration itself failed.
    for (; it != end; it.increment(ec))
    {
        // symlink_status looks at the link, not at its target. Following links could lead out of
        // the folder or round in a circle. An entry whose status cannot be read is skipped too.
        const auto status = it->symlink_status(ec);
        if (ec || std::filesystem::is_symlink(status))
            continue;
        const bool isFolder = std::filesystem::is_directory(status);
        const std::string path = it->path().string();
        // Subfolders are entered whatever the code says, since a code of 1 must still reach files
        // at deeper levels. What a folder holds is changed before the folder itself, and the first
        // failure ends the whole walk with earlier changes left in place.
        if (isFolder && !ChangeBelow(path, sid, mask, flags, code))
            return 0;
        // With code 2 a subfolder is changed and a file is not; with code 1 it is the other way
        // round; code 3 changes both.
        if ((isFolder && (code & 2)) || (!isFolder && (code & 1)))
        {
            // A file has nothing below it to inherit, so the inheritable form is asked for on
            // folders only.
            const DWORD rc = ChangeFileAce(path, sid, mask, EFileAceChange::Merge,
                                           isFolder && Inheritable(flags));
            if (rc != ERROR_SUCCESS)
            {
                AppendError("Writing DACL in file %s #%d", folder.c_str(), static_cast<int>(rc));
                return 0;
            }
        }
    }
    // A failed increment also turns the iterator into the end iterator, which is how the loop
    // stops. The message is added, and the result stays 1.
    if (ec)
        AppendError("Error enumerating files.");
    return 1;
}

// FileAddAccessAllowedACE_SID and FileWriteAccessAllowedACE: merged into the entry of the
// SID, and into what the folder holds as the entry flags ask.
BOOL FileAddAllowEntry(const char* path, const SidBytes& sid, DWORD mask, BYTE flags)
{
    const auto linux = LinuxPath(path);
    // Without a Linux path ChangeFileAce is not called, and the missing path takes the same error
    // route as a failed change. Past the check below, linux therefore holds a value.
    const DWORD rc =
        linux ? ChangeFileAce(*linux, sid, mask, EFileAceChange::Merge, Inheritable(flags))
              : DWORD(ERROR_PATH_NOT_FOUND);
    if (rc != ERROR_SUCCESS)
    {
        SetLastError(rc);
        AppendSystemError("GetNamedSecurityInfo");
        AppendError("Path: ");
        AppendError("%s", path ? path : "");
        return 0;
    }
    const BYTE code = PropagationCode(flags);
    struct stat st
    {
    };
    // lstat does not follow links, so a link to a folder is not walked, in line with ChangeBelow.
    // Without inherit flags the code is 0 and only the path itself is changed.
    if (code && lstat(linux->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ChangeBelow(*linux, sid, mask, flags, code);
    return 1;
}

// The newer family on files.
BOOL ChangeFileEntries(const char* path, const SidBytes& sid, DWORD mask, BYTE flags,
                       EFileAceChange change)
{
    // Changes the named path only. Unlike FileAddAllowEntry it does not walk a folder, and it
    // reports to the log, not to the error buffer.
    const auto linux = LinuxPath(path);
    if (!linux)
    {
        BK_LOG_ERROR("GetNamedSecurityInfo() failed. Error: %d", ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const DWORD rc = ChangeFileAce(*linux, sid, mask, change, Inheritable(flags));
    // The log shows ERROR_ALLOTTED_SPACE_EXCEEDED for this case, while the last error set below
    // keeps ERROR_NOT_FOUND.
    if (rc == ERROR_NOT_FOUND)
        BK_LOG_ERROR("AddAce() failed. Error: %d", static_cast<int>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    else if (rc == ERROR_ACCESS_DENIED || rc == ERROR_NOT_SUPPORTED || rc == ERROR_INVALID_ACL)
        BK_LOG_ERROR("SetNamedSecurityInfo() failed. Error: %d", static_cast<int>(rc));
    else if (rc != ERROR_SUCCESS)
        BK_LOG_ERROR("GetNamedSecurityInfo() failed. Error: %d", static_cast<int>(rc));
    // Set after logging and on success too, so an older code does not linger.
    SetLastError(rc);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

// The newer family on keys.
BOOL ChangeKeyEntries(HKEY key, const SidBytes& sid, const SAce* added)
{
    // A null added means that the entries of the SID are to be removed; otherwise it is the entry
    // that takes their place.
    SSecurityDescriptor sd;
    LONG rc = ReadDacl(key, sd);
    if (rc != ERROR_SUCCESS)
    {
        BK_LOG_ERROR("GetSecurityInfo() failed. Error: %d", static_cast<int>(rc));
        return 0;
    }
    // With no list on the key, an addition can start from an empty one, but a removal has nothing
    // to work on and fails.
    if (!sd.daclPresent || sd.daclNull)
    {
        if (!added)
        {
            BK_LOG_ERROR("InitializeAcl() failed. Error: %d", ERROR_INVALID_ACL);
            return 0;
        }
        sd.dacl.clear();
    }
    std::vector<SAce> aces = sd.dacl;
    // Works on a copy of the list; on refusal the function returns before the write and the key
    // keeps what it had.
    if (!ReplaceEntriesOfSid(aces, sid, added))
    {
        BK_LOG_ERROR("AddAce() failed. Error: %d", static_cast<int>(ERROR_ALLOTTED_SPACE_EXCEEDED));
        return 0;
    }
    // Written as unprotected, and to this key only: no subkeys are walked here.
    if ((rc = WriteDacl(key, aces, false)) != ERROR_SUCCESS)
    {
        BK_LOG_ERROR("SetSecurityInfo() failed. Error: %d", static_cast<int>(rc));
        return 0;
    }
    return 1;
}

// Null text counts as an invalid SID. The last error is set first because the system message and
// the log line after it report that code. The file functions share this helper, so its messages
// name a registry function for them as well.
bool ParseTextSid(const char* text, SidBytes& sid)
{
    if (text && SidFromText(text, sid))
        return true;
    SetLastError(ERROR_INVALID_SID);
    AppendSystemError("RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid");
    BK_LOG_ERROR("GetBinarySid failed. Error: %d", static_cast<int>(GetLastError()));
    return false;
}

// The logged text comes from the caller, so the log can differ between functions while the error
// buffer gets the same message. On false, sid must not be used.
bool ParseAuthSid(const SDM_SID_AUTH* auth, SidBytes& sid, const char* logged)
{
    if (SidFromAuth(auth, sid))
        return true;
    AppendSystemError("RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid");
    BrennukLog().LogPrefixed("REG: ", logged, SDM_LOG_ERROR);
    return false;
}

// The ACE_TEXT_SID and AUTH_EX additions on keys build their complete entry here, as
// ChangeKeyEntries takes a finished entry and not a mask and flags.
SAce AllowEntry(const SidBytes& sid, DWORD mask, BYTE flags)
{
    SAce ace;
    ace.type = ACCESS_ALLOWED_ACE_TYPE;
    ace.flags = flags;
    ace.mask = mask;
    ace.sid = sid;
    return ace;
}
} // namespace

// Starts by clearing the error buffer, so messages of earlier calls are gone afterwards. Existing
// entries are kept and the list is written unprotected. With propagate set, CONTAINER_INHERIT_ACE
// gives code 2 and rewrites the subkeys; OBJECT_INHERIT_ACE alone gives 1 and stays on the key.
BOOL RegAddAccessAllowedACE_SID(HKEY key, const SidBytes& sid, DWORD mask, BYTE flags,
                                BOOL propagate)
{
    BK32ClearErrorBuffer();
    return WriteAllowEntry(key, sid, mask, flags, propagate ? PropagationCode(flags) : 0, true,
                           false);
}

// Works on a list in memory, not on a key or file. On success *acl points to a new block from
// malloc, which the caller has to release. The old block is not freed here, so a caller that owns
// it must keep its own pointer to it.
extern "C" BOOL AddAccessAllowedACE(PACL* acl, PSID sid, DWORD mask, BYTE flags)
{
    std::string text;
    if (!acl || !SidPointerToText(sid, text))
    {
        AppendError("Initialize ACL failed in AddAccessallowedACE");
        return 0;
    }
    // Reading the length out of the SID itself is in order only after SidPointerToText has
    // accepted the pointer above.
    const auto* s = static_cast<const BYTE*>(sid);
    const SidBytes sidBytes(s, s + GetSidLength(s));
    std::vector<SAce> aces;
    // The size sits in bytes 2 and 3, low byte first: 0x2C and 0x01 give 44 + 256 = 300 bytes.
    const auto* old = static_cast<const BYTE*>(*acl);
    // A list's size is in its header; no list or an invalid one starts a new list.
    if (!old || !ParseAcl(old, old[2] | (old[3] << 8), aces))
        aces.clear();
    MergeAllowEntry(aces, sidBytes, mask, flags);
    const std::vector<BYTE> bytes = BuildAcl(aces);
    // The caller's pointer is replaced only after the allocation and the copy, so on failure it
    // still refers to the old list.
    void* out = std::malloc(bytes.size());
    if (!out)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        AppendSystemError("AddAccessallowedACE->LocalAlloc");
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *acl = out;
    return 1;
}

// Drops the old entries: the new list is built from this one entry. Propagation comes from the
// caller and is not derived from flags, so subkeys are rewritten only if its bit 2 is set,
// whatever the entry says about inheritance.
extern "C" BOOL RegSetAccessAllowedACE_SID_EX(HKEY key, PSID sid, DWORD mask, BYTE flags,
                                              DWORD propagation, BOOL protect)
{
    std::string text;
    if (!SidPointerToText(sid, text))
        return 0;
    const auto* s = static_cast<const BYTE*>(sid);
    return WriteAllowEntry(key, SidBytes(s, s + GetSidLength(s)), mask, flags, propagation, false,
                           protect != 0);
}

// Same as RegSetAccessAllowedACE_SID_EX, except that the entry is merged into the existing list.
extern "C" BOOL RegAddAccessAllowedACE_SID_EX(HKEY key, PSID sid, DWORD mask, BYTE flags,
                                              DWORD propagation, BOOL protect)
{
    std::string text;
    if (!SidPointerToText(sid, text))
        return 0;
    const auto* s = static_cast<const BYTE*>(sid);
    return WriteAllowEntry(key, SidBytes(s, s + GetSidLength(s)), mask, flags, propagation, true,
                           protect != 0);
}

extern "C" BOOL RegAddAccessAllowedACE_AUTH(HKEY key, const SDM_SID_AUTH* auth, DWORD mask,
                                            BYTE flags, BOOL propagate)
{
    SidBytes sid;
    if (!ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH ->"))
        return 0;
    return RegAddAccessAllowedACE_SID(key, sid, mask, flags, propagate);
}

// Propagation is fixed to on, so an entry with CONTAINER_INHERIT_ACE also rewrites the subkeys.
extern "C" BOOL RegAddAccessAllowedACE_TEXT(HKEY key, const char* text, DWORD mask, BYTE flags)
{
    SidBytes sid;
    if (!text || !SidFromText(text, sid))
    {
        AppendError("Converting textual sid to binary format");
        return 0;
    }
    return RegAddAccessAllowedACE_SID(key, sid, mask, flags, 1);
}

// Unlike RegAddAccessAllowedACE_TEXT this replaces the entries of the SID instead of merging,
// stays on the one key and does not look the account up.
extern "C" BOOL RegAddAccessAllowedACE_TEXT_SID(HKEY key, const char* text, DWORD mask, BYTE flags)
{
    SidBytes sid;
    if (!ParseTextSid(text, sid))
        return 0;
    const SAce ace = AllowEntry(sid, mask, flags);
    return ChangeKeyEntries(key, sid, &ace);
}

extern "C" BOOL RegAddAccessAllowedACE_AUTH_EX(HKEY key, const SDM_SID_AUTH* auth, DWORD mask,
                                               BYTE flags)
{
    SidBytes sid;
    if (!ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid -> "))
        return 0;
    const SAce ace = AllowEntry(sid, mask, flags);
    return ChangeKeyEntries(key, sid, &ace);
}

// The null entry is what turns the shared replacement into a removal. A key without a list makes
// it fail.
extern "C" BOOL RegRemoveAccessAllowedACE_TEXT_SID(HKEY key, const char* text)
{
    SidBytes sid;
    return ParseTextSid(text, sid) ? ChangeKeyEntries(key, sid, nullptr) : 0;
}

extern "C" BOOL RegRemoveAccessAllowedACE_AUTH_EX(HKEY key, const SDM_SID_AUTH* auth)
{
    SidBytes sid;
    return ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid -> ")
               ? ChangeKeyEntries(key, sid, nullptr)
               : 0;
}

// Merges the entry and, on a folder, goes on to its contents as the inherit flags ask.
extern "C" BOOL FileAddAccessAllowedACE_TEXT(const char* path, const char* text, DWORD mask,
                                             BYTE flags)
{
    SidBytes sid;
    if (!text || !SidFromText(text, sid))
    {
        AppendError("Converting textual sid to binary format");
        return 0;
    }
    return FileAddAllowEntry(path, sid, mask, flags);
}

extern "C" BOOL FileAddAccessAllowedACE_AUTH(const char* path, const SDM_SID_AUTH* auth, DWORD mask,
                                             BYTE flags)
{
    SidBytes sid;
    if (!ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH ->"))
        return 0;
    return FileAddAllowEntry(path, sid, mask, flags);
}

// Replaces instead of merging and leaves the contents of a folder alone, even when the flags make
// the entry inheritable.
extern "C" BOOL FileAddAccessAllowedACE_TEXT_SID(const char* path, const char* text, DWORD mask,
                                                 BYTE flags)
{
    SidBytes sid;
    return ParseTextSid(text, sid)
               ? ChangeFileEntries(path, sid, mask, flags, EFileAceChange::Replace)
               : 0;
}

extern "C" BOOL FileAddAccessAllowedACE_AUTH_EX(const char* path, const SDM_SID_AUTH* auth,
                                                DWORD mask, BYTE flags)
{
    SidBytes sid;
    return ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid -> ")
               ? ChangeFileEntries(path, sid, mask, flags, EFileAceChange::Replace)
               : 0;
}

// Mask and flags are passed as 0, since a removal has no entry to describe.
extern "C" BOOL FileRemoveAccessAllowedACE_TEXT_SID(const char* path, const char* text)
{
    SidBytes sid;
    return ParseTextSid(text, sid) ? ChangeFileEntries(path, sid, 0, 0, EFileAceChange::Remove) : 0;
}

extern "C" BOOL FileRemoveAccessAllowedACE_AUTH_EX(const char* path, const SDM_SID_AUTH* auth)
{
    SidBytes sid;
    return ParseAuthSid(auth, sid, "RegAddAccessAllowedACE_AUTH->AllocateAndInitializeSid -> ")
               ? ChangeFileEntries(path, sid, 0, 0, EFileAceChange::Remove)
               : 0;
}
