// The process panes reach the registration road's process actions through here.
#pragma once

#include "console/registration/SuspendResumeProcesses.h"
