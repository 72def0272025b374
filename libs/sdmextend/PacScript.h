// Proxy auto-configuration scripts evaluated by the PAC library (its engine is one per
// process, so evaluations take turns).
#pragma once

#include <string>

// FindProxyForURL(url, host) of the script: true with its answer ("PROXY a:1; DIRECT"),
// false when the script does not parse or does not answer.
bool EvaluatePacScript(const std::string& script, const std::string& url, const std::string& host,
                       std::string& answer);
