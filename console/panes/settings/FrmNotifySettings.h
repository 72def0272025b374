// The e-mail notification form: whether blocked processes are reported by e-mail, to whom,
// with which subject, from which address and through which server. The values come from the
// host when the form opens and go back to it when the form is left; every value the host
// did not keep is reported by name.
#pragma once

#include "console/panes/PaneFormView.h"
#include "console/panes/settings/SettingsIds.h"

#include <string>
#include <vector>

class CFrmNotifySettings : public CPaneFormView
{
  public:
    explicit CFrmNotifySettings(CQuillorvaneDoc& doc);
    ~CFrmNotifySettings() override;

    UINT GetTemplateId() const override { return IDD_FRM_NOTIFY; }

    // The recipients as the list shows them (sorted).
    std::vector<std::string> GetRecipients() const;
    // "Add...": the recipient dialog; "Remove": the selected recipients.
    void AddRecipient();
    void RemoveRecipients();

  protected:
    CDialogTemplate BuildTemplate() override;
    void OnFormCreated() override;
    BOOL OnFormCommand(WORD id) override;
    BOOL DoDataExchange(BOOL save) override;

  private:
    void LoadValues();
    BOOL SaveValues();
    void EnableControls();
};
