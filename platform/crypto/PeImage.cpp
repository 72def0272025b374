/*
 * Parse validates the headers once and records offsets into the caller's bytes, and the const
 * lookups then work from those offsets without copying data. Their unguarded header reads rely on
 * the checks Parse has made. FirstResource chains the others: DataDirectory gives the tree's
 * address, AtRva turns it into file bytes, and the leaf it reaches goes through AtRva again.
 */
#include "platform/crypto/PeImage.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr WORD PE32_MAGIC = 0x10B;
constexpr WORD PE32_PLUS_MAGIC = 0x20B;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t RESOURCE_DIRECTORY_SIZE = 16;
constexpr size_t RESOURCE_ENTRY_SIZE = 8;
constexpr DWORD RESOURCE_SUBDIRECTORY = 0x80000000u;
// Deeper trees than type, name and language are not resource trees.
constexpr int RESOURCE_LEVELS = 3;

// Subtracts instead of adding offset and size, so a huge offset taken from the file cannot wrap
// around and pass.
bool Fits(std::span<const BYTE> b, size_t offset, size_t size)
{
    return offset <= b.size() && size <= b.size() - offset;
}

// Does no bounds check, like Dword below: callers must have established with Fits that the bytes
// exist.
WORD Word(std::span<const BYTE> b, size_t at)
{
    return static_cast<WORD>(b[at] | (b[at + 1] << 8));
}

DWORD Dword(std::span<const BYTE> b, size_t at)
{
    return static_cast<DWORD>(b[at]) | (static_cast<DWORD>(b[at + 1]) << 8) |
           (static_cast<DWORD>(b[at + 2]) << 16) | (static_cast<DWORD>(b[at + 3]) << 24);
}
} // namespace

std::optional<CPeImage> CPeImage::Parse(std::span<const BYTE> bytes)
{
    if (!Fits(bytes, 0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z')
        return std::nullopt;
    const size_t nt = Dword(bytes, 0x3C);
    // Covers the signature, the 20-byte COFF header and the optional header's magic, which are all
    // read before the next check.
    if (!Fits(bytes, nt, 4 + 20 + 2) || std::memcmp(&bytes[nt], "PE\0\0", 4) != 0)
        return std::nullopt;
    CPeImage pe;
    pe.m_bytes = bytes;
    const size_t coff = nt + 4;
    pe.m_machine = Word(bytes, coff);
    pe.m_sectionCount = Word(bytes, coff + 2);
    const WORD optionalSize = Word(bytes, coff + 16);
    pe.m_optional = coff + 20;
    const WORD magic = Word(bytes, pe.m_optional);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC)
        return std::nullopt;
    pe.m_is64 = magic == PE32_PLUS_MAGIC;
    const size_t countAt = pe.m_optional + (pe.m_is64 ? 108 : 92);
    // The declared size must reach past the directory count, at least 96 bytes for PE32 or 112 for
    // PE32+. This also covers the read at offset 60.
    if (optionalSize < countAt + 4 - pe.m_optional || !Fits(bytes, pe.m_optional, optionalSize))
        return std::nullopt;
    pe.m_headersSize = Dword(bytes, pe.m_optional + 60);
    pe.m_directories = countAt + 4;
    const size_t room = (pe.m_optional + optionalSize - pe.m_directories) / 8;
    // The stored count is capped by what the optional header can hold: with size 224 in PE32, (224
    // - 96) / 8 = 16 entries at most.
    pe.m_directoryCount = std::min<DWORD>(Dword(bytes, countAt), static_cast<DWORD>(room));
    pe.m_sections = pe.m_optional + optionalSize;
    if (!Fits(bytes, pe.m_sections, size_t{pe.m_sectionCount} * SECTION_HEADER_SIZE))
        return std::nullopt;
    return pe;
}

std::optional<std::span<const BYTE>> CPeImage::AtRva(DWORD rva, DWORD size) const
{
    // Header addresses equal file offsets. The sum is widened to 64 bits so that an rva near 4 GB
    // cannot wrap to a small value.
    if (rva + static_cast<ULONGLONG>(size) <= m_headersSize && Fits(m_bytes, rva, size))
        return m_bytes.subspan(rva, size);
    for (WORD i = 0; i < m_sectionCount; ++i)
    {
        const size_t s = m_sections + i * SECTION_HEADER_SIZE;
        const DWORD virtualSize = Dword(m_bytes, s + 8);
        const DWORD address = Dword(m_bytes, s + 12);
        const DWORD rawSize = Dword(m_bytes, s + 16);
        const DWORD rawOffset = Dword(m_bytes, s + 20);
        const DWORD extent = std::max(virtualSize, rawSize);
        if (rva < address || rva - address >= extent)
            continue;
        const ULONGLONG inside = rva - address;
        // The first section containing rva decides. With virtual size 0x3000 and raw size 0x1000,
        // offset 0x1800 is inside the section but has no file bytes, so the result is nullopt.
        if (inside + size > rawSize || !Fits(m_bytes, rawOffset + inside, size))
            return std::nullopt;
        return m_bytes.subspan(static_cast<size_t>(rawOffset + inside), size);
    }
    return std::nullopt;
}

std::optional<std::pair<DWORD, DWORD>> CPeImage::DataDirectory(unsigned index) const
{
    if (index >= m_directoryCount)
        return std::nullopt;
    const size_t at = m_directories + index * 8;
    const DWORD rva = Dword(m_bytes, at);
    const DWORD size = Dword(m_bytes, at + 4);
    if (rva == 0 || size == 0)
        return std::nullopt;
    return std::make_pair(rva, size);
}

std::optional<std::span<const BYTE>> CPeImage::FirstResource(WORD type) const
{
    const auto dir = DataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    if (!dir)
        return std::nullopt;
    const auto tree = AtRva(dir->first, dir->second);
    if (!tree)
        return std::nullopt;
    // Offsets within the tree count from the start of this span, not from the image or the file.
    const std::span<const BYTE> t = *tree;
    size_t directory = 0;
    for (int level = 0; level < RESOURCE_LEVELS; ++level)
    {
        if (!Fits(t, directory, RESOURCE_DIRECTORY_SIZE))
            return std::nullopt;
        const WORD named = Word(t, directory + 12);
        const WORD ids = Word(t, directory + 14);
        const size_t entries = directory + RESOURCE_DIRECTORY_SIZE;
        if (!Fits(t, entries, (size_t{named} + ids) * RESOURCE_ENTRY_SIZE))
            return std::nullopt;
        std::optional<DWORD> chosen;
        // Level 0 looks for the type among the numbered entries (after the named ones);
        // the levels below take their first entry.
        for (size_t i = level == 0 ? named : 0; i < size_t{named} + ids; ++i)
        {
            const size_t e = entries + i * RESOURCE_ENTRY_SIZE;
            if (level == 0 && Dword(t, e) != type)
                continue;
            chosen = Dword(t, e + 4);
            break;
        }
        if (!chosen)
            return std::nullopt;
        const bool sub = (*chosen & RESOURCE_SUBDIRECTORY) != 0;
        // The high bit marks a subdirectory and the rest is the offset: 0x80000018 leads to the
        // directory at 0x18.
        const size_t next = *chosen & ~RESOURCE_SUBDIRECTORY;
        if (level < RESOURCE_LEVELS - 1)
        {
            if (!sub)
                return std::nullopt;
            directory = next;
            continue;
        }
        // The third level must end in a 16-byte data entry, not another directory. The fixed depth
        // also stops offsets that point back up the tree from looping.
        if (sub || !Fits(t, next, 16))
            return std::nullopt;
        // Unlike the tree's offsets, the data entry holds an image address, so it needs its own
        // section lookup.
        return AtRva(Dword(t, next), Dword(t, next + 4));
    }
    return std::nullopt;
}
