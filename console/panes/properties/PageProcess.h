// The "Process" page: what is known of a process (its identity, program, command line,
// times, user and parent), its status, and who let it run or holds it.
#pragma once

#include "console/panes/properties/PropertySheet.h"

class CProcess;

class CPageProcess : public CPropertyPage
{
  public:
    // The process outlives the page (the caller owns both).
    CPageProcess(const CProcess& process, LONG listId);

  protected:
    BOOL OnInitDialog() override;

  private:
    const CProcess& m_process;
    LONG m_nListId;
};
