// qvprocdet: pushes notices to the scripted process-creation device of a machine root
// (QV_MACHINE), or holds that device open.
//
//   qvprocdet push [--kind created|image|ended|N] [--seq N] TEXT...   one notice per TEXT
//   qvprocdet push [--kind ...] -                                     one notice per line of stdin
//   qvprocdet hold                                                    opens the device, prints
//                                                                     "open" (or the error
//                                                                     code) and keeps it open
//                                                                     until stdin ends
#include "platform/base/Errors.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"
#include "platform/devices/ScriptedProcDetBackend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
// Returns 2, so a caller can tell a wrong command line from a failed push or open, which end with
// 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: qvprocdet push [--kind created|image|ended|N] [--seq N] TEXT...|-\n"
                 "       qvprocdet hold\n");
    return 2;
}

// Leaves kind at one of the named codes or at the decimal number given. The end pointer must reach
// the terminating NUL, so "12" is taken and "12x" is refused.
bool ParseKind(const char* s, DWORD& kind)
{
    if (!std::strcmp(s, "created"))
        kind = PROCDET_NOTICE_CREATED;
    else if (!std::strcmp(s, "image"))
        kind = PROCDET_NOTICE_IMAGE_LOADED;
    else if (!std::strcmp(s, "ended"))
        kind = PROCDET_NOTICE_ENDED;
    else
    {
        char* end = nullptr;
        kind = static_cast<DWORD>(std::strtoul(s, &end, 10));
        return end && *end == '\0';
    }
    return true;
}

int Push(int argc, char** argv)
{
    DWORD kind = PROCDET_NOTICE_UNSPECIFIED;
    DWORD sequence = 0;
    int i = 2;
    // Options come in pairs, hence the step of two. A lone "-" has no second dash and ends the
    // loop, so it stays available as the mark for stdin. Options after the first TEXT are not
    // looked for; they would be pushed as text.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2)
    {
        if (i + 1 >= argc)
            return Usage();
        if (!std::strcmp(argv[i], "--kind"))
        {
            if (!ParseKind(argv[i + 1], kind))
                return Usage();
        }
        else if (!std::strcmp(argv[i], "--seq"))
            sequence = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        else
            return Usage();
    }
    if (i >= argc)
        return Usage();
    CProcDetPusher pusher;
    // The pusher is shared by all calls, so the notices of one run go out one after the other
    // through the same object, each answered before the next is sent.
    auto pushOne = [&](const std::string& text) -> bool
    {
        const DWORD rc = pusher.Push(text, kind, sequence);
        // Zero means unnumbered and stays zero for the whole run. With --seq 7 and three texts the
        // notices carry 7, 8 and 9.
        if (sequence != 0)
            ++sequence;
        if (rc != ERROR_SUCCESS)
        {
            std::fprintf(stderr, "qvprocdet: push failed: %lu %s\n", static_cast<unsigned long>(rc),
                         GetErrorText(rc).c_str());
            return false;
        }
        return true;
    };
    // "-" means stdin only as the last argument; followed by more arguments it is pushed as an
    // ordinary text. The first failed push ends the run, and the remaining lines are not read.
    if (!std::strcmp(argv[i], "-") && i + 1 == argc)
    {
        std::string line;
        while (std::getline(std::cin, line))
            if (!pushOne(line))
                return 1;
        return 0;
    }
    for (; i < argc; ++i)
        if (!pushOne(argv[i]))
            return 1;
    return 0;
}

int Hold()
{
    // The handle lives until this function returns, which is what keeps the device open while
    // stdin is being read.
    CDeviceHandle device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
    if (!device.IsOpen())
    {
        std::printf("%lu\n", static_cast<unsigned long>(GetLastError()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("open\n");
    // Flushed at once because stdout to a pipe is buffered: a script waiting for "open" would
    // otherwise see nothing until the tool ends.
    std::fflush(stdout);
    std::string line;
    // The lines themselves are ignored; only the end of input matters.
    while (std::getline(std::cin, line))
    {
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "push"))
        return Push(argc, argv);
    if (argc == 2 && !std::strcmp(argv[1], "hold"))
        return Hold();
    return Usage();
}
