// What the blocked-process dialog shows and starts, as plain values: the reason line and the
// action link of a blocked-by text, the process information lines, and every program it
// starts, each a full path with its arguments.
#pragma once

#include "common/model/Process.h"
#include "service/resterm/ResTermIds.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The reason of a blocked process as the dialog tells it.
struct CBlockReason
{
    std::string line;       // the reason line (1011)
    std::string actionText; // the action link (1010); empty: no action
    EBlockReasonKind kind = BLOCK_KIND_RULE;
    bool showInsertKey = false; // "(Ctrl+I)" (1018), and Ctrl+I works
};
CBlockReason DescribeBlockReason(const std::string& blockedBy);

// The command line a person is shown: the program's path (quoted when it holds a blank)
// and the arguments the record keeps.
std::string ShownCommandLine(const CProcess& process);
// The labelled lines of a process ("Process ID:", "Name:", "Path:", and "Command line:" when
// asked), label and value; the label is drawn bold up to its tab.
std::vector<std::pair<std::string, std::string>> ProcessInformation(const CProcess& process,
                                                                    bool withCommandLine);

// A program to start and its arguments (the program itself not among them).
struct CLaunch
{
    std::string program; // a full Windows path
    std::vector<std::string> args;
};

// The window-raising helper for the dialog's window.
CLaunch FrontwinCommand(const std::string& applicationFolder, HWND dialog);
// QVLocAd with "/M" and the help number.
CLaunch HelpCommand(const std::string& applicationFolder);
// The console's request for the link "Insert ..." by reason: ":i:" (not registered), ":c:"
// (command line), ":u:" (modified, with "/F" when forced); nullopt for a rule's block.
std::optional<CLaunch> InsertIntoRuleCommand(const std::string& applicationFolder, DWORD pid,
                                             const std::string& blockedBy, DWORD position,
                                             HWND dialog, bool force);
// The console's quarantine request.
CLaunch QuarantineCommand(const std::string& applicationFolder, DWORD pid);
// The browser (the program for ".htm") with the task-list page of the image's file name.
CLaunch TaskListCommand(const std::string& browser, const std::string& address,
                        const std::string& imageName);
// The address with its query key "name" set to the percent-encoded image name.
std::string TaskListAddress(const std::string& address, const std::string& imageName);
// A screen position for the console: (top << 16) | left, each in 16 bits.
DWORD PackScreenPosition(LONG left, LONG top);
