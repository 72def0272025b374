// The "File" page: where the file lies on the host, its version texts, size and times, and
// its current checksum; for a log record only what the record kept.
#pragma once

#include "console/panes/properties/PropertySheet.h"

class CDiskFileInfo;

class CPageFileInfo : public CPropertyPage
{
  public:
    // The record outlives the page (the caller owns both).
    CPageFileInfo(const CDiskFileInfo& info, LONG listId);

  protected:
    BOOL OnInitDialog() override;

  private:
    const CDiskFileInfo& m_info;
    LONG m_nListId;
};
