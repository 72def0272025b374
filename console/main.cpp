#include "console/shell/ConsoleStartup.h"

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Builds with the leak checker: Qt's fonts leave fontconfig's caches to the end of the
// process; nothing else is suppressed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
// The program's standard error stays its own.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

int main(int argc, char** argv)
{
    CConsoleStartup console;
    return console.Run(std::vector<std::string>(argv + 1, argv + argc));
}
