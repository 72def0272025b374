// Procedures 104 to 108: the review of pending file replacements.
#include "service/rpcserver/ProtectionServer.h"

#include "common/model/PendingFile.h"
#include "platform/base/Errors.h"
#include "service/rpcserver/RpcText.h"
#include "service/rules/RuleManager.h"

#include <cstring>

LONG CProtectionServer::RPC_IsPendingReviewNeeded(RPC_SERVER_BINDING, LONG)
{
    CRuleManager* rules = m_rules;
    // Without a rule manager the answer is the same as when nothing needs review.
    return rules && rules->IsReviewNeeded() ? 1 : 0;
}

LONG CProtectionServer::RPC_EnumPendingFiles(LONG)
{
    CRuleManager* rules = m_rules;
    return rules ? static_cast<LONG>(rules->BuildPendingList()) : 0;
}

LONG CProtectionServer::RPC_GetPendingFile(LONG index, QV_PENDING_FILE_RECORD& record)
{
    CRuleManager* rules = m_rules;
    CPendingFile item;
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (!rules || index < 0 || !rules->GetPendingItem(static_cast<DWORD>(index), item))
        return ERROR_NO_MORE_ITEMS;
    // The single & is deliberate: && would skip the second copy when the first path was cut,
    // leaving szReplacement unset.
    const bool whole = CopyToArray(record.szTarget, item.m_target.GetPath()) &
                       CopyToArray(record.szReplacement, item.m_newFile.GetPath());
    // The padding travels with the record, so it must not carry leftover memory.
    std::memset(record.padding, 0, sizeof record.padding);
    record.dwTargetChecksum = item.m_oldChecksum;
    record.dwNewChecksum = item.m_newChecksum;
    record.bRegistered = item.m_registered ? 1 : 0;
    record.bSelected = item.m_selected ? 1 : 0;
    // ERROR_MORE_DATA still comes with a filled record in which at least one path is cut.
    return whole ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

LONG CProtectionServer::RPC_UpdatePendingSel(RPC_SERVER_CONTEXT, LONG index, LONG selected)
{
    CRuleManager* rules = m_rules;
    if (!rules || index < 0)
        return ERROR_NO_MORE_ITEMS;
    // Any non-zero value selects the item.
    return static_cast<LONG>(rules->SetPendingSelection(static_cast<DWORD>(index), selected != 0));
}

LONG CProtectionServer::RPC_SetPendingReviewDone(RPC_SERVER_CONTEXT)
{
    CRuleManager* rules = m_rules;
    // Here -1 stands for a missing rule manager.
    return rules ? rules->SetReviewDone() : -1;
}
