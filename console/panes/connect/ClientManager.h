// "Quillorvane - Client List": the columns of the host's clients. The host offers no
// procedure that lists its connections, so the list stays empty and "Remove" has nothing
// to act on.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

constexpr UINT IDD_CLIENT_MANAGER = 163;
constexpr int IDC_CLIENT_LIST = 1099;
constexpr int IDC_CLIENT_REMOVE = 1018;
constexpr int IDC_CLIENT_LIST_LABEL = 1907;

class CClientManager : public CConsoleDialog
{
  public:
    explicit CClientManager(HWND parent);

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;
};
