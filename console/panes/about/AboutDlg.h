// The About box (dialog 100, "About Quillorvane"): the product name in bold, the console's
// version, and links to the maker's web page and sales address, which the dialog opens
// itself with the default web browser and mail client.
#pragma once

#include "console/panes/base/ConsoleDialog.h"

#include <QFont>

#include <memory>

constexpr UINT IDD_ABOUTBOX = 100;
constexpr int IDC_ABOUT_PRODUCT = 1131;
constexpr int IDC_ABOUT_WEB = 1132;
constexpr int IDC_ABOUT_MAIL = 1133;
constexpr int IDC_ABOUT_VERSION = 1135;
constexpr int IDC_ABOUT_HEADER = 1155;
constexpr int IDC_ABOUT_LINE = 1156;

// The maker's addresses that the links show and open.
constexpr const char* MAKER_WEB_ADDRESS = "https://www.mervantel.example";
constexpr const char* MAKER_MAIL_ADDRESS = "sales@mervantel.example";

class CAboutDlg : public CConsoleDialog
{
  public:
    explicit CAboutDlg(HWND parent);

    // The About command (57664) runs it with DoModal.

  protected:
    void OnInitDialog() override;
    BOOL OnCommand(WORD id) override;

  private:
    void OnWebLink();
    void OnMailLink();

    // The bold copy of the dialog font for the product name, made once.
    std::unique_ptr<QFont> m_boldFont;
};
