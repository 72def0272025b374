// Registry and security primitives library: what happens when it is loaded and unloaded.
#include "libs/brennuk/Internal.h"

#include "platform/base/Errors.h"

#include <cstdio>
#include <sys/utsname.h>

namespace
{
// The version query of the load: the layer is an NT-family system whose version is the
// kernel's release.
bool QueryNtVersion(unsigned& major, unsigned& minor)
{
    utsname u{};
    return uname(&u) == 0 && std::sscanf(u.release, "%u.%u", &major, &minor) == 2;
}

// An ELF library cannot refuse its load: when the version query fails, the loading
// thread's error text says why. The log writer is made at its first line (the layer's own
// objects of this library are not yet built while load-time functions run).
__attribute__((constructor)) void BrennukAttach()
{
    BK32ClearErrorBuffer();
    unsigned major = 0, minor = 0;
    if (!QueryNtVersion(major, minor))
    {
        SetLastError(ERROR_GEN_FAILURE);
        AppendSystemError("GetVersionEx");
    }
}

__attribute__((destructor)) void BrennukDetach()
{
    DestroyBrennukLog();
}
} // namespace
