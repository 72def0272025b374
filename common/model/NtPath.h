// Turns the kernel's native paths into drive-letter or UNC paths.
#pragma once

#include <string>

// "\SystemRoot\..." becomes the Windows folder, "\??\" is dropped, "\Device\<volume>\..."
// becomes the drive mapped to that device (the first listed drive wins) and
// "\Device\LanmanRedirector\..." a mapped network drive or a UNC path. A path that cannot
// be mapped stays as it is.
void NormalizeNtPath(std::string& path);
