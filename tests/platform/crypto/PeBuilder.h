// A minimal PE32 image built in memory for the checksum and signer tests: DOS header,
// NT headers, one ".text" section of 512 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// storedChecksum goes into the optional header's CheckSum field.
inline std::vector<uint8_t> MakeMinimalPe(uint32_t storedChecksum, uint8_t fill = 0x90)
{
    std::vector<uint8_t> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutLe(b, 0x3C, 0x40, 4); // e_lfanew
    const size_t nt = 0x40;
    std::memcpy(&b[nt], "PE\0\0", 4);
    const size_t coff = nt + 4;
    PutLe(b, coff + 0, 0x014C, 2);  // Machine: i386
    PutLe(b, coff + 2, 1, 2);       // NumberOfSections
    PutLe(b, coff + 16, 0xE0, 2);   // SizeOfOptionalHeader
    PutLe(b, coff + 18, 0x0102, 2); // Characteristics: executable, 32-bit
    const size_t opt = coff + 20;
    PutLe(b, opt + 0, 0x010B, 2);      // Magic PE32
    PutLe(b, opt + 4, 0x200, 4);       // SizeOfCode
    PutLe(b, opt + 16, 0x1000, 4);     // AddressOfEntryPoint
    PutLe(b, opt + 20, 0x1000, 4);     // BaseOfCode
    PutLe(b, opt + 28, 0x400000, 4);   // ImageBase
    PutLe(b, opt + 32, 0x1000, 4);     // SectionAlignment
    PutLe(b, opt + 36, 0x200, 4);      // FileAlignment
    PutLe(b, opt + 40, 4, 2);          // MajorOperatingSystemVersion
    PutLe(b, opt + 48, 4, 2);          // MajorSubsystemVersion
    PutLe(b, opt + 56, 0x2000, 4);     // SizeOfImage
    PutLe(b, opt + 60, 0x200, 4);      // SizeOfHeaders
    PutLe(b, opt + 64, storedChecksum, 4);
    PutLe(b, opt + 68, 3, 2);          // Subsystem: console
    PutLe(b, opt + 72, 0x100000, 4);   // SizeOfStackReserve
    PutLe(b, opt + 76, 0x1000, 4);     // SizeOfStackCommit
    PutLe(b, opt + 80, 0x100000, 4);   // SizeOfHeapReserve
    PutLe(b, opt + 84, 0x1000, 4);     // SizeOfHeapCommit
    PutLe(b, opt + 92, 16, 4);         // NumberOfRvaAndSizes
    const size_t sec = opt + 0xE0;
    std::memcpy(&b[sec], ".text\0\0\0", 8);
    PutLe(b, sec + 8, 0x200, 4);         // VirtualSize
    PutLe(b, sec + 12, 0x1000, 4);       // VirtualAddress
    PutLe(b, sec + 16, 0x200, 4);        // SizeOfRawData
    PutLe(b, sec + 20, 0x200, 4);        // PointerToRawData
    PutLe(b, sec + 36, 0x60000020, 4);   // code, execute, read
    for (size_t i = 0x200; i < 0x400; ++i)
        b[i] = fill;
    b[0x200] = 0x31; // xor eax, eax
    b[0x201] = 0xC0;
    b[0x202] = 0xC3; // ret
    return b;
}

constexpr size_t MINIMAL_PE_CHECKSUM_OFFSET = 0x40 + 4 + 20 + 64;
