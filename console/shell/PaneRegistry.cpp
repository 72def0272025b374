/*
 * Maps view ids to panes in two ways. Persistent views get their pane as soon as SetFactory is
 * called and keep it in a map of shared pointers, while the others store a factory that CreatePane
 * runs on each request. A caller therefore picks between GetPersistentPane and CreatePane by
 * IsPersistentView. The registry keeps a reference to the document and passes it to each pane, so
 * the document must outlive it.
 */
#include "console/shell/PaneRegistry.h"

#include "console/panes/OverviewPane.h"
#include "console/panes/PaneListView.h"
#include "console/panes/process/FrmProc.h"
#include "console/panes/process/FrmProcCurrent.h"
#include "console/panes/process/FrmProcLog.h"
#include "console/panes/process/FrmProcRecorded.h"
#include "console/panes/process/FrmProcSuspended.h"
#include "console/panes/programs/FrmExecutables.h"
#include "console/panes/rules/FrmRule.h"
#include "console/panes/rules/FrmRules.h"
#include "console/panes/settings/FrmNotifySettings.h"
#include "console/panes/settings/FrmSettings.h"
#include "console/panes/settings/FrmSettingsScriptPat.h"
#include "console/panes/settings/FrmSettingsUsers.h"
#include "console/panes/signers/FrmCertificates.h"
#include "console/shell/ViewIds.h"

namespace
{
template <class T> CPaneRegistry::Factory Make()
{
    return
        [](CQuillorvaneDoc& doc) -> std::unique_ptr<CPaneView> { return std::make_unique<T>(doc); };
}
} // namespace

CPaneRegistry::CPaneRegistry(CQuillorvaneDoc& doc) : m_doc(doc)
{
    // The empty panes must be set first, since a later SetFactory replaces an earlier one. For
    // persistent ids this already creates an empty pane, which is released when the real one takes
    // its place below.
    for (int id = VIEW_PROCESSES; id <= VIEW_USERS; ++id)
        SetFactory(id, Make<CFrmEmpty>());
    SetFactory(VIEW_PROCESSES, Make<CFrmProc>());
    SetFactory(VIEW_CURRENT, Make<CFrmProcCurrent>());
    SetFactory(VIEW_SUSPENDED, Make<CFrmProcSuspended>());
    SetFactory(VIEW_RECORDED, Make<CFrmProcRecorded>());
    SetFactory(VIEW_LOG, Make<CFrmProcLog>());
    SetFactory(VIEW_CERTIFICATES, Make<CFrmCertificates>());
    SetFactory(VIEW_SETTINGS, Make<CFrmSettings>());
    SetFactory(VIEW_NOTIFICATION, Make<CFrmNotifySettings>());
    SetFactory(VIEW_SCRIPT_FILTER, Make<CFrmSettingsScriptPat>());
    SetFactory(VIEW_USERS, Make<CFrmSettingsUsers>());
    SetFactory(VIEW_PROGRAM_FILES, Make<CFrmExecutables>());
    SetFactory(VIEW_RULES, Make<CFrmRules>());
    // Fills the block rule's entry as well, so VIEW_BLOCK_RULE needs no line of its own.
    SetFactory(VIEW_ALLOW_RULE, Make<CFrmRule>());
}

BOOL CPaneRegistry::IsPersistentView(int viewId)
{
    switch (viewId)
    {
    case VIEW_CURRENT:
    case VIEW_SUSPENDED:
    case VIEW_RECORDED:
    case VIEW_LOG:
    case VIEW_PROGRAM_FILES:
    case VIEW_ALLOW_RULE:
    case VIEW_BLOCK_RULE:
        return TRUE;
    default:
        return FALSE;
    }
}

CPaneView* CPaneRegistry::GetPersistentPane(int viewId) const
{
    const auto it = m_persistent.find(viewId);
    return it == m_persistent.end() ? nullptr : it->second.get();
}

// A persistent id has no entry among the factories and would get an empty pane here.
std::unique_ptr<CPaneView> CPaneRegistry::CreatePane(int viewId) const
{
    const auto it = m_factories.find(viewId);
    return it == m_factories.end() ? std::make_unique<CFrmEmpty>(m_doc) : it->second(m_doc);
}

void CPaneRegistry::SetFactory(int viewId, Factory factory)
{
    if (!IsPersistentView(viewId))
    {
        m_factories[viewId] = std::move(factory);
        return;
    }
    // Shared ownership lets two view ids hold the same pane. Setting a persistent view again
    // destroys the pane it had once no id holds it, and pointers given out by GetPersistentPane
    // then dangle.
    std::shared_ptr<CPaneView> pane = factory(m_doc);
    // One rule editor serves both kinds of rule.
    if (viewId == VIEW_ALLOW_RULE || viewId == VIEW_BLOCK_RULE)
    {
        m_persistent[VIEW_ALLOW_RULE] = pane;
        m_persistent[VIEW_BLOCK_RULE] = pane;
    }
    else
        m_persistent[viewId] = pane;
}

BOOL IsListPane(const CPaneView* pane)
{
    // A null pane gives FALSE.
    return dynamic_cast<const COverviewPane*>(pane) != nullptr;
}
