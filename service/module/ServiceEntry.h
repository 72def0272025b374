// The program entry of QuillorvaneSrv: its switches and what they run.
#pragma once

#include <string>
#include <string_view>

enum class EServiceAction
{
    Run,         // run as the service or as a plain process (the flags below)
    UnregServer, // remove the service
    RegServer,   // remove an installed service, "status" 0
    Service,     // install the service and its two drivers
};

struct CServiceCommandLine
{
    EServiceAction action = EServiceAction::Run;
    bool service = false;      // "AsService" or "AsServiceConsole"
    bool console = false;      // "AsServiceConsole"
    bool invokeClient = false; // "InvokeClient": the console is started, then the run goes on
};

// The switches of a command line (the program's name left out). At each "-" or "/" the
// whole remaining text is compared, without regard to case, with each switch; the next
// look starts after that point. So a switch counts only as the last thing on the line. An
// installing switch ends the parsing.
CServiceCommandLine ParseServiceCommandLine(std::string_view commandLine);

// The command line of the program's arguments (argv[1] on), as Windows gives it.
std::string ServiceCommandLineOf(int argc, char** argv);

// The whole program: the exit code (0 or -1 for the installing switches, the service
// status's exit code for a run).
int ServiceProgramMain(int argc, char** argv);
