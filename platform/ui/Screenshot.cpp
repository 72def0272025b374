/*
 * Grabs the window's widget on the GUI thread, writes the picture as PNG and carries the outcome
 * back through the result of RunOnGuiThread.
 */
#include "platform/ui/Screenshot.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"

#include <QPixmap>
#include <QWidget>

#include <filesystem>

BOOL SaveWindowScreenshot(HWND hwnd, const std::string& pngPath)
{
    LRESULT saved = FALSE;
    QvUi::RunOnGuiThread(
        [&]() -> LRESULT
        {
            QWidget* widget = GetWindowWidget(hwnd);
            if (!widget)
            {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            std::error_code ec;
            const auto folder = std::filesystem::path(pngPath).parent_path();
            // A bare file name has an empty parent and needs no folder. The answer comes from save
            // alone, whatever ec holds.
            if (!folder.empty())
                std::filesystem::create_directories(folder, ec);
            return widget->grab().save(QString::fromStdString(pngPath), "PNG");
        },
        &saved);
    return static_cast<BOOL>(saved);
}
