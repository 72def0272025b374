// The children of the wizard's list pages: one report list of candidates, every row
// selected when it is filled, and the rows' selection written back to the candidates when
// the page is left forward.
#pragma once

#include "console/panes/connect/FinishDlg.h"
#include "console/panes/setup/SetupItem.h"
#include "platform/ui/DialogObject.h"

class QTableWidget;

class CSetupListDlg : public CDialog
{
  public:
    CSetupListDlg(UINT templateId, SetupItemList& items);

    QTableWidget* List() const;
    // The candidates of the rows, in row order.
    const std::vector<CSetupItem*>& GetRows() const { return m_rows; }

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;

    // The columns (headers and widths for the list's client width), then one row's texts.
    virtual void InsertColumns(QTableWidget& list, int clientWidth) = 0;
    virtual std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const = 0;
    virtual BOOL ShowsItem(const CSetupItem&) const { return TRUE; }
    virtual void AfterFill(QTableWidget&, int) {}

    SetupItemList& m_items;

  private:
    void Fill();
    std::vector<CSetupItem*> m_rows;
};

class CSetupSysProcsDlg : public CSetupListDlg
{
  public:
    explicit CSetupSysProcsDlg(SetupItemList& items);

  protected:
    void InsertColumns(QTableWidget& list, int clientWidth) override;
    std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const override;
    // A system program the host does not have cannot be chosen.
    BOOL ShowsItem(const CSetupItem& item) const override { return item.m_bExists; }
};

class CSetupStartupProcsDlg : public CSetupListDlg
{
  public:
    CSetupStartupProcsDlg(SetupItemList& items, const std::vector<std::string>& origins);

  protected:
    void InsertColumns(QTableWidget& list, int clientWidth) override;
    std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const override;

  private:
    const std::vector<std::string>& m_origins;
};

class CSetupScrnSvDlg : public CSetupListDlg
{
  public:
    explicit CSetupScrnSvDlg(SetupItemList& items);

  protected:
    void InsertColumns(QTableWidget& list, int clientWidth) override;
    std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const override;
    void AfterFill(QTableWidget& list, int clientWidth) override;
};

class CSetupMiscProcsDlg : public CSetupListDlg
{
  public:
    explicit CSetupMiscProcsDlg(SetupItemList& items);

  protected:
    void InsertColumns(QTableWidget& list, int clientWidth) override;
    std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const override;
};

class CSetupCurProcsDlg : public CSetupListDlg
{
  public:
    explicit CSetupCurProcsDlg(SetupItemList& items);

  protected:
    void InsertColumns(QTableWidget& list, int clientWidth) override;
    std::vector<std::string> RowTexts(const CSetupItem& item, size_t index) const override;
    void AfterFill(QTableWidget& list, int clientWidth) override;
};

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
