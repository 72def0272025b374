// The version resource of a program file: GetFileVersionInfo and VerQueryValue over the
// RT_VERSION resource of a PE image. ELF programs and other files carry none.
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO
{
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// One language and code page of "\VarFileInfo\Translation".
struct CVersionTranslation
{
    WORD language = 0;
    WORD codePage = 0;
};

class CFileVersionInfo
{
  public:
    // The version block of a resource (VS_VERSIONINFO); nullopt when it is malformed.
    static std::optional<CFileVersionInfo> FromResource(std::span<const BYTE> resource);

    // VerQueryValue of "\": the fixed part, when present with its signature.
    std::optional<VS_FIXEDFILEINFO> Fixed() const;
    // VerQueryValue of "\VarFileInfo\Translation": every pair, in order.
    std::vector<CVersionTranslation> Translations() const;
    // VerQueryValue of a text, e.g. "\StringFileInfo\040904b0\ProductName" (names compare
    // without regard to case): the text in UTF-8 without its NUL; nullopt when missing.
    std::optional<std::string> Text(std::string_view subBlock) const;

  private:
    struct CBlock
    {
        std::u16string key;
        bool text = false;
        std::vector<BYTE> value;
        std::vector<CBlock> children;
    };
    const CBlock* Find(std::string_view subBlock) const;
    static bool ParseBlock(std::span<const BYTE> bytes, size_t offset, CBlock& block,
                           size_t& length, int depth);

    CBlock m_root;
};

// GetFileVersionInfo of a Windows path. nullopt with the last error: the file's open error,
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file that is no PE image or has no version resource,
// ERROR_RESOURCE_DATA_NOT_FOUND for a version resource that cannot be read.
std::optional<CFileVersionInfo> GetFileVersionInfo(std::string_view windowsPath);
