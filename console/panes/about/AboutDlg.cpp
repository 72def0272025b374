/*
 * Builds the About box from a template registered in code and opens its web and mail links. The
 * constructor hands RegisterTemplate to the base dialog; OnInitDialog then adds what the template
 * cannot hold: the drawn header, the bold product name, the link targets and the version text.
 * Link clicks return as commands, and OnCommand passes them to OnWebLink or OnMailLink, which read
 * the target from the control.
 */
#include "console/panes/about/AboutDlg.h"

#include "common/controls/HyperLink.h"
#include "console/shell/DefaultPrograms.h"
#include "platform/shell/ShellLaunch.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
// The console's own version, whatever the service's is.
constexpr int VERSION[4] = {1, 1, 0, 15};
// The header is wider than the 360 of the dialog template; OnInitDialog shifts it so that the
// right end, with the shield, stays in view.
constexpr int HEADER_WIDTH = 420;
constexpr int HEADER_HEIGHT = 64;

// A band that darkens to the right with the maker's shield near its right end.
QPixmap HeaderPicture()
{
    QImage image(HEADER_WIDTH, HEADER_HEIGHT, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient band(0, 0, HEADER_WIDTH, 0);
    band.setColorAt(0, QColor(90, 140, 210));
    band.setColorAt(1, QColor(10, 40, 110));
    p.fillRect(image.rect(), band);
    QPainterPath shield;
    // x is 420 - 56 = 364 and the shield is 36 wide, so it ends at 400, leaving 20 pixels to the
    // right edge. Its sides run straight from y 10 to 32, then two curves meet in a point at (382,
    // 56).
    const int x = HEADER_WIDTH - 56, y = 10;
    shield.moveTo(x, y);
    shield.lineTo(x + 36, y);
    shield.lineTo(x + 36, y + 22);
    shield.quadTo(x + 36, y + 38, x + 18, y + 46);
    shield.quadTo(x, y + 38, x, y + 22);
    shield.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255), 2));
    p.setBrush(QColor(200, 30, 30));
    p.drawPath(shield);
    return QPixmap::fromImage(image);
}

CControlTemplate LinkControl(int id, const char* text, int y)
{
    CControlTemplate link(id, EControlKind::Custom, text, 24, y, 312, 20);
    link.className = "Static";
    // The lambda runs later, when the dialog makes its controls, so it keeps its own copy of the
    // text instead of the caller's pointer.
    const std::string shown = text;
    link.create = [shown](QWidget* parent) -> QWidget*
    {
        auto* control = new CHyperLink(parent);
        control->setText(QString::fromStdString(shown));
        return control;
    };
    return link;
}

void RegisterTemplate()
{
    // The template is stored under its id, so another About box finds it there and does not
    // register it again.
    if (HasDialogTemplate(IDD_ABOUTBOX))
        return;
    CDialogTemplate t;
    t.caption = "About Quillorvane";
    t.width = 360;
    t.height = 250;
    CControlTemplate header(IDC_ABOUT_HEADER, EControlKind::Static, "", 0, 0, HEADER_WIDTH,
                            HEADER_HEIGHT);
    // A custom control, because the line is a sunken QFrame made by the create function; y 70 is
    // only its first place, as OnInitDialog moves it up to the header.
    CControlTemplate line(IDC_ABOUT_LINE, EControlKind::Custom, "", 0, 70, 360, 2);
    line.className = "Static";
    line.create = [](QWidget* parent) -> QWidget*
    {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        return frame;
    };
    t.controls = {header,
                  line,
                  {IDC_ABOUT_PRODUCT, EControlKind::Static, "Quillorvane", 24, 84, 312, 26},
                  {IDC_ABOUT_VERSION, EControlKind::Static, "", 24, 114, 312, 20},
                  LinkControl(IDC_ABOUT_WEB, MAKER_WEB_ADDRESS, 146),
                  LinkControl(IDC_ABOUT_MAIL, MAKER_MAIL_ADDRESS, 172),
                  {IDOK, EControlKind::DefPushButton, "Close", 270, 210, 78, 28}};
    RegisterDialogTemplate(IDD_ABOUTBOX, t);
}

} // namespace

CAboutDlg::CAboutDlg(HWND parent) : CConsoleDialog(IDD_ABOUTBOX, RegisterTemplate, parent) {}

BOOL CAboutDlg::OnCommand(WORD id)
{
    switch (id)
    {
    // Enter on Close and cancelling both end the dialog, each with its own id as the result.
    case IDOK:
    case IDCANCEL:
        End(id);
        return TRUE;
    case IDC_ABOUT_WEB:
        OnWebLink();
        return TRUE;
    case IDC_ABOUT_MAIL:
        OnMailLink();
        return TRUE;
    default:
        return FALSE;
    }
}

void CAboutDlg::OnInitDialog()
{
    // The links take their place, font and URL as the dialog binds them.
    for (const int id : {IDC_ABOUT_WEB, IDC_ABOUT_MAIL})
        if (CHyperLink* link = Control<CHyperLink>(id))
            link->PreSubclassWindow();

    RECT client{}, picture{};
    const HWND header = GetDlgItem(m_hwnd, IDC_ABOUT_HEADER);
    if (auto* label = dynamic_cast<QLabel*>(GetWindowWidget(header)))
        label->setPixmap(HeaderPicture());
    if (GetClientRect(m_hwnd, &client) && GetChildRect(header, &picture))
    {
        // The left edge becomes minus the difference in widths: a 420 wide picture in a 360 wide
        // client area starts at -60, so its last pixel column meets the right edge and the left 60
        // are cut off.
        const int width = picture.right - picture.left;
        const int height = picture.bottom - picture.top;
        // A picture wider than the dialog ends at its right edge.
        MoveWindow(header, -std::abs(width - (client.right - client.left)), picture.top, width,
                   height);
        RECT line{};
        // The line takes the picture's height as its y, which puts it directly below a picture
        // that starts at the top: 64 for an unscaled header.
        const HWND below = GetDlgItem(m_hwnd, IDC_ABOUT_LINE);
        if (GetChildRect(below, &line))
            MoveWindow(below, line.left, height, line.right - line.left, line.bottom - line.top);
    }

    if (QWidget* product = GetWindowWidget(GetDlgItem(m_hwnd, IDC_ABOUT_PRODUCT)))
    {
        // The bold font is derived from the dialog's own font, so family and size match the other
        // controls, and it is kept in the dialog for reuse.
        if (!m_boldFont)
        {
            m_boldFont = std::make_unique<QFont>(GetWindowWidget(m_hwnd)->font());
            m_boldFont->setWeight(QFont::Bold);
        }
        product->setFont(*m_boldFont);
    }

    for (const int id : {IDC_ABOUT_WEB, IDC_ABOUT_MAIL})
        if (CHyperLink* link = Control<CHyperLink>(id))
        {
            link->ModifyLinkStyle(0, HLS_UNDERLINE, TRUE);
            link->ModifyLinkStyle(0, HLS_HOVERCOLOR, TRUE);
            // A click comes to the dialog, which opens the target itself.
            link->SetNotify(TRUE);
        }
    // The link shows the bare address, but its target needs the mailto: scheme, because OnMailLink
    // hands that URL to the mail command lookup.
    if (CHyperLink* mail = Control<CHyperLink>(IDC_ABOUT_MAIL))
        mail->SetLinkUrl(std::string("mailto:") + MAKER_MAIL_ADDRESS);

    char version[64];
    std::snprintf(version, sizeof version, "Version: %d.%d.%d.%d", VERSION[0], VERSION[1],
                  VERSION[2], VERSION[3]);
    SetWindowText(GetDlgItem(m_hwnd, IDC_ABOUT_VERSION), version);
}

void CAboutDlg::OnWebLink()
{
    CHyperLink* link = Control<CHyperLink>(IDC_ABOUT_WEB);
    // The message appears only when the browser could not be started; a missing link control is
    // passed over silently.
    if (link && !StartDefaultBrowser(link->GetURL()))
        MessageBox(m_hwnd, "Failed to start default web browser!", CAPTION, MB_OK);
}

void CAboutDlg::OnMailLink()
{
    CHyperLink* link = Control<CHyperLink>(IDC_ABOUT_MAIL);
    if (!link)
        return;
    // Opening mail takes two steps, each with its own message: first the default mail command is
    // worked out for the URL as a program with its arguments, then it is started. If the first
    // step fails, nothing is launched.
    std::vector<std::string> mailer;
    if (!GetDefaultMailCommand(link->GetURL(), mailer))
    {
        MessageBox(m_hwnd, "Failed to open default mail client!Please check the error log file.",
                   CAPTION, MB_OK);
        return;
    }
    if (!ShellStartProgram(mailer))
        MessageBox(m_hwnd, "Failed to start default mail client!", CAPTION, MB_OK);
}
