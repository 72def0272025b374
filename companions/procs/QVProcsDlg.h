// The centre's main dialog (102): the tab control with the Processes and Hosts pages, the
// buttons, the placement kept in the user's profile and the resizing.
#pragma once

#include "platform/ui/Window.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class CProcListDlg;
class CHostListDlg;
class CTabControl;

// The profile of the centre: HKEY_CURRENT_USER "Software\Mervantel\QVProcs", section
// "TmpData\WndStateTray" with the integers "PosX", "PosY", "SizeX", "SizeY".
constexpr const char* QVPROCS_PROFILE_KEY = "Software\\Mervantel\\QVProcs";
constexpr const char* QVPROCS_PLACEMENT_SECTION = "TmpData\\WndStateTray";
// The default place: the dialog's bottom-right corner this far from the screen's.
constexpr int QVPROCS_DEFAULT_MARGIN = 50;

// Where the dialog opens (window rectangle) from the stored values, the dialog's own size
// and the screen: the default place when a value is missing or any edge lies above 65535
// (negative values included).
RECT ComputePlacement(const RECT& screen, int width, int height,
                      const std::array<std::optional<DWORD>, 4>& stored);

class CQVProcsDlg
{
  public:
    CQVProcsDlg();
    ~CQVProcsDlg();
    // Runs the dialog modally (the centre's lifetime).
    LRESULT DoModal();
    // Modeless, for tests: the window, shown.
    HWND Create();
    HWND GetWindow() const { return m_hwnd; }
    LRESULT Handle(CWindowMessage& msg);

    void SelectPage(int index);
    int GetCurrentPage() const { return m_current; }
    CProcListDlg* GetProcList() const { return m_procList.get(); }
    CHostListDlg* GetHostList() const { return m_hostList.get(); }

  private:
    void OnInitDialog();
    void OnSize();
    void FitPage(HWND page);
    void OnOpenAdministrator();
    void RestorePlacement();
    void SavePlacement();
    CTabControl* Tab() const;

    HWND m_hwnd = 0;
    int m_current = 0;
    POINT m_minSize{};
    // Distances from the right and bottom edges of the client area.
    struct CAnchor
    {
        int id;
        int right;
        int bottom;
        bool stretch;
    };
    std::vector<CAnchor> m_anchors;
    std::unique_ptr<CProcListDlg> m_procList;
    std::unique_ptr<CHostListDlg> m_hostList;
};
