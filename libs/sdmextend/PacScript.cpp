#include "libs/sdmextend/PacScript.h"

#include <pacparser.h>

#include <cstdlib>
#include <mutex>

namespace
{
std::mutex g_engineLock;

// The library's messages about bad scripts stay out of the program's output.
int QuietErrors(const char*, va_list)
{
    return 0;
}
} // namespace

bool EvaluatePacScript(const std::string& script, const std::string& url, const std::string& host,
                       std::string& answer)
{
    std::lock_guard lock(g_engineLock);
    answer.clear();
    pacparser_set_error_printer(QuietErrors);
    if (!pacparser_init())
        return false;
    bool ok = false;
    if (pacparser_parse_pac_string(script.c_str()))
    {
        if (char* result = pacparser_find_proxy(url.c_str(), host.c_str()))
        {
            answer = result; // the engine's own text, freed by its clean-up
            ok = true;
        }
    }
    pacparser_cleanup();
    return ok;
}
