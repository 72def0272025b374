// "Quillorvane" (dialog 179): the console's long host work, one object per timer tick, so
// that the window stays responsive and shows how far it got. The caller sets the mode and
// its input, runs DoModal and reads the results afterwards.
#pragma once

#include "common/model/PendingFile.h"
#include "platform/ui/DialogObject.h"

#include <memory>
#include <string>
#include <vector>

class CQuillorvaneDoc;
class CUpdateSysConfigDlg;

constexpr UINT IDD_UPDATE_SYS_CONFIG = 179;
constexpr int IDC_UPDATE_TEXT = 1074;
constexpr int IDC_UPDATE_OBJECT = 1047;
constexpr int IDC_UPDATE_PROGRESS = 1150;
constexpr int IDC_UPDATE_REMAINING = 1151;

// The modes.
constexpr int UPDATE_CHECK_CONFIGURATION = 1;
constexpr int UPDATE_ALL_CHECKSUMS = 2;
constexpr int UPDATE_LISTED_CHECKSUMS = 3;
constexpr int UPDATE_EXAMINE_CANDIDATES = 4;
constexpr int UPDATE_REGISTER_CANDIDATES = 5;

inline const char* const UPDATE_DEFAULT_TEXT =
    "Please wait while Quillorvane updates your configuration...";

// The setup's candidates as the examining pass and the registration run see them.
class IUpdateCandidates
{
  public:
    virtual ~IUpdateCandidates() = default;
    virtual size_t GetCount() const = 0;
    virtual std::string GetPath(size_t index) const = 0;
    // The host's answer whether the candidate's file exists.
    virtual void SetExists(size_t index, BOOL exists) = 0;
    // Registers the candidate; FALSE (its message already shown) ends the run.
    virtual BOOL Register(size_t index, CUpdateSysConfigDlg& dialog) = 0;
};

class CUpdateSysConfigDlg : public CDialog
{
  public:
    CUpdateSysConfigDlg(CQuillorvaneDoc& doc, HWND parent = 0);

    // IDOK when every object was handled; IDCANCEL when the user stopped the batch between
    // two objects or a registration step failed; -1 for an unknown mode or, in mode 2, a
    // program-file list that cannot be loaded.
    LRESULT DoModal() override;

    int m_nMode = 0;
    std::string m_strText = UPDATE_DEFAULT_TEXT;
    // Mode 3's input.
    std::vector<std::string> m_paths;
    // Mode 1's results; the pending records live here until the next check or the dialog's
    // end.
    std::vector<std::string> m_modified;
    std::vector<std::string> m_removed;
    std::vector<std::unique_ptr<CPendingFile>> m_pending;
    // Modes 2 and 3: the files whose checksum the host did not update, in order.
    std::vector<std::string> m_failedChecksums;
    // Modes 4 and 5.
    IUpdateCandidates* m_pCandidates = nullptr;
    // The rule of the registration run, emptied at its start.
    std::string m_strCurrentRule;

    CQuillorvaneDoc& GetDocument() const { return m_doc; }
    // The number of objects handled so far.
    size_t GetIndex() const { return m_nIndex; }

  protected:
    BOOL OnInitDialog() override;
    // Escape, Cancel or closing the window: the batch stops before the next object.
    void OnCancel() override;
    LRESULT WindowProc(CWindowMessage& msg) override;

  private:
    BOOL StartMode();
    void OnTimer(UINT id);
    // One object: FALSE ends the run with the result already given.
    BOOL Step(size_t index);
    void StepConfigurationCheck(size_t index);
    void UpdateChecksum(const std::string& path);
    void ShowObject(const std::string& object);
    void Finish(LRESULT result);

    CQuillorvaneDoc& m_doc;
    UINT m_nTimer = 0;
    UINT m_nInterval = 100;
    size_t m_nIndex = 0;
    size_t m_nTotal = 0;
    size_t m_nFileCount = 0;
    size_t m_nPendingCount = 0;
    BOOL m_bLoaded = FALSE;
    BOOL m_bCancelRequested = FALSE;
    BOOL m_bEnded = FALSE;
};
