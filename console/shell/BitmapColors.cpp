#include "console/shell/BitmapColors.h"

namespace
{
// Colours compare as the bitmap stores them: red, green and blue, alpha ignored (a
// bitmap's key colour is opaque).
QRgb Key(QColor colour)
{
    return colour.rgb() & RGB_MASK;
}
} // namespace

void MergeBitmapWithBackground(const QImage& background, QImage& bitmap, QPoint origin,
                               QColor transparent)
{
    if (bitmap.isNull())
        return;
    const QRgb key = Key(transparent);
    // Indexed and monochrome bitmaps are worked on as true colour and kept that way, as
    // a device-compatible bitmap would be.
    if (bitmap.depth() < 32)
        bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
    {
        const int by = origin.y() + y;
        for (int x = 0; x < bitmap.width(); ++x)
        {
            if ((bitmap.pixel(x, y) & RGB_MASK) != key)
                continue;
            const int bx = origin.x() + x;
            if (bx < 0 || by < 0 || bx >= background.width() || by >= background.height())
                continue;
            bitmap.setPixel(x, y, background.pixel(bx, by) | ~RGB_MASK);
        }
    }
}

QImage& SetBitmapBackground(QImage& bitmap, QColor transparent, QColor background)
{
    if (bitmap.isNull())
        return bitmap;
    QImage filled(bitmap.size(), QImage::Format_RGB32);
    filled.fill(background);
    MergeBitmapWithBackground(filled, bitmap, QPoint(0, 0), transparent);
    return bitmap;
}
