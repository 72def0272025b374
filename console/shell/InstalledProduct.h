// The installed product as its installation describes it: the build writes the version
// file "Quillorvane.version" beside the programs, in the installation folder, with lines
// "name = value" ('#' starts a comment) for ProductName, VersionString, VersionMajor and
// VersionMinor.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>

constexpr const char* PRODUCT_VERSION_FILE = "Quillorvane.version";

struct CInstalledProduct
{
    std::optional<std::string> productName;
    std::optional<std::string> versionString;
    std::optional<std::string> versionMajor;
    std::optional<std::string> versionMinor;
};

// Reads the version file of the installation folder (GetApplicationPath); FALSE when it
// is missing or cannot be read.
BOOL ReadInstalledProduct(CInstalledProduct& product);
