// Procedures 41 to 54: the program-file lookups and every edit of program files and rules.
// The edits are the rule manager's, with its checks and codes; who may call each is
// decided at dispatch (RpcAccess.cpp), where the edits pass CheckAdminAccess.
#include "service/rpcserver/ProtectionServer.h"

#include "common/log/Log.h"
#include "common/model/FullName.h"
#include "common/model/ProcessImage.h"
#include "platform/base/Errors.h"
#include "platform/files/FileOps.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/rpcserver/ListItemWriter.h"
#include "service/rules/RuleManager.h"

#include <cstring>
#include <string>

namespace
{
constexpr size_t IMAGE_PATH_LIMIT = 260;  // paths of this length or more are refused
constexpr int IMAGE_PATH_LOG_CHARS = 100; // of a refused path, the log shows this much

LONG Code(DWORD result)
{
    return static_cast<LONG>(result);
}

// An edit of the rule manager given by Rules(): its result, 1062 without one.
template <class F> LONG Edit(CRuleManager* rules, F edit)
{
    return rules ? Code(edit(*rules)) : Code(ERROR_SERVICE_NOT_ACTIVE);
}
} // namespace

// ---- Rules -------------------------------------------------------------------------------------

LONG CProtectionServer::RPC_AddRule(RPC_SERVER_CONTEXT, const char* rule)
{
    return Edit(Rules("RPC_AddRule"), [&](CRuleManager& r) { return r.AddRule(rule); });
}

LONG CProtectionServer::RPC_RemoveRule(RPC_SERVER_CONTEXT, const char* ruleName)
{
    return Edit(Rules("RPC_RemoveRule"), [&](CRuleManager& r) { return r.RemoveRule(ruleName); });
}

LONG CProtectionServer::RPC_UpdateRule(RPC_SERVER_CONTEXT, const char* rule)
{
    return Edit(Rules("RPC_UpdateRule"), [&](CRuleManager& r) { return r.UpdateRule(rule); });
}

LONG CProtectionServer::RPC_RenameRule(RPC_SERVER_CONTEXT, const char* oldName, const char* newName)
{
    return Edit(Rules("RPC_RenameRule"),
                [&](CRuleManager& r) { return r.RenameRule(oldName, newName); });
}

// ---- Program files -----------------------------------------------------------------------------

LONG CProtectionServer::RPC_AddProcImage(RPC_SERVER_CONTEXT, const char* programFile,
                                         LONG* checksum)
{
    CRuleManager* rules = Rules("RPC_AddProcImage");
    if (!rules)
        return ERROR_SERVICE_NOT_ACTIVE;
    DWORD sum = 0;
    const DWORD result = rules->AddProcImage(programFile, &sum);
    if (result == ERROR_SUCCESS)
        *checksum = static_cast<LONG>(sum);
    return Code(result);
}

LONG CProtectionServer::RPC_RemoveProcImage(RPC_SERVER_CONTEXT, const char* programPath)
{
    return Edit(Rules("RPC_RemoveProcImage"),
                [&](CRuleManager& r) { return r.RemoveProcImage(programPath); });
}

LONG CProtectionServer::RPC_UpdateImage(RPC_SERVER_CONTEXT, const char* programFile)
{
    return Edit(Rules("RPC_UpdateImage"),
                [&](CRuleManager& r) { return r.UpdateImage(programFile); });
}

LONG CProtectionServer::RPC_UpdateChecksum(RPC_SERVER_CONTEXT, const char* programPath,
                                           LONG* checksum)
{
    CRuleManager* rules = Rules("RPC_UpdateChecksum");
    if (!rules)
        return ERROR_SERVICE_NOT_ACTIVE;
    DWORD sum = 0;
    const DWORD result = rules->UpdateChecksum(programPath, &sum);
    if (result != ERROR_SUCCESS)
        return Code(result);
    *checksum = static_cast<LONG>(sum);
    // The running processes of the program are sent again, now with a valid checksum; the
    // monitor knows them by the path the program file is registered with.
    CProcessImage registered("");
    if (CProcessMonitor* m = m_monitor;
        m && rules->GetProcImage(CFullName(programPath), registered) == ERROR_SUCCESS)
        m->RefreshImageProcesses(registered.GetFullPath().c_str());
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_AddRuleToImage(RPC_SERVER_CONTEXT, const char* ruleName,
                                           const char* programPath)
{
    return Edit(Rules("RPC_AddRuleToImage"),
                [&](CRuleManager& r) { return r.AddRuleToImage(ruleName, programPath); });
}

LONG CProtectionServer::RPC_RemoveRuleFromImage(RPC_SERVER_CONTEXT, const char* ruleName,
                                                const char* programPath)
{
    return Edit(Rules("RPC_RemoveRuleFromImage"),
                [&](CRuleManager& r) { return r.RemoveRuleFromImage(ruleName, programPath); });
}

LONG CProtectionServer::RPC_AddCmdLineToImage(RPC_SERVER_CONTEXT, const char* cmdLine,
                                              const char* programPath)
{
    return Edit(Rules("RPC_AddCmdLineToImage"),
                [&](CRuleManager& r) { return r.AddCmdLineToImage(cmdLine, programPath); });
}

LONG CProtectionServer::RPC_RemoveCmdLineFromImage(RPC_SERVER_CONTEXT, const char* programPath)
{
    return Edit(Rules("RPC_RemoveCmdLineFromImage"),
                [&](CRuleManager& r) { return r.RemoveCmdLineFromImage(programPath); });
}

// ---- Lookups -----------------------------------------------------------------------------------

LONG CProtectionServer::RPC_GetProcImage(const char* programPath, LONG, char (&programFile)[1025])
{
    CRuleManager* rules = Rules("RPC_GetProcImage");
    if (!rules)
        return ERROR_SERVICE_NOT_ACTIVE;
    CProcessImage record("");
    if (!programPath || rules->GetProcImage(CFullName(programPath), record) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    // The copy holds neither the rules nor the command lines.
    std::string text;
    record.ToString(text);
    WriteTextItem(programFile, sizeof programFile, text);
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_IsProcImage(RPC_SERVER_CONTEXT, const char* imagePath, LONG* exists,
                                        LONG* registered, LONG* checksumMatches)
{
    if (!imagePath || std::strlen(imagePath) >= IMAGE_PATH_LIMIT)
    {
        LogError(nullptr, 0, "RPC_IsProcImage: Image path too long! '%.*s...'",
                 IMAGE_PATH_LOG_CHARS, imagePath ? imagePath : "");
        return ERROR_INVALID_PARAMETER;
    }
    const CFullName name(imagePath);
    if (!name.IsValidPath())
    {
        LogError(nullptr, 0, "RPC_IsProcImage: Invalid image path! '%s'", imagePath);
        return ERROR_INVALID_PARAMETER;
    }
    CRuleManager* rules = Rules("RPC_IsProcImage");
    if (!rules)
        return ERROR_SERVICE_NOT_ACTIVE;
    *exists = *registered = *checksumMatches = 0;
    // Existence, registration and the checksum are all asked of the one normalised path,
    // so that the three answers are about the same file.
    DWORD stored = 0;
    *registered = rules->FindProcImage(name.GetPath(), &stored) ? 1 : 0;
    if (GetFileAttributes(name.GetPath()) == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        // A file whose folder is gone does not exist either.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return ERROR_SUCCESS;
        return Code(error);
    }
    *exists = 1;
    if (*registered)
    {
        DWORD sum = 0;
        if (const DWORD error = rules->ComputeChecksum(name.GetPath().c_str(), &sum))
            LogError(__FILE__, __LINE__, "Checksum failed: error=%lu, image=%s",
                     static_cast<unsigned long>(error), name.GetPath().c_str());
        else
            *checksumMatches = sum == stored ? 1 : 0;
    }
    return ERROR_SUCCESS;
}
