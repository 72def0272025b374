#include "console/registration/RegistrationHost.h"

#include "common/registry/ProductValues.h"
#include "console/shell/QVMessageDlg.h"
#include "console/shell/QuillorvaneDoc.h"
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
} // namespace

HWND IRegistrationHost::GetOwnerWindow() const
{
    return GetMessageDialogParent();
}

std::string IRegistrationHost::GetInsertIntoRule(CQuillorvaneDoc& doc)
{
    return GetProfileString(HostSection(doc), CONSOLE_INSERT_INTO_VALUE);
}

void IRegistrationHost::SetInsertIntoRule(CQuillorvaneDoc& doc, const std::string& name)
{
    const CRule* rule = doc.FindRule(name);
    if (rule && rule->GetType() == RULE_TYPE_ALLOW)
        WriteProfileString(HostSection(doc), CONSOLE_INSERT_INTO_VALUE, rule->GetName());
}

IRegistrationHost& DefaultRegistrationHost()
{
    static CWindowlessHost windowless;
    return g_host ? *g_host : windowless;
}

void SetDefaultRegistrationHost(IRegistrationHost* host)
{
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
