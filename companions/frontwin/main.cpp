#include "common/registry/ProgramStart.h"
#include "companions/frontwin/Frontwin.h"

int main(int argc, char** argv)
{
    const int check = RunProgramStart(EProgram::WindowRaiser);
    if (check != 0)
        return check;
    return RunFrontwin(argc, argv);
}
