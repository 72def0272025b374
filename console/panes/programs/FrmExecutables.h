// The registered program files of the host: all of them, those bound to one rule, or the
// Quarantine's with the time each was quarantined. The frame keeps one pane and sets the
// node's rule as its filter before each switch to it.
//
// Rows show snapshots of the document's records taken when the list is filled: reloads
// and removals free the document's records while a row may still be drawn or sorted, so
// a row never reads them; what acts on a row looks its program file up by path.
#pragma once

#include "console/panes/process/FrmProcCommon.h"

#include <functional>
#include <string>
#include <vector>

class CRule;

// The removal's question: the prompt of listed files with its own caption and icon.
constexpr const char* REMOVE_FILES_CAPTION = "Remove Files";
constexpr UINT IDI_REMOVE_FILES = 151;

// "%04d-%02d-%02d %02d:%02d:%02d" of the time as it is (no zone change), "???" when it
// cannot be broken down.
std::string FileTimeToDisplayText(const FILETIME& time);

class CFrmExecutables : public CFrmProcCommon
{
  public:
    explicit CFrmExecutables(CQuillorvaneDoc& doc);

    // The rule whose program files are shown (not owned), nullptr for all of them; set
    // before the window is made.
    void SetFilterRule(CRule* rule) { m_pFilterRule = rule; }
    CRule* GetFilterRule() const { return m_pFilterRule; }
    // Whether the filter is the Quarantine (decided when the window is made).
    BOOL IsQuarantineView() const { return m_bQuarantineView; }

    // Asks (unless ask is FALSE), then takes the selected files out of the filter rule (and
    // off the host's list when no rule is left), or off the list without a filter.
    void RemoveSelected(BOOL ask);
    // In place of the prompt (tests): the question before a removal, with the caption, the
    // text and the paths; TRUE for OK.
    using RemoveQuestion = std::function<BOOL(const std::string& caption, const std::string& text,
                                              const std::vector<std::string>& paths)>;
    void SetRemoveQuestion(RemoveQuestion ask) { m_ask = std::move(ask); }

    void FillAndSort() override;
    void OnDragFinished(DWORD dropEffect) override;
    std::vector<CPaneMenuItem> GetContextMenuItems(int row) override;
    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    void ReloadFromHost() override;
    void OnInsertedIntoRule() override;
    void SetRowTexts(int row, const CProcessImage& record) override;
    void OnCreate() override;

  private:
    // OnCommand's work once RunEnabledCommand let the command through.
    BOOL RunCommand(UINT id);
    BOOL CanChange() const;
    // The program files on the clipboard go into All Program Files.
    void Paste();
    BOOL AskRemove(const std::vector<std::string>& paths);
    std::vector<std::string> SelectedPaths() const;
    // The property sheet of the current row's program file.
    void ShowFileProperties();
    // Takes the files out of the filter rule; unregister also removes those left without a
    // rule (or, without a filter, every one) from the host's list.
    void Remove(const std::vector<std::string>& paths, BOOL unregister);

    CRule* m_pFilterRule = nullptr;
    BOOL m_bQuarantineView = FALSE;
    RemoveQuestion m_ask;
};
