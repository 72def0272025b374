// The HTML Help viewer in place: a help file is, here, the folder of its HTML pages,
// installed under the help file's name. Its default topic is "index.html"; the topic of a
// context id is "context/<id>.html" (the id in decimal). A topic is shown by giving its page
// to the desktop opener.
#pragma once

#include "platform/base/Types.h"

#include <string>

// HtmlHelp HH_HELP_CONTEXT: shows the context's topic of the help file (a full Windows or
// Linux path). FALSE (no window) when the help file has no such topic or it cannot be shown.
BOOL HtmlHelpContext(const std::string& helpFile, DWORD contextId);
// HtmlHelp HH_DISPLAY_TOPIC without a topic: the help file's default topic.
BOOL HtmlHelpDisplayTopic(const std::string& helpFile);
