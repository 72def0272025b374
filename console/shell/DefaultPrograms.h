// The user's default web browser and mail client, as the console's links and its update
// check start them: from the classes registry and "SOFTWARE\Clients\Mail" where they name
// one, else the desktop's own openers. Commands become argument vectors before the URL or
// the address goes in, so neither can add arguments of its own.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

// The command line of the default web browser without its document argument: the command
// of the class that ".htm" names, cut where its "%1" (with an opening quote before it)
// begins; without such an association the desktop opener. FALSE (look-up failures logged)
// when there is neither.
BOOL GetDefaultBrowserCommand(std::string& command);

// The default mail client's command for an address, as an argument vector with the address
// in place of every "%1" (environment strings expanded first): from the mail client that
// "SOFTWARE\Clients\Mail" names, else the desktop's mail composer with the address as its
// argument. FALSE (look-up failures logged) when there is neither.
BOOL GetDefaultMailCommand(const std::string& address, std::vector<std::string>& command);

// Starts the default browser on the URL: the browser command's arguments and the URL as
// one more. Without a browser command the URL alone is what would be started, which fails.
// FALSE with the last error when nothing was started.
BOOL StartDefaultBrowser(const std::string& url);
