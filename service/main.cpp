/*
 * Hands the command line to the service program and returns its result.
 */
#include "service/module/ServiceEntry.h"

int main(int argc, char** argv)
{
    return ServiceProgramMain(argc, argv);
}
