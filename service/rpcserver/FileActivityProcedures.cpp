// Procedures 70 and 71: the recent file-activity records of a program, enumerated into the
// caller's enumeration state and fetched one by one. The call gate admits administrators
// only: file activity tells what users do.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/SystemChecks.h"
#include "platform/base/Strings.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rules/RuleManager.h"

#include <cstring>

namespace
{
constexpr size_t MAX_IMAGE_PATH_CHARS = 260;
constexpr size_t RECORD_CHARS = 1023;
} // namespace

LONG CProtectionServer::RPC_EnumFmCache(LONG all, LONG pid, const char* imagePath, LONG* handle)
{
    if (!imagePath || std::strlen(imagePath) > MAX_IMAGE_PATH_CHARS)
    {
        LogError(nullptr, 0, "RPC_EnumFmCache: Folder path too long!");
        return 0;
    }
    if (!all && IsSystemPid(static_cast<DWORD>(pid)))
        return 0;
    const std::string path = imagePath;
    // The service and the system's own programs have no file-activity log.
    if (const CRuleManager* rules = g_pRuleManager;
        rules && (EqualNoCase(path, rules->GetApplicationFolder() + "\\QuillorvaneSrv.exe") ||
                  rules->IsOwnProgram(path)))
        return 0;
    std::vector<std::string> records;
    if (CProcessMonitor* monitor = g_pProcessMonitor)
        monitor->GetFmRecords(all, static_cast<DWORD>(pid), path.c_str(), records);
    const std::shared_ptr<CEnumState> state = CallerEnumState();
    if (!state)
        return 0;
    return state->SetStrings(ENUM_KIND_FILE_ACTIVITY, std::move(records), handle);
}

LONG CProtectionServer::RPC_GetFmCacheItem(LONG handle, LONG index, char (&record)[1024])
{
    std::string item;
    if (const LONG rc =
            GetEnumString(CallerEnumState(), ENUM_KIND_FILE_ACTIVITY, handle, index, item);
        rc != 0)
        return rc;
    const size_t n = std::min(item.size(), RECORD_CHARS);
    std::memcpy(record, item.data(), n);
    record[n] = '\0';
    return 0;
}
