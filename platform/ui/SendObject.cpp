/*
 * Calls the receiver's handler directly, passing the object as a raw address in lParam and as the
 * owning pointer in msg.object.
 */
#include "platform/ui/SendObject.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/UiInternal.h"

LRESULT SendMessageObject(HWND hwnd, UINT message, WPARAM wParam, std::shared_ptr<void> object)
{
    if (!QvUi::IsGuiThread() || !QvUi::IsLocalWindow(hwnd))
        return 0;
    CWindowMessage msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    // Must be read before the move below empties object.
    msg.lParam = static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(object.get()));
    msg.object = std::move(object);
    return QvUi::DispatchMessage(msg);
}
