// The trusted-signer pane: the host's signers by name, with Add (the signer dialog) and
// Remove, each of which goes to the host at once. The rows keep the names themselves, so
// that a record the document drops never leaves a row behind pointing at it.
#pragma once

#include "console/panes/PaneFormView.h"
#include "platform/ui/ListCtrl.h"

constexpr UINT IDD_FRM_CERTIFICATES = 14006;
constexpr int IDC_CERT_GROUP = 1907;
constexpr int IDC_CERT_LIST = 1099;
constexpr int IDC_CERT_ADD = 1017;
constexpr int IDC_CERT_REMOVE = 1018;

class CFrmCertificates : public CPaneFormView
{
  public:
    explicit CFrmCertificates(CQuillorvaneDoc& doc);
    ~CFrmCertificates() override;

    UINT GetTemplateId() const override { return IDD_FRM_CERTIFICATES; }
    CListCtrl& GetListCtrl() { return m_list; }

    // The rows anew from the document's signers (once the list has its column).
    void LoadList();
    // "Add...": the signer dialog, then the host.
    void AddSigner();
    // "Remove": the one selected signer from the host.
    void RemoveSigner();

    BOOL OnUpdateCommand(UINT id, BOOL* enabled) override;
    BOOL OnCommand(UINT id) override;

  protected:
    CDialogTemplate BuildTemplate() override;
    void OnFormCreated() override;
    void OnFormSize(int width, int height) override;

  private:
    CListCtrl m_list;
    BOOL m_bInitialised = FALSE;
};
