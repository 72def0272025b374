#include "common/registry/ProgramStart.h"

int main()
{
    return RunProgramStart(EProgram::Service);
}
