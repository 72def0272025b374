// Bitmap 156: the images of the insert dialog's folder tree, seven 16 by 16 cells (host,
// drive, folder, the same three expanded, and the placeholder), magenta transparent.
#pragma once

#include <QIcon>
#include <QImage>

constexpr int FOLDER_TREE_CELL = 16;

QImage FolderTreeBitmap();
// The cell as an icon, its magenta pixels transparent.
QIcon FolderTreeIcon(int image);
