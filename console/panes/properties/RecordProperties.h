// The "%s Properties" sheet of a record of the host: a process of one of the process lists,
// or a program file. The pages are chosen as the list panes' Properties command does:
// the process page for a process; the file page with what the host says of the file (for a
// log record, what the record kept); the rules page when the host knows the program file
// and gave its rules (never for a recorded process or a log record).
//
// Entry points: ShowRecordProperties for a pane's row, ShowImageProperties for a program
// file (the program-file pane, the configuration check).
#pragma once

#include "console/panes/properties/PageFileInfo.h"
#include "console/panes/properties/PageImageRules.h"
#include "console/panes/properties/PageProcess.h"
#include "console/panes/properties/PropertySheet.h"
#include "console/shell/DiskFileInfo.h"

#include <memory>

class CProcessImage;
class CQuillorvaneDoc;

class CRecordProperties
{
  public:
    // Asks the host for what the pages need; the record must outlive the object. A program
    // file should be the document's own record, whose registration the rules page edits.
    CRecordProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& record, LONG listId);

    CPropertySheet& GetSheet() { return m_sheet; }
    CPageProcess* GetProcessPage() const { return m_process.get(); }
    CPageFileInfo* GetFilePage() const { return m_file.get(); }
    CPageImageRules* GetRulesPage() const { return m_rules.get(); }
    const CDiskFileInfo& GetFileInfo() const { return m_info; }

  private:
    CDiskFileInfo m_info;
    std::unique_ptr<CPageProcess> m_process;
    std::unique_ptr<CPageFileInfo> m_file;
    std::unique_ptr<CPageImageRules> m_rules;
    CPropertySheet m_sheet;
};

// Runs the sheet of a pane's record modally (list ids: 10 recorded, 20 suspended, 30
// program files, 40 current, 50 log): IDOK or IDCANCEL.
LRESULT ShowRecordProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& record, LONG listId);
// The same for a program file of the document.
LRESULT ShowImageProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& image);
