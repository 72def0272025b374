/*
 * Paints the folder tree's images in code as one strip and cuts single icons out of it.
 * FolderTreeBitmap draws the cells side by side on a magenta ground, in the order of the image
 * numbers; FolderTreeIcon keeps one strip for all its calls and masks the magenta out of the cell
 * asked for.
 */
#include "console/panes/dialogs/FolderTreeImages.h"

#include "console/panes/dialogs/HostBrowseObjects.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>

namespace
{
// The key colour for transparency. A drawing that used exactly this colour would get holes.
const QColor TRANSPARENT_COLOUR(255, 0, 255);

// A monitor on its foot; lit when expanded.
void DrawHost(QPainter& p, bool expanded)
{
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(192, 192, 192));
    // With a one pixel pen the outline adds a pixel to each size: 13 by 10 at (1, 1) reaches
    // column 14 and row 11.
    p.drawRect(1, 1, 13, 10);
    p.setBrush(expanded ? QColor(0, 160, 255) : QColor(0, 0, 128));
    p.drawRect(3, 3, 9, 6);
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(4, 12, 7, 2);
}

// A disk box with its light; green when expanded.
void DrawDrive(QPainter& p, bool expanded)
{
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(0, 5, 15, 6);
    p.fillRect(2, 8, 8, 1, QColor(96, 96, 96));
    p.fillRect(12, 7, 2, 2, expanded ? QColor(0, 220, 0) : QColor(0, 96, 0));
}

// A yellow folder; open when expanded.
void DrawFolder(QPainter& p, bool expanded)
{
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(255, 220, 80));
    p.drawRect(1, 3, 5, 2);
    p.drawRect(1, 4, 13, 9);
    if (expanded)
    {
        p.setBrush(QColor(255, 240, 160));
        const QPoint flap[] = {{3, 7}, {15, 7}, {13, 13}, {1, 13}};
        p.drawPolygon(flap, 4);
    }
}

// An hourglass.
void DrawWorking(QPainter& p)
{
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    const QPoint glass[] = {{3, 1}, {12, 1}, {8, 7}, {12, 14}, {3, 14}, {7, 7}};
    p.drawPolygon(glass, 6);
    p.fillRect(5, 11, 6, 3, QColor(200, 160, 0));
}
} // namespace

QImage FolderTreeBitmap()
{
    QImage bitmap(FOLDER_TREE_CELL * FOLDER_TREE_IMAGES, FOLDER_TREE_CELL, QImage::Format_RGB32);
    bitmap.fill(TRANSPARENT_COLOUR);
    QPainter p(&bitmap);
    // Smoothed edges would blend with the magenta into colours the mask does not match, leaving a
    // pink fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int cell = 0; cell < FOLDER_TREE_IMAGES; ++cell)
    {
        p.save();
        // The draw functions work in cell coordinates from 0 to 15; cell 3 is moved to x = 48. The
        // restore below keeps the shifts from adding up.
        p.translate(cell * FOLDER_TREE_CELL, 0);
        switch (cell)
        {
        case IMAGE_HOST:
        case IMAGE_HOST_EXPANDED:
            DrawHost(p, cell == IMAGE_HOST_EXPANDED);
            break;
        case IMAGE_DRIVE:
        case IMAGE_DRIVE_EXPANDED:
            DrawDrive(p, cell == IMAGE_DRIVE_EXPANDED);
            break;
        case IMAGE_FOLDER:
        case IMAGE_FOLDER_EXPANDED:
            DrawFolder(p, cell == IMAGE_FOLDER_EXPANDED);
            break;
        // Only IMAGE_WORKING is left for this branch.
        default:
            DrawWorking(p);
            break;
        }
        p.restore();
    }
    return bitmap;
}

QIcon FolderTreeIcon(int image)
{
    // Painted at the first call and kept until the program ends.
    static const QImage bitmap = FolderTreeBitmap();
    if (image < 0 || image >= FOLDER_TREE_IMAGES)
        return QIcon();
    // Image 4 takes the columns 64 to 79.
    QPixmap cell = QPixmap::fromImage(
        bitmap.copy(image * FOLDER_TREE_CELL, 0, FOLDER_TREE_CELL, FOLDER_TREE_CELL));
    cell.setMask(cell.createMaskFromColor(TRANSPARENT_COLOUR, Qt::MaskInColor));
    return QIcon(cell);
}
