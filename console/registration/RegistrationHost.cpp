/*
 * Supplies the default behaviour of the registration host and keeps the one pointer through which
 * a window can take its place. The virtual defaults forward to the message parent and to the
 * remembered rule, which is read from and written to a profile section named after the document's
 * title. FindAllowRule guards both directions, so a stored name counts only while it names an
 * allow rule.
 */
#include "console/registration/RegistrationHost.h"

#include "common/registry/ProductValues.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Strings.h"
#include "platform/ui/Profile.h"

namespace
{
class CWindowlessHost : public IRegistrationHost
{
};

IRegistrationHost* g_host = nullptr;

std::string HostSection(const CQuillorvaneDoc& doc)
{
    return std::string(CONSOLE_HOST_SECTION_PREFIX) + doc.GetTitle();
}

const CRule* FindAllowRule(const CQuillorvaneDoc& doc, const std::string& name)
{
    const CRule* rule = name.empty() ? nullptr : doc.FindRule(name);
    return rule && rule->GetType() == RULE_TYPE_ALLOW ? rule : nullptr;
}
} // namespace

std::string RememberedInsertIntoRule(const CQuillorvaneDoc& doc)
{
    const std::string remembered =
        GetProfileString(HostSection(doc), CONSOLE_INSERT_INTO_VALUE, DEFAULT_INSERT_INTO_RULE);
    // The rule's own name is returned, so the caller gets the document's spelling and not the
    // stored one.
    if (const CRule* rule = FindAllowRule(doc, remembered))
        return rule->GetName();
    if (!EqualNoCase(remembered, DEFAULT_INSERT_INTO_RULE))
        if (const CRule* rule = FindAllowRule(doc, DEFAULT_INSERT_INTO_RULE))
            return rule->GetName();
    for (const auto& rule : doc.GetRules())
        if (rule->GetType() == RULE_TYPE_ALLOW)
            return rule->GetName();
    return "";
}

void RememberInsertIntoRule(const CQuillorvaneDoc& doc, const std::string& name)
{
    if (const CRule* rule = FindAllowRule(doc, name))
        WriteProfileString(HostSection(doc), CONSOLE_INSERT_INTO_VALUE, rule->GetName());
}

HWND IRegistrationHost::GetOwnerWindow() const
{
    return GetMessageDialogParent();
}

std::string IRegistrationHost::GetInsertIntoRule(CQuillorvaneDoc& doc)
{
    return RememberedInsertIntoRule(doc);
}

void IRegistrationHost::SetInsertIntoRule(CQuillorvaneDoc& doc, const std::string& name)
{
    RememberInsertIntoRule(doc, name);
}

IRegistrationHost& DefaultRegistrationHost()
{
    // Being static, it outlives the call, so the returned reference stays valid.
    static CWindowlessHost windowless;
    return g_host ? *g_host : windowless;
}

void SetDefaultRegistrationHost(IRegistrationHost* host)
{
    // The pointer is not owned. It has to be reset to nullptr before the host is destroyed, or
    // DefaultRegistrationHost would return a dangling reference.
    g_host = host;
}

CRegistrationBusy::CRegistrationBusy(IRegistrationHost& host, const std::string& text)
    : m_host(host)
{
    BeginWaitCursor();
    m_host.SetStatusText(text);
}

CRegistrationBusy::~CRegistrationBusy()
{
    m_host.SetStatusText(std::string());
    EndWaitCursor();
}
