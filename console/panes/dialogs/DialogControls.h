// Controls of the dialogs' templates that the layer's plain kinds do not make: edits with
// their options, check boxes, drop-down lists and any other Qt control under a class name.
#pragma once

#include "platform/ui/Dialog.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

CControlTemplate CustomControl(int id, const char* className, int x, int y, int width, int height,
                               std::function<QWidget*(QWidget*)> create);
CControlTemplate LabelControl(int id, const char* text, int x, int y, int width);
// A one-line edit; a password edit shows bullets, a read-only one takes no typing.
CControlTemplate EditControl(int id, int x, int y, int width, bool password = false,
                             bool readOnly = false);
CControlTemplate CheckBoxControl(int id, const char* text, int x, int y, int width);
// A radio button ("Button"); the buttons of one parent are exclusive.
CControlTemplate RadioControl(int id, const char* text, int x, int y, int width, int height = 24);
// A group box ("Button") with its title; controls after it in the template lie on it.
CControlTemplate GroupControl(int id, const char* title, int x, int y, int width, int height);
// A list in report view ("SysListView32"): rows without branches under a header that sorts
// nothing, its columns as wide as the dialog sets them.
CControlTemplate ReportListControl(int id, int x, int y, int width, int height,
                                   bool multipleSelection = false);
// A drop-down list with its entries, nothing chosen for an empty list.
CControlTemplate DropDownControl(int id, std::vector<std::string> entries, int x, int y, int width);
