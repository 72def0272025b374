/*
 * Hands the arguments to RunFrontwin, whose result becomes the exit code.
 */
#include "companions/frontwin/Frontwin.h"

int main(int argc, char** argv)
{
    return RunFrontwin(argc, argv);
}
