// The children of the wizard's list pages: one report list of candidates, every row
// selected when it is filled, and the rows' selection written back to the candidates when
// the page is left forward.
#pragma once

#include "console/panes/connect/FinishDlg.h"
#include "console/panes/setup/SetupItem.h"
#include "platform/ui/DialogObject.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QTableWidget;

class CSetupListDlg : public CDialog
{
  public:
    // What a page's list shows of its candidates.
    struct CShape
    {
        // The columns: headers and widths for the list's client width (0 or less hides one).
        std::function<std::vector<std::pair<const char*, int>>(int clientWidth)> columns;
        // One row's texts; index is the candidate's place in the items.
        std::function<std::vector<std::string>(const CSetupItem& item, size_t index)> rowTexts;
        // Which candidates get a row; empty: every one.
        std::function<bool(const CSetupItem& item)> shows;
        // A last touch once the rows are in; may be empty.
        std::function<void(QTableWidget& list, int clientWidth)> afterFill;
    };

    CSetupListDlg(UINT templateId, SetupItemList& items, CShape shape);

    QTableWidget* List() const;
    // The candidates of the rows, in row order.
    const std::vector<CSetupItem*>& GetRows() const { return m_rows; }

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;

  private:
    void Fill();
    SetupItemList& m_items;
    CShape m_shape;
    std::vector<CSetupItem*> m_rows;
};

// The lists of the wizard's pages. System programs the host does not have cannot be chosen;
// a startup program's row tells where it is started from (origins, in the items' order).
CSetupListDlg::CShape SystemProgramsList();
CSetupListDlg::CShape StartupProgramsList(const std::vector<std::string>& origins);
CSetupListDlg::CShape ScreenSaversList();
CSetupListDlg::CShape OtherProgramsList();
CSetupListDlg::CShape CurrentProcessesList();

// The administrator's name and password, both typed twice.
class CSetupAdminDlg : public CDialog
{
  public:
    CSetupAdminDlg();

    std::string m_strUser = "Administrator";
    std::string m_strPassword;
    std::string m_strConfirm;

  protected:
    BOOL DoDataExchange(BOOL saveAndValidate) override;
    // Enter inside the form goes to the page as its OK.
    void OnOK() override;
};

// The shield mode the setup leaves the host in: 0 off, 1 on. The wizard's pages are dialogs
// of the layer, so the choice is shown here with the template and the exchange of CFinishDlg.
class CSetupShieldChoiceDlg : public CDialog
{
  public:
    explicit CSetupShieldChoiceDlg(HWND parent = 0);

    int m_nShield = FINISH_SHIELD_ON;

  protected:
    BOOL DoDataExchange(BOOL saveAndValidate) override;
};
