// The tests' look at the service's day file in a log folder.
#pragma once

#include "FileText.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

// The text of the one file of the folder, which must be a service day file (whatever the
// day of the real clock); empty with a failure otherwise.
inline std::string ReadOnlyServiceDayFile(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files{fs::directory_iterator(folder, ec), fs::directory_iterator()};
    if (files.size() != 1u)
    {
        ADD_FAILURE() << files.size() << " files in " << folder;
        return {};
    }
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("QuillorvaneSrv[0-9]{4}-[0-9]{2}-[0-9]{2}\\.log")))
        << files[0];
    return ReadFileText(files[0].string());
}
