/*
 * Builds the notification centre's pictures in code and registers its dialog templates, so nothing
 * is loaded from an image or resource file. A small painter draws each picture: one strip holds
 * the connection states and is cut up on request, and the administrator icon is registered under
 * its own id. Controls that need a particular widget carry a creation callback that receives the
 * parent, while standard ones are given by kind, text and rectangle. Registration must come before
 * a dialog is made from one of these ids, and the painting needs a running user interface.
 */
#include "companions/procs/ProcsResources.h"

#include "common/controls/SXButton.h"
#include "companions/procs/ReportList.h"
#include "companions/procs/TabControl.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

#include <QBitmap>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

namespace
{
constexpr int IMAGE_SIZE = 16;

// Bitmap 131 as drawn for this program: three 16-pixel pictures on magenta.
QPixmap HostStateBitmap()
{
    QPixmap strip(IMAGE_SIZE * 3, IMAGE_SIZE);
    strip.fill(Qt::magenta);
    QPainter p(&strip);
    // Smoothed edges would blend into the magenta, and those mixed pixels would survive the exact
    // colour mask in HostStateImage as a pink rim.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor colours[3] = {QColor(200, 30, 30), QColor(30, 160, 60), QColor(230, 180, 20)};
    for (int i = 0; i < 3; ++i)
    {
        p.setPen(QColor(40, 40, 40));
        p.setBrush(colours[i]);
        // The circle stays inside its own 16-pixel cell: for i = 1 the rectangle starts at x = 18
        // and spans 11 pixels, within the cell 16 to 31, so cutting the strip never clips a
        // neighbour.
        p.drawEllipse(QRect(i * IMAGE_SIZE + 2, 2, 11, 11));
    }
    // The painter has to let go of the pixmap before it is handed back.
    p.end();
    return strip;
}

QIcon AdminIcon()
{
    QPixmap pixmap(IMAGE_SIZE, IMAGE_SIZE);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(20, 40, 90));
    p.setBrush(QColor(40, 90, 190));
    p.drawRect(1, 2, 13, 9);
    p.setBrush(QColor(210, 230, 255));
    p.drawRect(3, 4, 9, 5);
    p.setBrush(QColor(80, 80, 80));
    p.drawRect(5, 12, 5, 2);
    p.end();
    return QIcon(pixmap);
}

// Makes a control whose widget comes from the callback, as its kind alone does not say which class
// to create. The text stays empty, so a caption has to be set inside the callback.
CControlTemplate Custom(int id, int x, int y, int w, int h, std::function<QWidget*(QWidget*)> make)
{
    CControlTemplate c(id, EControlKind::Custom, "", x, y, w, h);
    c.create = std::move(make);
    return c;
}
} // namespace

QIcon HostStateImage(int index)
{
    // Drawn on the first call and kept for later ones, so that first call must come after the user
    // interface has started.
    static const QPixmap strip = HostStateBitmap();
    if (index < 0 || index > 2)
        return QIcon();
    // Index 2 takes the pixels from x = 32 to 47. The copy is separate, so masking it leaves the
    // shared strip unchanged.
    QPixmap image = strip.copy(index * IMAGE_SIZE, 0, IMAGE_SIZE, IMAGE_SIZE);
    image.setMask(image.createMaskFromColor(Qt::magenta));
    return QIcon(image);
}

void RegisterProcsResources()
{
    RegisterIcon(IDI_OPEN_ADMIN, AdminIcon());

    CDialogTemplate main;
    main.caption = "Quillorvane Notification Center";
    main.width = 528;
    main.height = 340;
    main.resizable = true;
    // The layout leaves 8 pixels at the edges: the tab ends at 8 + 512 = 520 of 528, and so does
    // Close at 452 + 68. The main dialog measures these gaps when it opens and keeps them while
    // resizing.
    main.controls = {
        Custom(IDC_TAB, 8, 8, 512, 290, [](QWidget* parent) { return new CTabControl(parent); }),
        Custom(IDC_OPEN_ADMIN, 198, 306, 170, 26,
               [](QWidget* parent)
               {
                   auto* button = new CSXButton(parent);
                   button->setText("Open Administrator");
                   return button;
               }),
        CControlTemplate(IDC_HELP_BUTTON, EControlKind::PushButton, "&Help", 376, 306, 68, 26),
        CControlTemplate(2, EControlKind::PushButton, "Close", 452, 306, 68, 26),
    };
    // Index 1 is the "Open Administrator" entry of the list above; inserting or moving a control
    // before it would give the class name to another one.
    main.controls[1].className = "Button";
    RegisterDialogTemplate(IDD_QVPROCS, main);

    CDialogTemplate procs;
    procs.width = 500;
    procs.height = 260;
    procs.resizable = true;
    // The pages are child dialogs without a caption, since the main dialog places them over its
    // tab control.
    procs.child = true;
    procs.controls = {Custom(IDC_PROC_LIST, 6, 6, 488, 248, MakeReportList)};
    RegisterDialogTemplate(IDD_PROCLIST, procs);

    CDialogTemplate hosts;
    hosts.width = 500;
    hosts.height = 260;
    hosts.resizable = true;
    hosts.child = true;
    // The list and the button column both keep a 6-pixel margin (398 + 96 = 494 of 500), and the
    // buttons follow each other every 32 pixels. Some ids here are equal to ids in the new host
    // dialog, which works because ids are looked up within one dialog.
    hosts.controls = {
        Custom(IDC_HOST_LIST, 6, 6, 384, 248, MakeReportList),
        CControlTemplate(IDC_HOST_ADD, EControlKind::PushButton, "Add...", 398, 6, 96, 26),
        CControlTemplate(IDC_HOST_REMOVE, EControlKind::PushButton, "Remove", 398, 38, 96, 26),
        CControlTemplate(IDC_HOST_CONNECT, EControlKind::PushButton, "Connect", 398, 70, 96, 26),
        CControlTemplate(IDC_HOST_REFRESH, EControlKind::PushButton, "Refresh", 398, 102, 96, 26),
    };
    RegisterDialogTemplate(IDD_HOSTLIST, hosts);

    CDialogTemplate host;
    host.caption = "Quillorvane - New host";
    host.width = 300;
    host.height = 210;
    // Made apart from the list because it needs a callback: the line edit must hide what is typed.
    // It joins the controls below, after its label.
    CControlTemplate password(IDC_HOST_PASSWORD, EControlKind::Custom, "", 110, 136, 180, 24);
    password.create = [](QWidget* parent)
    {
        auto* edit = new QLineEdit(parent);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    };
    host.controls = {
        CControlTemplate(0, EControlKind::Static, "Host address:", 10, 12, 280, 18),
        CControlTemplate(IDC_HOST_ADDRESS, EControlKind::Edit, "", 10, 34, 280, 24),
        CControlTemplate(0, EControlKind::Static, "Login (where the host requires one):", 10, 72,
                         280, 18),
        CControlTemplate(0, EControlKind::Static, "User name:", 10, 104, 95, 18),
        CControlTemplate(IDC_HOST_USER, EControlKind::Edit, "", 110, 100, 180, 24),
        CControlTemplate(0, EControlKind::Static, "Password:", 10, 140, 95, 18),
        password,
        CControlTemplate(1, EControlKind::DefPushButton, "OK", 124, 174, 80, 26),
        CControlTemplate(2, EControlKind::PushButton, "Cancel", 210, 174, 80, 26),
    };
    RegisterDialogTemplate(IDD_HOST, host);
}
