/*
 * Hands the command line to RunTray and returns its exit code.
 */
#include "companions/tray/TrayMain.h"

int main(int argc, char** argv)
{
    return RunTray(argc, argv);
}
