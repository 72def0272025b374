// The texts of the file-activity pane: the cells of an event's row and the header line that
// says what is watched.
#pragma once

#include "common/model/FileEvent.h"

#include <string>
#include <vector>

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the time as it is (no zone); empty when the time
// cannot be broken down.
std::string FileEventTimeText(const FILETIME& time);
// "Read" and "Write" for the read and write requests, any other request as it is.
std::string FileEventRequestText(const std::string& request);
// Nr, Time, Request, File, Process ID, Process Name, Process Path.
std::vector<std::string> FileEventCells(const CFileEvent& event);
// The header of a filter (1 all processes, 2 a program file, 3 a process).
std::string FileActivityHeader(LONG mode, DWORD pid, const std::string& path);

// The header while nothing is watched.
constexpr const char* FILE_ACTIVITY_NONE = "(No process selected.)";
