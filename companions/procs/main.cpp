/*
 * Hands the command line to RunQVProcs, whose result becomes the exit code.
 */
#include "companions/procs/QVProcsApp.h"

int main(int argc, char** argv)
{
    return RunQVProcs(argc, argv);
}
