/*
 * Classifies a program file from its first 64 KiB alone: the path is translated, the head is read
 * in one pread, and CPeImage is tried before the ELF identification bytes. The output is written
 * only on success.
 */
#include "platform/crypto/BinaryType.h"

#include "platform/base/Errors.h"
#include "platform/crypto/PeImage.h"
#include "platform/files/DriveMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// PE headers lie near the start; what does not fit here is no image a loader would take.
constexpr size_t HEADER_BYTES = 64 * 1024;
constexpr BYTE ELF_CLASS_32 = 1;
constexpr BYTE ELF_CLASS_64 = 2;
} // namespace

BOOL GetBinaryType(std::string_view windowsPath, DWORD* type)
{
    const auto linuxPath = WindowsPathToLinux(windowsPath);
    if (!linuxPath)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns it away.
    const int fd = ::open(linuxPath->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    struct stat st
    {
    };
    std::vector<BYTE> head(HEADER_BYTES);
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    // Covers an empty file, a failed read and anything that is not a regular file, since n stays
    // -1 for the last.
    if (n <= 0)
    {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    head.resize(static_cast<size_t>(n));
    // Zero is also SCS_32BIT_BINARY, so only the return value tells failure.
    DWORD kind = 0;
    if (const auto pe = CPeImage::Parse(head))
        kind = pe->Is64Bit() ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    else if (head.size() > 4 &&
             std::memcmp(head.data(),
                         "\x7f"
                         "ELF",
                         4) == 0 &&
             (head[4] == ELF_CLASS_32 || head[4] == ELF_CLASS_64))
        kind = head[4] == ELF_CLASS_64 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    else
    {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    // A null type is allowed for callers that only ask whether the file is an image.
    if (type)
        *type = kind;
    return TRUE;
}
