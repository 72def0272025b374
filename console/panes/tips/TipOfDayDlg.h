// The tip of the day (dialog 191, "Important information"): one important hint with links
// into the help file, and whether to show it at start-up (profile "Settings", values
// "TipOfDayOpt" and "TipOfDayCur").
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <string>
#include <vector>

constexpr UINT IDD_TIPOFDAY = 191;
constexpr UINT IDB_TIPOFDAY = 192;
constexpr int IDC_TIP_STARTUP = 1119;
constexpr int IDC_TIP_TEXT = 1159;
constexpr int IDC_TIP_PICTURE = 1162;
constexpr int IDC_TIP_NEXT = 1163;

// A tip's text marks each help link with a vertical tab before and after the link text.
constexpr char TIP_LINK_MARK = '\v';

struct CTipLink
{
    int start = 0; // in the text without marks
    int end = 0;   // one past the link's last character
    bool operator==(const CTipLink&) const = default;
};

// The tip's text without its marks and the ranges of its links; text after an opening mark
// that is never closed is dropped.
std::string SplitTip(const std::string& tip, std::vector<CTipLink>& links);

// The tips, ended by an empty entry.
const std::vector<std::string>& ConsoleTips();
// The help context of a link text, 0 when the help-link table has none.
DWORD TipLinkContext(const std::string& linkText);

class CTipOfDayDlg : public CConsoleDialog
{
  public:
    // The console's own tips; tests give others.
    explicit CTipOfDayDlg(HWND parent, std::vector<std::string> tips = ConsoleTips());

    // "TipOfDayOpt" (default 1): whether the tip is shown at start-up.
    static BOOL IsShowAtStartup();

    // The next tip's index, stored as "TipOfDayCur": the one after the last shown, or 0 when
    // the list has no tip there.
    int NextTip();
    int GetCurrentTip() const { return m_currentTip; }
    // The ranges of the shown tip's links in the shown text (the heading included).
    const std::vector<CTipLink>& GetShownLinks() const { return m_shownLinks; }
    // What a left click on a link does: the help file at the link text's context.
    void OnLinkClicked(int linkIndex);

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    void ShowTip();
    void SaveData();

    std::vector<std::string> m_tips;
    int m_showAtStartup = 1;
    int m_currentTip = 0;
    std::vector<CTipLink> m_shownLinks;
};
