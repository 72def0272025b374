// Recolouring one colour of a bitmap in place: the transparent parts of toolbar and list
// bitmaps take the colour of what lies behind them.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

// Every pixel of the bitmap in the transparent colour takes the colour of the background's
// pixel at the same offset from origin (pixels outside the background stay as they are);
// the other pixels stay. The background is only read.
void MergeBitmapWithBackground(const QImage& background, QImage& bitmap, QPoint origin,
                               QColor transparent);
// Every pixel of the transparent colour becomes the background colour. Returns the bitmap.
QImage& SetBitmapBackground(QImage& bitmap, QColor transparent, QColor background);
