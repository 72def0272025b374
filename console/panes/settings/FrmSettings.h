// The settings overview: one row for each settings form, which opens it through the host
// tree as the process-list overview opens its lists.
#pragma once

#include "console/panes/process/FrmProc.h"

class CFrmSettings : public CFrmProc
{
  public:
    using CFrmProc::CFrmProc;

  protected:
    void OnCreate() override;
};
