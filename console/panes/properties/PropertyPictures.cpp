/*
 * Draws the property pages' icons in code and registers them, with one string, under their
 * resource ids. Each id is looked up first and filled only when nothing is there, so repeated
 * calls are cheap and an icon registered earlier wins. The pictures are pixmaps, so the Qt
 * application object must exist before the first call.
 */
#include "console/panes/properties/PropertyPictures.h"

#include "console/panes/properties/PropertyIds.h"
#include "platform/ui/Resources.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace
{
constexpr int kSize = 32;

// A shield in the colour of the verdict, with its mark: a tick, a bar, a cross or nothing.
enum class EMark
{
    Tick,
    Bar,
    Cross,
    None,
};

QIcon Shield(const QColor& colour, EMark mark)
{
    QPixmap pixmap(kSize, kSize);
    // A new pixmap has undefined contents; the fill keeps the area around the shield see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(16, 2);
    shield.lineTo(29, 7);
    // The two curves mirror each other about x = 16 (29 and 3, 23 and 9) and meet in the tip at
    // (16, 30). Closing the path draws the last edge, from (3, 7) back to the top.
    shield.cubicTo(29, 19, 23, 26, 16, 30);
    shield.cubicTo(9, 26, 3, 19, 3, 7);
    shield.closeSubpath();
    p.setPen(QPen(colour.darker(160), 1.5));
    p.setBrush(colour);
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (mark)
    {
    case EMark::Tick:
        p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14.5, 21), QPointF(22, 11)}));
        break;
    case EMark::Bar:
        p.drawLine(QPointF(10, 16), QPointF(22, 16));
        break;
    case EMark::Cross:
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
        break;
    case EMark::None:
        break;
    }
    return QIcon(pixmap);
}

// A sheet of paper with a folded corner and lines of text.
QIcon FilePicture()
{
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF(
        {QPointF(6, 2), QPointF(20, 2), QPointF(26, 8), QPointF(26, 30), QPointF(6, 30)}));
    p.drawPolyline(QPolygonF({QPointF(20, 2), QPointF(20, 8), QPointF(26, 8)}));
    p.setPen(QPen(QColor(60, 100, 200), 1.5));
    // Gives four lines, at y = 13, 17, 21 and 25, below the fold that ends at 8 and above the
    // sheet's edge at 30.
    for (int y = 13; y <= 25; y += 4)
        p.drawLine(QPointF(10, y), QPointF(22, y));
    return QIcon(pixmap);
}
} // namespace

void RegisterPropertyResources()
{
    // Takes a function instead of a finished icon, so a picture is drawn only when its id is still
    // free.
    const auto icon = [](UINT id, auto make)
    {
        if (LoadIcon(id).isNull())
            RegisterIcon(id, make());
    };
    icon(IDI_PROCESS_ALLOWED, [] { return Shield(QColor(0, 150, 60), EMark::Tick); });
    icon(IDI_PROCESS_BLOCKED, [] { return Shield(QColor(210, 30, 30), EMark::Bar); });
    icon(IDI_PROCESS_ENDED, [] { return Shield(QColor(120, 120, 120), EMark::Cross); });
    icon(IDI_PROCESS_SHIELD_OFF, [] { return Shield(QColor(235, 170, 0), EMark::None); });
    icon(IDI_FILE_PICTURE, FilePicture);
    BOOL found = FALSE;
    // The returned text is ignored; only the found flag decides whether the string is registered.
    LoadString(IDS_CHECKSUM, &found);
    if (!found)
        RegisterString(IDS_CHECKSUM, "Checksum");
}
