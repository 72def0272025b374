// The overview of the process lists: four fixed rows, each opening the pane of its list
// through the host tree.
#pragma once

#include "console/panes/OverviewPane.h"

class CFrmProc : public CFixedOverviewPane
{
  public:
    explicit CFrmProc(CQuillorvaneDoc& doc);
};
