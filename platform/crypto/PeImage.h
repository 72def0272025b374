// A small reader of PE images in memory: the headers, the sections, the data directories
// and the resource tree, each bound-checked against the bytes it was given.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>
#include <optional>
#include <span>

// Data directory entries and resource types used here.
constexpr unsigned IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr WORD RT_VERSION = 16;

class CPeImage
{
  public:
    // The bytes stay the caller's and must outlive the reader. nullopt when they are no
    // PE image (DOS header, "PE\0\0", a PE32 or PE32+ optional header, a section table,
    // all inside the bytes).
    static std::optional<CPeImage> Parse(std::span<const BYTE> bytes);

    bool Is64Bit() const { return m_is64; }
    WORD Machine() const { return m_machine; }

    // The bytes an address range of the image occupies in the file, when they lie in one
    // section's raw data (or in the headers); nullopt otherwise.
    std::optional<std::span<const BYTE>> AtRva(DWORD rva, DWORD size) const;
    // A data directory entry (address and size); nullopt when the image has fewer entries
    // or the entry is empty.
    std::optional<std::pair<DWORD, DWORD>> DataDirectory(unsigned index) const;
    // The data of the first resource of a numeric type: its first name or id, then its
    // first language, as the resource loader picks them when no language is asked for.
    std::optional<std::span<const BYTE>> FirstResource(WORD type) const;

  private:
    CPeImage() = default;

    std::span<const BYTE> m_bytes;
    size_t m_optional = 0; // offset of the optional header
    size_t m_sections = 0; // offset of the section table
    WORD m_sectionCount = 0;
    DWORD m_headersSize = 0;
    DWORD m_directoryCount = 0;
    size_t m_directories = 0; // offset of the data directories
    WORD m_machine = 0;
    bool m_is64 = false;
};
