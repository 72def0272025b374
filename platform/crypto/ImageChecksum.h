// The image checksum of a program file, as the image-help library computes it.
#pragma once

#include "platform/base/Types.h"

#include <cstddef>

// Results of MapFileAndCheckSum.
constexpr DWORD CHECKSUM_SUCCESS = 0;
constexpr DWORD CHECKSUM_OPEN_FAILURE = 1;
constexpr DWORD CHECKSUM_MAP_FAILURE = 2;
constexpr DWORD CHECKSUM_MAPVIEW_FAILURE = 3;
constexpr DWORD CHECKSUM_UNICODE_FAILURE = 4;

// MapFileAndCheckSumA: maps the file (a Windows path) and computes its checksum. For a PE
// image the header's stored checksum goes to *headerSum and is left out of the sum; for
// any other file *headerSum is 0. The checksum is the 16-bit end-around-carry sum of the
// file's little-endian words (an odd last byte padded with zero) plus the file length.
// An empty file cannot be mapped (CHECKSUM_MAP_FAILURE). Failures set the last error.
DWORD MapFileAndCheckSum(const char* fileName, DWORD* headerSum, DWORD* checkSum);

// CheckSumMappedFile over bytes in memory; FALSE only for a null base. *isImage tells
// whether the bytes were read as a PE image.
BOOL CheckSumMappedFile(const void* base, size_t length, DWORD* headerSum, DWORD* checkSum,
                        bool* isImage = nullptr);

// The file offset of the optional header's CheckSum field when the bytes are a PE image
// (DOS header, PE signature, PE32 or PE32+ optional header inside the bytes); 0 otherwise.
size_t FindPeChecksumOffset(const void* base, size_t length);
