// The "Rules" page: the registration of a program file, with the command lines it may run
// with, whether an empty one is allowed and an invalid checksum tolerated, and the rules
// that contain it. The changes reach the host on Apply and only then the console's record.
#pragma once

#include "console/panes/properties/PropertySheet.h"

#include <memory>
#include <string>
#include <vector>

class CProcess;
class CProcessImage;
class CQuillorvaneDoc;
class QObject;

class CPageImageRules : public CPropertyPage
{
  public:
    // For a process, its program file is the document's one of the process's path (none
    // when the console knows none); otherwise the record is the program file itself.
    CPageImageRules(CQuillorvaneDoc& doc, CProcessImage& object);
    ~CPageImageRules() override;

    CProcessImage* GetProgramFile() const { return m_pImage; }
    // The accelerators' commands (Delete, Select All, Copy), as the keys send them.
    void OnAccelerator(UINT command);

    // 0 any command line, 1 only the listed ones.
    int m_nCmdLineMode = 0;
    BOOL m_bAllowEmptyCmdLine = FALSE;
    BOOL m_bAllowInvalidChecksum = FALSE;

  protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD notifyCode, HWND control) override;
    BOOL DoDataExchange(BOOL saveAndValidate) override;
    BOOL OnApply() override;

  private:
    void FillRules();
    void EnableControls();
    void OnAdd();
    void OnRemove();
    void SelectAll();
    void Copy();
    std::vector<std::string> GetListedCommandLines() const;

    CQuillorvaneDoc& m_doc;
    CProcess* m_pProcess = nullptr;
    CProcessImage* m_pImage = nullptr;
    std::unique_ptr<QObject> m_accelerators;
};
