// The file-activity pane under the upper panes: the file events the host reports for the
// chosen processes (all of them, those of one program file, or one process), the newest 64
// of them, with a header that says what is watched. The pane can pause (events that arrive
// meanwhile are dropped), copy its selected rows, and follows the newest row only while
// the last one is in sight.
#pragma once

#include "common/model/FileEvent.h"
#include "console/panes/PaneFormView.h"
#include "platform/sync/CriticalSection.h"
#include "platform/ui/ListCtrl.h"

#include <QImage>

#include <memory>
#include <string>

constexpr UINT IDD_BOTTOM_VIEW = 101;
constexpr int IDC_FA_PAUSE = 1103;
constexpr int IDC_FA_HEADER = 1039;
constexpr int IDC_FA_LIST = 1005;
constexpr int IDC_FA_TAB = 1030;
constexpr int IDC_FA_SCROLL = 1031;

// The rows the pane keeps (the oldest goes first).
constexpr int FILE_ACTIVITY_MAX_ROWS = 64;

class CBottomView : public CPaneFormView
{
  public:
    explicit CBottomView(CQuillorvaneDoc& doc);
    ~CBottomView() override;

    UINT GetTemplateId() const override { return IDD_BOTTOM_VIEW; }

    // Watches the filter from now on: the running monitor stops, the rows go, the
    // document's monitor starts with the filter and, for a program file or a process, the
    // host's cached events come first.
    void SetFilter(LONG mode, DWORD pid, const std::string& path);
    // The monitor stops; the rows and the header stay.
    void StopMonitor();
    // The rows go; without a running monitor the header says that nothing is watched.
    void ClearLog();
    // After a new connection: no rows, nothing watched.
    void Reset();
    // WM_FILE_EVENT: the pane takes the event; -1 for none.
    LRESULT OnFileEvent(std::shared_ptr<CFileEvent> event);
    // The pause button.
    void TogglePause();
    BOOL IsPaused() const;

    CListCtrl& GetListCtrl() { return m_list; }
    std::string GetHeaderText() const;
    LONG GetFilterMode() const { return m_nMode; }
    DWORD GetFilterPid() const { return m_dwPid; }
    const std::string& GetFilterPath() const { return m_strPath; }
    // Whether the last row is in sight (the list then follows new rows).
    BOOL IsLastRowVisible() const;
    // The button's picture now.
    const QImage& GetPauseImage() const { return m_bitmap; }

    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;
    LRESULT WindowProc(CWindowMessage& msg) override;

  protected:
    CDialogTemplate BuildTemplate() override;
    void OnCreate() override;
    void OnDestroy() override;
    void OnFormCreated() override;
    void OnFormSize(int width, int height) override;
    BOOL OnFormCommand(WORD id) override;

  private:
    void Refresh();
    void LoadCache();
    void AddRow(const CFileEvent& event);
    void ShowPauseImage();
    BOOL ListHasFocus() const;
    void Copy();

    mutable CCriticalSection m_cs;
    LONG m_nMode = 0;
    DWORD m_dwPid = static_cast<DWORD>(-1);
    std::string m_strPath;
    BOOL m_bPaused = FALSE;
    QImage m_bitmap;
    CListCtrl m_list;
};
