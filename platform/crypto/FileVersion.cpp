/*
 * Maps a PE file, takes its version resource and parses it into a tree of blocks that own copies
 * of their keys and values. The queries then work on that tree alone: Find walks a backslash path
 * from the root, and Text and Translations decode the value of the block it returns. Fixed reads
 * the root's own value. Because nothing in the tree points into the mapping, the result outlives
 * the file.
 */
#include "platform/crypto/FileVersion.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/crypto/PeImage.h"
#include "platform/files/DriveMap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t BLOCK_HEADER_SIZE = 6;
// The root has depth 0, and a string value sits at depth 3 (root, StringFileInfo, language table,
// string). The limit bounds the recursion on malformed data.
constexpr int MAX_BLOCK_DEPTH = 8;

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays.
size_t Align4(size_t v)
{
    return (v + 3) & ~size_t{3};
}

WORD Word(std::span<const BYTE> b, size_t at)
{
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}

// Decodes the range [from, to); an odd last byte is dropped.
std::u16string Utf16At(std::span<const BYTE> b, size_t from, size_t to)
{
    std::u16string s;
    for (size_t i = from; i + 1 < to; i += 2)
        s += static_cast<char16_t>(Word(b, i));
    return s;
}

// A read-only mapping of a whole file.
class CMappedFile
{
  public:
    ~CMappedFile()
    {
        if (m_base)
            munmap(m_base, m_size);
    }
    // FALSE with the last error.
    BOOL Map(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
        }
        struct stat st
        {
        };
        // An empty file is turned away here because mmap refuses a length of zero.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        {
            ::close(fd);
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        // Saved at once, since close may overwrite errno. The mapping itself stays valid after the
        // descriptor is closed.
        const int err = errno;
        ::close(fd);
        if (base == MAP_FAILED)
        {
            SetLastError(Win32ErrorFromErrno(err));
            return FALSE;
        }
        m_base = base;
        m_size = static_cast<size_t>(st.st_size);
        return TRUE;
    }
    std::span<const BYTE> Bytes() const { return {static_cast<const BYTE*>(m_base), m_size}; }

  private:
    void* m_base = nullptr;
    size_t m_size = 0;
};
} // namespace

// Parses the block at offset together with its children, and gives its full length so that the
// caller can step to the next sibling. Offsets count from the start of the resource, which is what
// the 4-byte alignment refers to.
bool CFileVersionInfo::ParseBlock(std::span<const BYTE> bytes, size_t offset, CBlock& block,
                                  size_t& length, int depth)
{
    if (depth > MAX_BLOCK_DEPTH || offset > bytes.size() ||
        bytes.size() - offset < BLOCK_HEADER_SIZE)
        return false;
    length = Word(bytes, offset);
    const WORD valueLength = Word(bytes, offset + 2);
    block.text = Word(bytes, offset + 4) == 1;
    // A length of at least the header size also guarantees that the loop over the children moves
    // forward.
    if (length < BLOCK_HEADER_SIZE || length > bytes.size() - offset)
        return false;
    const size_t end = offset + length;
    size_t pos = offset + BLOCK_HEADER_SIZE;
    size_t keyEnd = pos;
    while (keyEnd + 1 < end && Word(bytes, keyEnd) != 0)
        keyEnd += 2;
    if (keyEnd + 1 >= end)
        return false; // the key has no end inside the block
    block.key = Utf16At(bytes, pos, keyEnd);
    // In the root, the 15 characters of VS_VERSION_INFO run from 6 to 36, the terminator ends at
    // 38, and the value starts at 40.
    pos = Align4(keyEnd + 2);
    // Texts count their length in characters, binary values in bytes.
    size_t valueBytes = block.text ? size_t{valueLength} * 2 : valueLength;
    // Padding may reach past the end of a block without a value; clamping keeps the subtraction
    // below from wrapping.
    if (pos > end)
        pos = end;
    // A value length that claims too much is cut at the block's end and does not fail the parse.
    valueBytes = std::min(valueBytes, end - pos);
    block.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + valueBytes));
    pos = Align4(pos + valueBytes);
    while (pos + BLOCK_HEADER_SIZE <= end)
    {
        CBlock child;
        size_t childLength = 0;
        // The view ends with this block, so a child cannot reach into its parent's siblings. A bad
        // child ends the list, but the children before it are kept.
        if (!ParseBlock(bytes.first(end), pos, child, childLength, depth + 1))
            break;
        block.children.push_back(std::move(child));
        pos = Align4(pos + childLength);
    }
    return true;
}

std::optional<CFileVersionInfo> CFileVersionInfo::FromResource(std::span<const BYTE> resource)
{
    CFileVersionInfo info;
    size_t length = 0;
    if (!ParseBlock(resource, 0, info.m_root, length, 0) ||
        !EqualNoCase(Utf16ToUtf8(info.m_root.key), "VS_VERSION_INFO"))
        return std::nullopt;
    return info;
}

// Empty names are skipped, so leading or doubled backslashes do not matter, and "\" or an empty
// path gives the root. Among children with equal names the first wins. The pointer is into this
// object's tree and lasts no longer than it.
const CFileVersionInfo::CBlock* CFileVersionInfo::Find(std::string_view subBlock) const
{
    const CBlock* block = &m_root;
    size_t start = 0;
    while (start < subBlock.size())
    {
        size_t end = subBlock.find('\\', start);
        if (end == std::string_view::npos)
            end = subBlock.size();
        const std::string_view name = subBlock.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        const CBlock* next = nullptr;
        for (const CBlock& child : block->children)
            if (EqualNoCase(Utf16ToUtf8(child.key), name))
            {
                next = &child;
                break;
            }
        if (!next)
            return nullptr;
        block = next;
    }
    return block;
}

std::optional<VS_FIXEDFILEINFO> CFileVersionInfo::Fixed() const
{
    if (m_root.value.size() < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    VS_FIXEDFILEINFO fixed;
    // Copied out because the byte vector is not an object of this type. A root value longer than
    // 52 bytes is accepted and its rest ignored.
    std::memcpy(&fixed, m_root.value.data(), sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return std::nullopt;
    return fixed;
}

std::vector<CVersionTranslation> CFileVersionInfo::Translations() const
{
    std::vector<CVersionTranslation> out;
    const CBlock* b = Find("\\VarFileInfo\\Translation");
    if (!b)
        return out;
    // Each pair takes four bytes, language first: 09 04 B0 04 gives 0x0409 and 0x04B0. An
    // incomplete last pair is ignored.
    for (size_t i = 0; i + 3 < b->value.size(); i += 4)
        out.push_back({Word(b->value, i), Word(b->value, i + 2)});
    return out;
}

std::optional<std::string> CFileVersionInfo::Text(std::string_view subBlock) const
{
    const CBlock* b = Find(subBlock);
    // The root is excluded even if it is marked as text, because its value is the fixed part.
    if (!b || b == &m_root || !b->text)
        return std::nullopt;
    std::u16string text = Utf16At(b->value, 0, b->value.size());
    // Cuts at the first NUL, so the terminator and anything stored behind it are dropped.
    const auto nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    return Utf16ToUtf8(text);
}

std::optional<CFileVersionInfo> GetFileVersionInfo(std::string_view windowsPath)
{
    const auto linuxPath = WindowsPathToLinux(windowsPath);
    if (!linuxPath)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // Must stay mapped until FromResource has copied the blocks out of the resource bytes.
    CMappedFile file;
    if (!file.Map(*linuxPath))
        return std::nullopt;
    const auto pe = CPeImage::Parse(file.Bytes());
    const auto resource = pe ? pe->FirstResource(RT_VERSION) : std::nullopt;
    if (!resource)
    {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    auto info = CFileVersionInfo::FromResource(*resource);
    if (!info)
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return info;
}
