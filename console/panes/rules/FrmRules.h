// The host's rules as a list, the newest first, and the trusted signers last; opening an
// entry selects its node in the host tree. The Quarantine has a node of its own there and
// is not listed.
#pragma once

#include "console/panes/OverviewPane.h"

class CFrmRules : public COverviewPane
{
  public:
    using COverviewPane::COverviewPane;

  protected:
    std::vector<CColumn> Columns() const override;
    std::vector<CEntry> Entries() const override;
    QIcon EntryImage(int view, int pixels) const override;
};
