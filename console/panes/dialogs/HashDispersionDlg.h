// "Quillorvane - Hash Dispersion" (dialog 14005): how evenly the entries of one of the
// host's hash tables spread over its buckets. Choosing a table lists every bucket with its
// length, empty ones included, and the total of all lengths.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <vector>

class CQuillorvaneDoc;

constexpr UINT IDD_HASH_DISPERSION = 14005;
constexpr int IDC_HASH_LIST_LABEL = 1906;
constexpr int IDC_HASH_TABLES = 1100;
constexpr int IDC_HASH_BUCKETS = 1099;
constexpr int IDC_HASH_TOTAL = 1080;
constexpr int IDC_HASH_SHOW_EMPTY = 1119;

struct CHashTableEntry
{
    const char* name;
    LONG tableId;
};

// The tables of the drop-down list, in list order, with the host's table ids.
constexpr CHashTableEntry HASH_TABLES[] = {
    {"CURRENT_LIST", 40}, {"SUSPENDED_LIST", 20}, {"EXECUTABLE_LIST", 30},
    {"RULE_LIST", 60},    {"CREATED_LIST", 41},   {"TERMINAT_LIST", 42},
};

class CHashDispersionDlg : public CConsoleDialog
{
  public:
    CHashDispersionDlg(CQuillorvaneDoc& doc, HWND parent);

    // "Show empty buckets": on, and it stays on.
    BOOL m_bShowEmpty = TRUE;

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    // The buckets of the table chosen in the list.
    void OnTableChosen(int entry);
    void OnShowEmpty();

    CQuillorvaneDoc& m_doc;
};
