// Where the service keeps its files: the application folder and the files below it.
#pragma once

#include <string>

// The product value "ApplicationPath" (trailing backslashes removed), else the folder of
// the running program file. A Windows path.
std::string DefaultApplicationFolder();
// The Linux file of a Windows path under the application folder, e.g. "\Config\x.xml".
// Empty (logged, last error ERROR_PATH_NOT_FOUND) when the folder lies on no drive of the
// drive map: the Windows path itself would name a file below the current folder.
std::string ApplicationFile(const std::string& applicationFolder, const char* relative);
