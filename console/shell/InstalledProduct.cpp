/*
 * Reads the product's name and version from a small text file in the installation folder. The
 * folder's Windows path is mapped to a Linux one, a limited part of the file is loaded, and its
 * lines are split into names and values. A name that does not occur leaves its field unset, which
 * callers can tell from an empty value.
 */
#include "console/shell/InstalledProduct.h"

#include "common/registry/ProductRegistry.h"
#include "platform/files/DriveMap.h"

#include <fstream>

namespace
{
// A version file is a few lines; anything longer is not one.
constexpr std::streamsize MAX_FILE = 16384;

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}
} // namespace

BOOL ReadInstalledProduct(CInstalledProduct& product)
{
    // Clears what an earlier read left, also when this one fails.
    product = CInstalledProduct{};
    std::string folder;
    GetApplicationPath(folder);
    const auto linuxFolder = WindowsPathToLinux(folder);
    if (!linuxFolder)
        return FALSE;
    std::ifstream file(*linuxFolder + "/" + PRODUCT_VERSION_FILE);
    if (!file)
        return FALSE;
    std::string text(static_cast<size_t>(MAX_FILE), '\0');
    file.read(text.data(), MAX_FILE);
    // Cuts the buffer to the bytes that were read; an empty file gives no lines and still TRUE.
    text.resize(static_cast<size_t>(file.gcount()));
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The first "=" splits the line, so "VersionString = a=b" gives the value "a=b".
        const size_t equals = line.find('=');
        if (Trim(line).rfind('#', 0) == 0 || equals == std::string::npos)
            continue;
        const std::string name = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        // Other names are ignored, and a repeated name keeps its last value.
        if (name == "ProductName")
            product.productName = value;
        else if (name == "VersionString")
            product.versionString = value;
        else if (name == "VersionMajor")
            product.versionMajor = value;
        else if (name == "VersionMinor")
            product.versionMinor = value;
    }
    return TRUE;
}
