// The users form: the host's console users with their levels, added, edited and removed one
// at a time through the host, and whether an anonymous login may read. A user's record in
// the document changes only once the host took the change; no password is ever shown.
#pragma once

#include "common/model/QVUser.h"
#include "console/panes/PaneFormView.h"
#include "console/panes/settings/SettingsIds.h"

#include <QIcon>

class CFrmSettingsUsers : public CPaneFormView, private IListCtrlEvents
{
  public:
    explicit CFrmSettingsUsers(CQuillorvaneDoc& doc);
    ~CFrmSettingsUsers() override;

    UINT GetTemplateId() const override { return IDD_FRM_USERS; }
    CListCtrl& GetListCtrl() { return m_list; }

    void LoadControls();
    void AddUser();
    void EditUser();
    void RemoveUser();

    // The "Type" text of a level and whether the level has an image (and which).
    static std::string TypeText(LONG level);
    static int ImageIndex(LONG level);

    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    CDialogTemplate BuildTemplate() override;
    void OnFormCreated() override;
    void OnFormSize(int width, int height) override;
    BOOL OnFormCommand(WORD id) override;
    BOOL DoDataExchange(BOOL save) override;

  private:
    void OnDoubleClick(int row) override;
    void SetRow(int row, const CQVUser& user);
    // The one selected row, else the message and -1.
    int SelectedRow(const char* message) const;
    // A refusal of the host, with its error.
    CListCtrl m_list;
    QIcon m_images[2];
    BOOL m_bInitialised = FALSE;
};
