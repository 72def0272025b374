// Network settings extension library: what happens when it is loaded and unloaded. The
// log writers of its areas are made at their first line (the layer's own objects are not
// yet built while load-time functions run) and destroyed at the unload.
#include "libs/sdmextend/SdmLog.h"

namespace
{
__attribute__((destructor)) void SdmExtendDetach()
{
    DestroySdmLogs(true);
}
} // namespace
