// The clipboard with the text format and registered private formats. As on the system's
// platform one thread at a time opens it; what is set between EmptyClipboard and
// CloseClipboard becomes the clipboard's content when it is closed.
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <vector>

constexpr UINT CF_TEXT = 1;

// RegisterClipboardFormat: the same id (0xC000 and up) for the same name, without
// regard to case; 0 for an empty name.
UINT RegisterClipboardFormat(const std::string& name);
// OpenClipboard: FALSE (ERROR_ACCESS_DENIED) while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// SetClipboardData: CF_TEXT takes a NUL-ended block (what follows the NUL is dropped).
BOOL SetClipboardData(UINT format, const std::vector<BYTE>& data);
// GetClipboardData: CF_TEXT comes back NUL-ended. FALSE when the format is absent.
BOOL GetClipboardData(UINT format, std::vector<BYTE>* data);
BOOL IsClipboardFormatAvailable(UINT format);
