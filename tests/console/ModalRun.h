// Running a console dialog modally in a test, as its caller would: the actions run inside
// the dialog's own loop once it is up; a dialog still open after the deadline is ended
// with -2, so a dialog that ignores the actions fails the test instead of hanging it.
#pragma once

#include "platform/ui/Dialog.h"

#include <QTimer>

#include <functional>

constexpr LRESULT MODAL_DEADLINE_RESULT = -2;

// run() starts the modal dialog and returns its result; window() gives its handle once it is
// up; act(hwnd) is what the person does.
inline LRESULT RunModal(const std::function<LRESULT()>& run, const std::function<HWND()>& window,
                        const std::function<void(HWND)>& act, int deadlineMs = 20000)
{
    QTimer::singleShot(0, [=] { act(window()); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout,
                     [=]
                     {
                         if (IsWindow(window()))
                             EndDialog(window(), MODAL_DEADLINE_RESULT);
                     });
    deadline.start(deadlineMs);
    return run();
}
