/*
 * Draws two small pictures in code and swaps their background for a colour the caller gives. Both
 * drawings start on a canvas filled with the transparent colour, and PictureOnBackground later
 * replaces the pixels that still have exactly that value.
 */
#include "console/panes/tips/TipPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace
{
constexpr int SIZE = 48;

QImage Canvas()
{
    QImage image(SIZE, SIZE, QImage::Format_RGB32);
    image.fill(PICTURE_TRANSPARENT);
    return image;
}
} // namespace

QImage TipBitmap()
{
    QImage image = Canvas();
    QPainter p(&image);
    // Smoothed edges would mix the drawing with the transparent colour; such pixels would no
    // longer match it and would stay as a coloured fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The glass, the socket and three rays.
    p.setPen(QPen(QColor(120, 90, 0), 2));
    p.setBrush(QColor(255, 220, 40));
    p.drawEllipse(QRect(12, 6, 24, 24));
    p.drawRect(QRect(18, 28, 12, 6));
    p.setBrush(QColor(128, 128, 128));
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.drawRect(QRect(18, 34, 12, 4));
    p.drawRect(QRect(19, 38, 10, 4));
    p.drawRect(QRect(21, 42, 6, 3));
    p.setPen(QPen(QColor(230, 160, 0), 2));
    p.drawLine(4, 18, 9, 18);
    p.drawLine(39, 18, 44, 18);
    p.drawLine(24, 1, 24, 4);
    return image;
}

QImage ReminderBitmap()
{
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 60, 140), 2));
    p.setBrush(QColor(70, 140, 220));
    p.drawEllipse(QRect(4, 4, 40, 40));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRect(16, 4, 16, 40));
    p.drawLine(4, 24, 44, 24);
    // The arrow of a download.
    QPainterPath arrow;
    arrow.moveTo(20, 14);
    arrow.lineTo(28, 14);
    arrow.lineTo(28, 28);
    arrow.lineTo(34, 28);
    arrow.lineTo(24, 40);
    arrow.lineTo(14, 28);
    arrow.lineTo(20, 28);
    // Adds the last edge, the left side of the shaft from (20, 28) up to (20, 14).
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 200, 40));
    p.drawPath(arrow);
    return image;
}

QPixmap PictureOnBackground(QImage bitmap, QColor background)
{
    // Ensures 32-bit pixels with an opaque alpha byte, which both the QRgb cast and the comparison
    // below depend on.
    bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            if (line[x] == PICTURE_TRANSPARENT)
                line[x] = background.rgb();
    }
    return QPixmap::fromImage(bitmap);
}
