#include "console/shell/PaneRegistry.h"

namespace
{
std::unique_ptr<CContentPane> MakeEmpty(CQuillorvaneDoc& doc)
{
    return std::make_unique<CFrmEmpty>(doc);
}
} // namespace

CPaneRegistry::CPaneRegistry(CQuillorvaneDoc& doc) : m_doc(doc)
{
    for (UINT id = VIEW_PROCESSES; id <= VIEW_USERS; ++id)
        SetFactory(id, MakeEmpty);
}

BOOL CPaneRegistry::IsPersistentView(UINT viewId)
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

CContentPane* CPaneRegistry::GetPersistentPane(UINT viewId) const
{
    const auto it = m_persistent.find(viewId);
    return it == m_persistent.end() ? nullptr : it->second.get();
}

std::unique_ptr<CContentPane> CPaneRegistry::CreatePane(UINT viewId) const
{
    const auto it = m_factories.find(viewId);
    return it == m_factories.end() ? MakeEmpty(m_doc) : it->second(m_doc);
}

void CPaneRegistry::SetFactory(UINT viewId, Factory factory)
{
    if (!IsPersistentView(viewId))
    {
        m_factories[viewId] = std::move(factory);
        return;
    }
    std::shared_ptr<CContentPane> pane = factory(m_doc);
    // One rule editor serves both kinds of rule.
    if (viewId == VIEW_ALLOW_RULE || viewId == VIEW_BLOCK_RULE)
    {
        m_persistent[VIEW_ALLOW_RULE] = pane;
        m_persistent[VIEW_BLOCK_RULE] = pane;
    }
    else
        m_persistent[viewId] = pane;
}
