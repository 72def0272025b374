/*
 * Draws the small rule icons in code: a tick on a green disc, a cross on a red square, and a
 * certificate with a seal.
 */
#include "console/panes/rules/RuleImages.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

QIcon RuleImage(ERuleImage image, int pixels)
{
    QImage bitmap(pixels, pixels, QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted; the image must not still
        // be painted on then.
        QPainter p(&bitmap);
        // Shapes are given on a 16 by 16 grid and scaled. At 32 pixels the unit is 2, so the disc
        // from 2 to 14 covers pixels 4 to 28.
        const qreal unit = pixels / 16.0;
        p.scale(unit, unit);
        p.setRenderHint(QPainter::Antialiasing);
        switch (image)
        {
        case ERuleImage::Allow:
            p.setPen(QPen(QColor(20, 110, 40), 1));
            p.setBrush(QColor(40, 170, 70));
            p.drawEllipse(QRectF(2, 2, 12, 12));
            p.setPen(QPen(Qt::white, 2));
            p.drawPolyline(QPolygonF({{5, 8}, {7, 10.5}, {11, 5.5}}));
            break;
        case ERuleImage::Block:
            p.setPen(QPen(QColor(130, 20, 20), 1));
            p.setBrush(QColor(200, 40, 40));
            p.drawRect(QRectF(2, 2, 12, 12));
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(5, 5), QPointF(11, 11));
            p.drawLine(QPointF(11, 5), QPointF(5, 11));
            break;
        case ERuleImage::Certificates:
            p.setPen(QPen(QColor(120, 90, 20), 1));
            p.setBrush(QColor(240, 220, 150));
            p.drawRect(QRectF(1.5, 3, 13, 9));
            p.setBrush(QColor(190, 150, 40));
            p.drawEllipse(QRectF(9, 8, 5, 5));
            p.drawLine(QPointF(4, 6), QPointF(10, 6));
            break;
        }
    }
    return QIcon(QPixmap::fromImage(bitmap));
}
