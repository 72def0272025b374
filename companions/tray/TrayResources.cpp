/*
 * Draws the two tray icons in code, builds the popup menu and registers both, with the texts,
 * under the ids the rest of the tray loads them by. Registration has two steps because RunTray
 * needs the texts for its start-up messages, which without a display come before the user
 * interface is started. RegisterTrayResources repeats the text step, so it is complete on its own.
 */
#include "companions/tray/TrayResources.h"

#include "common/tray/TrayProtocol.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace
{
// The product's shield; with a red badge when processes wait for a decision.
QIcon ShieldIcon(bool events)
{
    QIcon icon;
    // Coordinates are fractions of the size, and pen widths have a lower bound so that thin lines
    // stay visible: the outline is 1 wide at 16 pixels and 3 at 48.
    for (int size : {16, 22, 24, 32, 48})
    {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size;
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.9, s * 0.2);
        shield.cubicTo(s * 0.9, s * 0.6, s * 0.72, s * 0.82, s * 0.5, s * 0.96);
        shield.cubicTo(s * 0.28, s * 0.82, s * 0.1, s * 0.6, s * 0.1, s * 0.2);
        shield.closeSubpath();
        p.setPen(QPen(QColor(20, 40, 90), std::max(1.0, s / 16)));
        p.setBrush(QColor(40, 90, 190));
        p.drawPath(shield);
        p.setPen(QPen(Qt::white, std::max(1.5, s / 10)));
        p.drawLine(QPointF(s * 0.5, s * 0.22), QPointF(s * 0.5, s * 0.8));
        if (events)
        {
            p.setPen(QPen(QColor(120, 0, 0), std::max(1.0, s / 20)));
            p.setBrush(QColor(220, 30, 30));
            p.drawEllipse(QRectF(s * 0.48, s * 0.48, s * 0.5, s * 0.5));
            p.setPen(QPen(Qt::white, std::max(1.5, s / 12)));
            p.drawLine(QPointF(s * 0.73, s * 0.56), QPointF(s * 0.73, s * 0.8));
            p.drawPoint(QPointF(s * 0.73, s * 0.9));
        }
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

CMenu TrayMenu()
{
    auto popup = std::make_shared<CMenu>();
    popup->Append(MF_STRING, ID_TRAY_HELP, "&Help");
    popup->Append(MF_SEPARATOR, 0);
    popup->Append(MF_STRING, ID_TRAY_OPEN_LOCAL, "Open Administrator (local host)");
    // OnIconNotify inserts the host submenu in front of this item, finding it by its id; without
    // the item the submenu would have no place.
    popup->Append(MF_STRING, ID_TRAY_OPEN_CENTRE, "Open Notification Center");
    popup->Append(MF_SEPARATOR, 0);
    popup->Append(MF_STRING, ID_TRAY_EXIT, "Close and Exit");
    CMenu menu;
    menu.AppendPopup("Tray", popup);
    return menu;
}
} // namespace

void RegisterTrayStrings()
{
    RegisterString(IDS_TRAY_CAPTION, "Mervantel Quillorvane - Notification Center");
    RegisterString(IDS_TRAY_TOOLTIP, "Quillorvane:\n%d items in list.\nClick to show the list.");
    RegisterString(IDS_TRAY_BALLOON,
                   "Quillorvane:\n%d items in list.\nClick on the icon to show the list.");
    RegisterString(IDS_TRAY_WINDOW_TITLE, TRAY_WINDOW_TITLE);
}

void RegisterTrayResources()
{
    RegisterTrayStrings();
    RegisterIcon(IDI_TRAY_EVENTS, ShieldIcon(true));
    RegisterIcon(IDI_TRAY_NO_EVENTS, ShieldIcon(false));
    RegisterMenu(IDR_TRAY_MENU, TrayMenu());
}
