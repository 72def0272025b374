// The Processes page (129): one row per pending process of every watched host, fed by the
// tray's WM_COPYDATA events; a double click opens the console for the process, or has the
// tray refresh a host whose process no longer waits.
#pragma once

#include "platform/ui/Window.h"

#include <string>

class QTreeWidget;
class CProcess;

class CProcListDlg
{
  public:
    CProcListDlg() = default;
    ~CProcListDlg();
    CProcListDlg(const CProcListDlg&) = delete;
    CProcListDlg& operator=(const CProcListDlg&) = delete;

    HWND Create(HWND mainDialog);
    HWND GetWindow() const { return m_hwnd; }
    LRESULT Handle(CWindowMessage& msg);

    // WM_COPYDATA of the tray: 1 when the packet was taken.
    LRESULT OnTrayEvent(const COPYDATASTRUCT* block);
    void OnDoubleClick(int row);
    // The host and pid of the first selected row (pid -1 and no host when none).
    void GetFirstSelected(std::string* host, LONG* pid) const;

    int GetRowCount() const;
    // The row's texts: host, pid, status, image name, image path.
    std::vector<std::string> GetRow(int row) const;
    const CProcess* GetRowProcess(int row) const;
    QTreeWidget* List() const;

  private:
    void Register();
    void FitColumns();
    void OnSize();

    HWND m_hwnd = 0;
    HWND m_main = 0;
};
