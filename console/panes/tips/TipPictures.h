// The pictures of the tip of the day (bitmap 192) and of the update reminder, drawn on the
// bitmaps' transparent colour, magenta, which becomes the button face when they are shown.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>

constexpr QRgb PICTURE_TRANSPARENT = 0xFFFF00FF;

// A light bulb, 48 by 48.
QImage TipBitmap();
// A globe with a down arrow, 48 by 48.
QImage ReminderBitmap();
// The bitmap with every magenta pixel in the colour given (the button face).
QPixmap PictureOnBackground(QImage bitmap, QColor background);
