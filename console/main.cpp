#include "console/shell/ConsoleStartup.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    CConsoleStartup console;
    return console.Run(std::vector<std::string>(argv + 1, argv + argc));
}
