#include "platform/crypto/ImageChecksum.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/DriveMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
WORD ReadWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

DWORD ReadDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

WORD FoldWords(ULONGLONG sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<WORD>(sum);
}

// Folding after every word (the classic loop) and folding once at the end give the same
// 16-bit value, so the words are summed in 64 bits and folded afterwards. The unfolded
// sum is returned so that a caller can add several pieces.
ULONGLONG UnfoldedWordSum(const BYTE* data, size_t length)
{
    ULONGLONG sum = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        ULONGLONG chunk;
        std::memcpy(&chunk, data + i, 8);
        sum += (chunk & 0xFFFF) + ((chunk >> 16) & 0xFFFF) + ((chunk >> 32) & 0xFFFF) +
               (chunk >> 48);
    }
    for (; i + 2 <= length; i += 2)
        sum += ReadWord(data + i);
    if (i < length)
        sum += data[i]; // the odd last byte, padded with zero
    return sum;
}

WORD RemoveStoredChecksum(WORD sum, DWORD stored)
{
    // Take the stored checksum's two words out again, with borrow, in 16 bits.
    const WORD low = static_cast<WORD>(stored & 0xFFFF);
    const WORD high = static_cast<WORD>(stored >> 16);
    sum = static_cast<WORD>(sum - (sum < low));
    sum = static_cast<WORD>(sum - low);
    sum = static_cast<WORD>(sum - (sum < high));
    sum = static_cast<WORD>(sum - high);
    return sum;
}

class CFd
{
  public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

// The CheckSum field's offset from the 92 bytes at the NT headers' offset (signature,
// file header, optional header up to the checksum); 0 when they are not a PE header.
size_t ChecksumOffsetFromHeaders(const BYTE* nt, size_t ntOffset)
{
    if (std::memcmp(nt, "PE\0\0", 4) != 0)
        return 0;
    const WORD magic = ReadWord(nt + 24);
    if (magic != 0x10B && magic != 0x20B)
        return 0;
    return ntOffset + 24 + 64; // same place in PE32 and PE32+
}

constexpr size_t NT_HEADER_BYTES = 4 + 20 + 68;

bool DosHeaderNtOffset(const BYTE* dos, size_t length, size_t* ntOffset)
{
    if (length < 0x40 || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    *ntOffset = ReadDword(dos + 0x3C);
    return *ntOffset <= length && length - *ntOffset >= NT_HEADER_BYTES;
}
} // namespace

size_t FindPeChecksumOffset(const void* base, size_t length)
{
    const BYTE* p = static_cast<const BYTE*>(base);
    size_t ntOffset = 0;
    if (!p || !DosHeaderNtOffset(p, length, &ntOffset))
        return 0;
    return ChecksumOffsetFromHeaders(p + ntOffset, ntOffset);
}

BOOL CheckSumMappedFile(const void* base, size_t length, DWORD* headerSum, DWORD* checkSum,
                        bool* isImage)
{
    if (!base && length)
        return FALSE;
    const BYTE* p = static_cast<const BYTE*>(base);
    WORD sum = FoldWords(UnfoldedWordSum(p, length));
    DWORD stored = 0;
    const size_t offset = FindPeChecksumOffset(base, length);
    if (offset)
    {
        stored = ReadDword(p + offset);
        sum = RemoveStoredChecksum(sum, stored);
    }
    if (headerSum)
        *headerSum = stored;
    if (checkSum)
        *checkSum = static_cast<DWORD>(sum) + static_cast<DWORD>(length);
    if (isImage)
        *isImage = offset != 0;
    return TRUE;
}

DWORD MapFileAndCheckSum(const char* fileName, DWORD* headerSum, DWORD* checkSum)
{
    if (!fileName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CHECKSUM_OPEN_FAILURE;
    }
    // The A form converts the name to wide first; a name that is not valid text fails.
    std::string_view name(fileName);
    for (size_t pos = 0; pos < name.size();)
    {
        const size_t at = pos;
        if (DecodeUtf8(name, pos) == 0xFFFD && name.compare(at, 3, "\xEF\xBF\xBD") != 0)
        {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return CHECKSUM_UNICODE_FAILURE;
        }
    }
    const auto linux = WindowsPathToLinux(name);
    if (!linux)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return CHECKSUM_OPEN_FAILURE;
    }
    CFd fd(::open(linux->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return CHECKSUM_OPEN_FAILURE;
    }
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return CHECKSUM_MAP_FAILURE;
    }
    if (S_ISDIR(st.st_mode))
    {
        // A folder cannot be opened as a file.
        SetLastError(ERROR_ACCESS_DENIED);
        return CHECKSUM_OPEN_FAILURE;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
    {
        // A mapping of an empty file (or of a device) cannot be made.
        SetLastError(ERROR_FILE_INVALID);
        return CHECKSUM_MAP_FAILURE;
    }
    if (static_cast<ULONGLONG>(st.st_size) > 0xFFFFFFFFull)
    {
        SetLastError(ERROR_FILE_INVALID);
        return CHECKSUM_MAP_FAILURE;
    }
    // Read rather than mapped: a file cut short by another process while we read it must
    // not bring the service down (a mapped view would fault).
    const size_t length = static_cast<size_t>(st.st_size);
    DWORD stored = 0;
    size_t checksumOffset = 0;
    BYTE dos[0x40];
    size_t ntOffset = 0;
    if (::pread(fd.Get(), dos, sizeof dos, 0) == static_cast<ssize_t>(sizeof dos) &&
        DosHeaderNtOffset(dos, length, &ntOffset))
    {
        BYTE nt[NT_HEADER_BYTES];
        if (::pread(fd.Get(), nt, sizeof nt, static_cast<off_t>(ntOffset)) ==
            static_cast<ssize_t>(sizeof nt))
        {
            checksumOffset = ChecksumOffsetFromHeaders(nt, ntOffset);
            if (checksumOffset)
                stored = ReadDword(nt + NT_HEADER_BYTES - 4);
        }
    }
    std::vector<BYTE> buffer(1u << 20); // even, so words never straddle two reads
    ULONGLONG sum = 0;
    size_t total = 0;
    for (;;)
    {
        const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            SetLastError(Win32ErrorFromErrno(errno));
            return CHECKSUM_MAPVIEW_FAILURE;
        }
        if (got == 0)
            break;
        size_t n = static_cast<size_t>(got);
        // A short read in the middle (rare) must keep word alignment: fill up to even.
        while (n % 2 && total + n < length)
        {
            const ssize_t more = ::read(fd.Get(), buffer.data() + n, 1);
            if (more <= 0)
                break;
            n += 1;
        }
        sum += UnfoldedWordSum(buffer.data(), n);
        total += n;
    }
    if (total != length)
        checksumOffset = checksumOffset < total ? checksumOffset : 0;
    WORD folded = FoldWords(sum);
    if (checksumOffset)
        folded = RemoveStoredChecksum(folded, stored);
    if (headerSum)
        *headerSum = checksumOffset ? stored : 0;
    if (checkSum)
        *checkSum = static_cast<DWORD>(folded) + static_cast<DWORD>(total);
    SetLastError(ERROR_SUCCESS);
    return CHECKSUM_SUCCESS;
}
