// Fetching one document over http or https for the library (the proxy script).
#pragma once

#include "platform/base/Types.h"

#include <string>

struct SHttpResult
{
    long status = 0; // the HTTP status, 0 when none came
    bool ok = false; // a 2xx answer whose body was read whole
    std::string body;
};

// GET of the URL: no proxy, no credentials, http and https only, no redirects, the host
// resolved through the layer's resolver, at most maxBytes of body and timeoutMs in all.
SHttpResult HttpGet(const std::string& url, size_t maxBytes, DWORD timeoutMs);
