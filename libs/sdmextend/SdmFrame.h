// The library's frame: the one modal owner window of every message it shows, its message
// boxes, the progress cancel test and the running-as-service flag.
#pragma once

#include "platform/base/Types.h"
#include "platform/ui/MessageBox.h"

// The modal owner that means "show nothing": messages are only logged ("SUPMSG: ").
constexpr HWND SDM_NO_UI_WND = static_cast<HWND>(-1);

// The application name the library shows and writes.
constexpr const char* SDM_APPLICATION_NAME = "Solvendarine Manager";

// Strings the library loads from the program that loads it.
constexpr UINT IDS_SDM_CONFIG_KEY_MISSING = 25249; // %s: the configuration
constexpr UINT IDS_SDM_PROFILE_NAME_TOO_LONG = 25250;
constexpr UINT IDS_SDM_UNEXPECTED_ERROR = 5509; // %s %d %s: file, line, text

// The named event of the host's progress window that asks for a cancel.
constexpr const char* SDM_CANCEL_PROGRESS_EVENT = "MV_SDM_CANCEL_PROGRESS";

// Sets the modal owner of every message of the library; the previous one.
HWND SdmSetModalWnd(HWND window);
HWND SdmGetModalWnd();

// The library's message box: shown with the owner when it is a window or 0 (caption
// "Solvendarine Manager" when none is given), its result; otherwise nothing is shown and
// the result is 0. With a source file the text is logged after "MSGBOX: " (shown) or
// "SUPMSG: " (not shown): ERROR for the stop icon, WARNING for the exclamation icon, else
// USER.
int SdmMessageBox(HWND window, const char* text, const char* caption, UINT type,
                  const char* sourceFile, int line);
// The same with a string of the host's table.
int SdmMessageBox(HWND window, UINT stringId, const char* caption, UINT type,
                  const char* sourceFile, int line);
// With the modal owner and no caption.
int SdmMessageBox(const char* text, UINT type, const char* sourceFile, int line);
int SdmMessageBox(UINT stringId, UINT type, const char* sourceFile, int line);

// 1 when the event "MV_SDM_CANCEL_PROGRESS" exists and is signalled (logged), else 0.
BOOL SdmCheckAbort();

BOOL IsRunningAsService();
void SetRunningAsService();

// printf into a text (the library's formatting of host strings and log texts).
std::string SdmFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
