/*
 * Checks the image checksum calls against sums worked out by hand and against a slow word-by-word
 * loop kept here. Small files are written into a temporary machine and summed through their
 * Windows paths; random and large content is summed straight from memory, and the large image
 * through a file as well. Several tests preset the output variables to values the call should not
 * leave there, so an output that was never written shows up.
 */
#include "PeBuilder.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/crypto/ImageChecksum.h"
#include "platform/files/DriveMap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace
{
std::string WriteFile(const CTempMachine& machine, const std::string& name,
                      const std::vector<uint8_t>& bytes)
{
    const std::string path = machine.Path(name);
    // The stream is a temporary, closed at the semicolon, so the bytes are written out before the
    // path is handed on.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return *LinuxPathToWindows(path);
}

// The textbook loop: fold after every word, the stored checksum's bytes counted as zero.
DWORD ReferenceChecksum(std::vector<uint8_t> bytes, size_t checksumOffset)
{
    // Offset 0 stands for content without a checksum field. The vector is a copy, so zeroing
    // leaves the caller's bytes alone; the four bytes must lie within it.
    if (checksumOffset)
        std::fill(bytes.begin() + checksumOffset, bytes.begin() + checksumOffset + 4, 0);
    DWORD sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2)
    {
        sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        // One fold per word is enough: two 16-bit values add up to at most 0x1FFFE, which folds to
        // 0xFFFF. FF FF FF FF thus goes 0xFFFF, 0x1FFFE, 0xFFFF, and its length makes the result
        // 0x10003.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<DWORD>(bytes.size());
}

// The expected sum comes before the expected stored value here, while MapFileAndCheckSum takes its
// outputs the other way round.
struct CSumCase
{
    const char* name;
    std::vector<uint8_t> bytes;
    DWORD result;
    DWORD checksum;
    DWORD headerSum;
};
} // namespace

TEST(ImageChecksum, KnownSumsOfSmallFiles)
{
    CTempMachine machine;
    const std::vector<CSumCase> cases = {
        {"one byte", {0x41}, CHECKSUM_SUCCESS, 0x41 + 1, 0},
        {"two bytes, little-endian word", {0x41, 0x42}, CHECKSUM_SUCCESS, 0x4241 + 2, 0},
        {"odd length pads the last byte", {0x01, 0x02, 0x03}, CHECKSUM_SUCCESS, 0x0201 + 0x03 + 3, 0},
        {"carry folds back", {0xFF, 0xFF, 0xFF, 0xFF}, CHECKSUM_SUCCESS, 0xFFFF + 4, 0},
        {"zeros", {0, 0}, CHECKSUM_SUCCESS, 2, 0},
        {"MZ without PE headers is a plain file", {'M', 'Z', 0, 0}, CHECKSUM_SUCCESS, 0x5A4D + 4, 0},
        // Computed by hand from the builder's bytes: the stored 0x12345678 is left out.
        {"minimal PE image", MakeMinimalPe(0x12345678), CHECKSUM_SUCCESS, 0x4220, 0x12345678},
        {"empty file cannot be mapped", {}, CHECKSUM_MAP_FAILURE, 0xDEAD, 0xBEEF},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(machine, "f" + std::to_string(index++), c.bytes);
        // The empty-file case expects these two values back, which shows that a failed mapping
        // leaves both outputs untouched.
        DWORD header = 0xBEEF, sum = 0xDEAD;
        EXPECT_EQ(MapFileAndCheckSum(path.c_str(), &header, &sum), c.result);
        EXPECT_EQ(sum, c.checksum);
        EXPECT_EQ(header, c.headerSum);
    }
}

TEST(ImageChecksum, StoredChecksumNeverChangesTheComputedOne)
{
    CTempMachine machine;
    const std::string a = WriteFile(machine, "a.exe", MakeMinimalPe(0));
    // The two images differ only in the stored field, all zero bits against all one bits, so equal
    // sums prove that the field is left out.
    const std::string b = WriteFile(machine, "b.exe", MakeMinimalPe(0xFFFFFFFF));
    DWORD ha = 1, sa = 0, hb = 0, sb = 0;
    ASSERT_EQ(MapFileAndCheckSum(a.c_str(), &ha, &sa), CHECKSUM_SUCCESS);
    ASSERT_EQ(MapFileAndCheckSum(b.c_str(), &hb, &sb), CHECKSUM_SUCCESS);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(ha, 0u);
    EXPECT_EQ(hb, 0xFFFFFFFFu);
    EXPECT_NE(sb, hb);
    // A changed byte of the code changes the sum.
    const std::string c = WriteFile(machine, "c.exe", MakeMinimalPe(0, 0x91));
    DWORD hc = 0, sc = 0;
    ASSERT_EQ(MapFileAndCheckSum(c.c_str(), &hc, &sc), CHECKSUM_SUCCESS);
    EXPECT_NE(sc, sa);
}

TEST(ImageChecksum, MatchesTheWordByWordLoopOnRandomContent)
{
    // The fixed seed gives the same bytes on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    // The sizes cover odd and even lengths, both sides of 8 bytes, and contents long enough to
    // carry many times.
    for (size_t size : {1u, 2u, 7u, 8u, 9u, 4095u, 65536u, 100001u})
    {
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        DWORD header = 0, sum = 0;
        ASSERT_TRUE(CheckSumMappedFile(bytes.data(), bytes.size(), &header, &sum));
        EXPECT_EQ(sum, ReferenceChecksum(bytes, 0)) << size;
    }
    auto pe = MakeMinimalPe(0xCAFEBABE);
    pe.resize(3 * 1024 * 1024 + 1, 0xA5); // larger than one read, odd
    DWORD header = 0, sum = 0;
    ASSERT_TRUE(CheckSumMappedFile(pe.data(), pe.size(), &header, &sum));
    // The filler after the image counts too: the sum runs over all 3145729 bytes, less the four of
    // the field.
    EXPECT_EQ(sum, ReferenceChecksum(pe, MINIMAL_PE_CHECKSUM_OFFSET));
    CTempMachine machine;
    const std::string path = WriteFile(machine, "big.exe", pe);
    DWORD fileHeader = 0, fileSum = 0;
    ASSERT_EQ(MapFileAndCheckSum(path.c_str(), &fileHeader, &fileSum), CHECKSUM_SUCCESS);
    EXPECT_EQ(fileSum, sum);
    EXPECT_EQ(fileHeader, 0xCAFEBABEu);
}

TEST(ImageChecksum, FilesThatCannotBeOpened)
{
    CTempMachine machine;
    DWORD header = 0, sum = 0;
    const std::string missing = *LinuxPathToWindows(machine.Path("missing.exe"));
    EXPECT_EQ(MapFileAndCheckSum(missing.c_str(), &header, &sum), CHECKSUM_OPEN_FAILURE);
    // The error code has to be read here, before the next call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const std::string folder = *LinuxPathToWindows(machine.Root());
    EXPECT_EQ(MapFileAndCheckSum(folder.c_str(), &header, &sum), CHECKSUM_OPEN_FAILURE);
    EXPECT_EQ(MapFileAndCheckSum("\\\\server\\share\\a.exe", &header, &sum), CHECKSUM_OPEN_FAILURE);
    // The byte 0xFF never occurs in UTF-8, so the name fails in conversion, before any file is
    // looked for.
    EXPECT_EQ(MapFileAndCheckSum("C:\\bad\xff name.exe", &header, &sum), CHECKSUM_UNICODE_FAILURE);
}

TEST(ImageChecksum, TruncatedPeHeadersReadAsPlainFile)
{
    auto pe = MakeMinimalPe(0x11111111);
    pe.resize(MINIMAL_PE_CHECKSUM_OFFSET + 2); // the checksum field is cut
    DWORD header = 7, sum = 0;
    bool image = true;
    ASSERT_TRUE(CheckSumMappedFile(pe.data(), pe.size(), &header, &sum, &image));
    EXPECT_FALSE(image);
    EXPECT_EQ(header, 0u);
    // Two bytes of the field remain and count as ordinary data, hence the reference runs without
    // an offset.
    EXPECT_EQ(sum, ReferenceChecksum(pe, 0));
}
