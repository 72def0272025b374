// The five entry dialogs: a trusted signer, an allowed command line, an e-mail recipient, a
// rule, and a user (new, or edited). Every field that goes into a record text is refused
// when it holds a TAB, VT, CR, LF or NUL; the password is typed masked.
#pragma once

#include "console/panes/dialogs/EntryDialog.h"

#include "platform/base/Types.h"

#include <string>

constexpr UINT IDD_NEW_CERTIFICATE = 14008;
constexpr UINT IDD_NEW_ENTRY = 155;
constexpr UINT IDD_NEW_RECIPIENT = 14002;
constexpr UINT IDD_NEW_RULE = 142;
constexpr UINT IDD_NEW_USER = 14004;

constexpr int IDC_ENTRY_DESCRIPTION = 1032;
constexpr int IDC_ENTRY_NAME = 1033;
constexpr int IDC_ENTRY_COMMAND_LINE = 1056;
constexpr int IDC_ENTRY_RECIPIENT = 1078;
constexpr int IDC_ENTRY_RULE_TYPE = 1028;
constexpr int IDC_ENTRY_PASSWORD = 1080;
constexpr int IDC_ENTRY_USER_LEVEL = 1095;
// The labels beside the fields.
constexpr int IDC_ENTRY_NAME_LABEL = 1901;
constexpr int IDC_ENTRY_DESCRIPTION_LABEL = 1902;
constexpr int IDC_ENTRY_TYPE_LABEL = 1903;
constexpr int IDC_ENTRY_PASSWORD_LABEL = 1904;
constexpr int IDC_ENTRY_TEXT_LABEL = 1905;

// User levels of the user dialog's list.
constexpr LONG ENTRY_LEVEL_USER = 2;
constexpr LONG ENTRY_LEVEL_ADMINISTRATOR = 3;

// "Insert Certificate": the signer name, taken as typed.
class CNewCertificateDlg : public CEntryDialog
{
  public:
    explicit CNewCertificateDlg(HWND parent);

    std::string m_strName;

  protected:
    void LoadData() override;
    bool SaveData() override;
};

// "Add Command Line": an allowed command line of a program file, trimmed, not empty.
class CNewEntryDlg : public CEntryDialog
{
  public:
    explicit CNewEntryDlg(HWND parent);

    std::string m_strEntry;

  protected:
    void LoadData() override;
    bool SaveData() override;
};

// "New Recipient": an e-mail address, taken as typed.
class CNewRecipientDlg : public CEntryDialog
{
  public:
    explicit CNewRecipientDlg(HWND parent);

    std::string m_strRecipient;

  protected:
    void LoadData() override;
    bool SaveData() override;
};

// "New Rule": a rule's name (checked as rule names are, never the Quarantine's), its
// description and its type index (0 Allow, 1 Block).
class CNewRuleDlg : public CEntryDialog
{
  public:
    explicit CNewRuleDlg(HWND parent);

    std::string m_strDescription;
    std::string m_strName;
    int m_nType = 0;

  protected:
    void LoadData() override;
    bool SaveData() override;
};

// "New User", or "Edit User" with the edit mode set (the name cannot change then). The
// caller sets the level and the edit mode before the run. A stored password is never
// shown: the password edit starts empty when editing and the password is typed again.
class CNewUserDlg : public CEntryDialog
{
  public:
    explicit CNewUserDlg(HWND parent);

    std::string m_strDescription;
    std::string m_strPassword;
    std::string m_strName;
    LONG m_nLevel = ENTRY_LEVEL_USER;
    int m_nEditMode = 0;

  protected:
    void OnInitDialog() override;
    void LoadData() override;
    bool SaveData() override;
};
