// The settings overview: one row for each settings form, which opens it through the host
// tree.
#pragma once

#include "console/panes/OverviewPane.h"

class CFrmSettings : public CFixedOverviewPane
{
  public:
    explicit CFrmSettings(CQuillorvaneDoc& doc);
};
