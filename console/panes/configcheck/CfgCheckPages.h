// The pages of the configuration check: the modified, the pending replaced and the removed
// program files, each a list with check boxes, and the last page before Finish. The caller
// fills a page's input before the wizard runs and reads its result afterwards; a page takes
// its result when it is left with Next or Finish.
#pragma once

#include "common/model/PendingFile.h"
#include "console/panes/wizards/PropertyPageEx.h"

#include <string>
#include <vector>

class QTreeWidget;

constexpr UINT IDD_CFG_MODIFIED = 14031;
constexpr UINT IDD_CFG_REPLACE = 196;
constexpr UINT IDD_CFG_DELETED = 14032;
constexpr UINT IDD_CFG_FINISH = 14033;
constexpr int IDC_CFG_TEXT = 1019;
constexpr int IDC_CFG_TEXT2 = 1020;
constexpr int IDC_CFG_LIST = 1046;
constexpr int IDC_CFG_SELECT_ALL = 1153;
constexpr int IDC_CFG_CLEAR_ALL = 1154;

// A list page: Back and Next, and the buttons that check or clear every row.
class CCfgListPage : public CPropertyPageEx
{
  public:
    QTreeWidget* GetList() const;

  protected:
    CCfgListPage(UINT templateId, const char* title, const char* text);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;

    // The columns and rows, once, when the page's window is made.
    virtual void FillList(QTreeWidget& list) = 0;
    // The checks of the rows into the result.
    virtual void SaveChecks(const QTreeWidget& list) = 0;

    // One column per header, the client width shared out equally.
    static void SetColumns(QTreeWidget& list, const std::vector<const char*>& headers);
    static void AddRow(QTreeWidget& list, const std::vector<std::string>& texts, bool checked);
    // The first column of every checked row, in row order.
    static std::vector<std::string> CheckedPaths(const QTreeWidget& list);

  private:
    void CheckAll(bool checked);
};

class CWpCfgModified : public CCfgListPage
{
  public:
    CWpCfgModified();

    std::vector<std::string> m_paths;  // input
    std::vector<std::string> m_result; // the checked paths

  protected:
    void FillList(QTreeWidget& list) override;
    void SaveChecks(const QTreeWidget& list) override;
};

class CWpCfgReplace : public CCfgListPage
{
  public:
    CWpCfgReplace();

    // The records (the caller owns them); each one's selected flag is its row's check.
    std::vector<CPendingFile*> m_pending;

  protected:
    void FillList(QTreeWidget& list) override;
    void SaveChecks(const QTreeWidget& list) override;
};

class CWpCfgDeleted : public CCfgListPage
{
  public:
    CWpCfgDeleted();

    std::vector<std::string> m_paths;
    std::vector<std::string> m_result;

  protected:
    void FillList(QTreeWidget& list) override;
    void SaveChecks(const QTreeWidget& list) override;
};

class CWpCfgFinish : public CPropertyPageEx
{
  public:
    CWpCfgFinish();

  protected:
    BOOL OnSetActive() override;
};
