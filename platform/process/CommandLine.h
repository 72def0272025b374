// Windows command lines: building one from an argument vector and splitting one into its
// arguments, with the rules of CommandLineToArgvW, so that splitting a built line gives
// back the vector exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One argument (not the first) quoted so that the splitting rules give it back: kept as it
// is when it has no blank, tab, line break or quote and is not empty; otherwise in quotes,
// with every quote escaped and the backslashes before a quote (or before the closing
// quote) doubled.
std::string QuoteCommandLineArgument(std::string_view argument);
// The program token (the first argument), which the splitting reads without escapes: in
// quotes when it is empty or has a blank or tab. A quote cannot be kept in it and is left
// out.
std::string QuoteCommandLineProgram(std::string_view program);
// The command line of an argument vector: the program token, then each further argument
// quoted, separated by one blank.
std::string BuildCommandLine(const std::vector<std::string>& argv);
// CommandLineToArgvW: the arguments of a command line. The first runs to the next blank
// or tab, or from a leading quote to the next quote, without escapes. In the others,
// blanks and tabs outside quotes separate; 2n backslashes before a quote give n and the
// quote opens or closes quoting, 2n+1 give n and a literal quote; other backslashes are
// literal; inside quotes, two quotes give one literal quote and end the quoting. An empty
// line gives no arguments.
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);
