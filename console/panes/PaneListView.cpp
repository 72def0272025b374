#include "console/panes/PaneListView.h"

CPaneListView::CPaneListView(CQuillorvaneDoc& doc) : CPaneView(doc)
{
    m_list.SetEvents(this);
}

CPaneListView::~CPaneListView()
{
    ReleaseWindow();
}

QWidget* CPaneListView::CreateWidget(QWidget* parent)
{
    return m_list.Create(parent);
}
