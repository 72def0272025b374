// The version resource of PE images, the binary type of program files, and a reader that
// stays inside whatever bytes it is given.
#include "FileText.h"
#include "PeBuilder.h"
#include "PeVersionImage.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/crypto/BinaryType.h"
#include "platform/crypto/FileVersion.h"
#include "platform/crypto/PeImage.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{
// A version resource with all its parts, which the tests use whole or with parts changed. The two
// numbers pack four 16-bit fields: 0x00070008 and 0x0009000A stand for 7.8.9.10.
CPeVersionFields FullFields()
{
    CPeVersionFields f;
    f.fileVersionMS = 0x00070008;
    f.fileVersionLS = 0x0009000A;
    f.strings = {{"CompanyName", "Maker Ltd"},
                 {"FileDescription", "A tool \xE2\x80\x94 with a dash"},
                 {"ProductName", "Toolbox"},
                 {"ProductVersion", "7.8"}};
    return f;
}

class FileVersionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_d = m_machine.Path("d");
        fs::create_directories(m_d);
        // Drive C is the root of the real file system, so C:\bin\true is the system's own program;
        // drive D is the temporary folder that takes the test files.
        ASSERT_TRUE(SetMachineSetting("Drive.C", "/;\\Device\\HarddiskVolume1;fixed"));
        ASSERT_TRUE(SetMachineSetting("Drive.D", m_d + ";\\Device\\HarddiskVolume2;fixed"));
    }
    // Stores the bytes under drive D and returns the Windows path the functions under test expect.
    // A file of the same name is replaced, as the loop over v.exe relies on.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        WriteFileText(m_d + "/" + name, std::string(bytes.begin(), bytes.end()));
        return "D:\\" + name;
    }

    CTempMachine m_machine;
    std::string m_d;
};

TEST_F(FileVersionTest, FixedPartTranslationAndTextsOfAProgram)
{
    const auto info = GetFileVersionInfo(Write("tool.exe", MakePeWithVersion(FullFields())));
    ASSERT_TRUE(info);
    const auto fixed = info->Fixed();
    ASSERT_TRUE(fixed);
    EXPECT_EQ(0x00070008u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x0009000Au, fixed->dwFileVersionLS);
    const auto translations = info->Translations();
    ASSERT_EQ(1u, translations.size());
    // The language and the code page, written as four hexadecimal digits each, form the table key
    // 040904b0 in the paths below.
    EXPECT_EQ(0x0409, translations[0].language);
    EXPECT_EQ(0x04B0, translations[0].codePage);
    EXPECT_EQ("Maker Ltd", info->Text("\\StringFileInfo\\040904b0\\CompanyName").value_or("?"));
    // The same table with the case of every part changed: lookups ignore case. The dash also shows
    // that the text arrives as UTF-8.
    EXPECT_EQ("A tool \xE2\x80\x94 with a dash",
              info->Text("\\stringfileinfo\\040904B0\\FILEDESCRIPTION").value_or("?"));
    // A string the table lacks, a table for another language and the root, which holds the fixed
    // binary part, all give no text.
    EXPECT_FALSE(info->Text("\\StringFileInfo\\040904b0\\LegalCopyright"));
    EXPECT_FALSE(info->Text("\\StringFileInfo\\040704e4\\CompanyName"));
    EXPECT_FALSE(info->Text("\\"));
    EXPECT_FALSE(info->Text("\\VarFileInfo\\Translation")); // binary, no text
}

TEST_F(FileVersionTest, PartsThatAreMissing)
{
    CPeVersionFields noFixed = FullFields();
    // One part is left out at a time, to show that the others can still be read without it.
    noFixed.fixed = false;
    CPeVersionFields noTranslation = FullFields();
    noTranslation.translation = false;
    CPeVersionFields german = FullFields();
    // The numbers go into the translation and the key names the string table, so the three must be
    // changed together: 0x0407 and 0x04E4 make 040704e4.
    german.language = 0x0407;
    german.codePage = 0x04E4;
    german.tableKey = "040704e4";
    const struct
    {
        const char* name;
        CPeVersionFields fields;
        bool fixed;
        size_t translations;
        const char* textAt;
    } cases[] = {
        {"no fixed part", noFixed, false, 1, "\\StringFileInfo\\040904b0\\ProductName"},
        {"no translation", noTranslation, true, 0, "\\StringFileInfo\\040904b0\\ProductName"},
        {"another language", german, true, 1, "\\StringFileInfo\\040704e4\\ProductName"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        const auto info = GetFileVersionInfo(Write("v.exe", MakePeWithVersion(k.fields)));
        ASSERT_TRUE(info);
        EXPECT_EQ(k.fixed, info->Fixed().has_value());
        EXPECT_EQ(k.translations, info->Translations().size());
        // The path names the table directly, so the text is found even in the case without a
        // translation.
        EXPECT_EQ("Toolbox", info->Text(k.textAt).value_or("?"));
    }
}

TEST_F(FileVersionTest, FilesWithoutAVersionResource)
{
    // A file of no bytes counts as one without the resource, the same error as for a PE image or
    // an ELF program that has none.
    WriteFileText(m_d + "/empty.exe", "");
    const struct
    {
        std::string path;
        DWORD error;
    } cases[] = {
        {Write("plain.exe", MakeMinimalPe(0)), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\bin\\true", ERROR_RESOURCE_TYPE_NOT_FOUND}, // an ELF program
        {"D:\\empty.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"D:\\missing.exe", ERROR_FILE_NOT_FOUND},
        {"Q:\\x.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& k : cases)
    {
        // Cleared first, so a code left by the previous case cannot make this one pass.
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfo(k.path)) << k.path;
        EXPECT_EQ(k.error, GetLastError()) << k.path;
    }
}

TEST(FileVersionBytes, DamagedImagesAndResourcesAreReadWithinTheirBytes)
{
    // Every cut and every flipped byte: the readers return what they can, never more.
    const auto resource = MakeVersionResource(FullFields());
    // Stops one byte short of the whole. The cut is a vector of exactly n bytes, so reading past
    // the end leaves its storage. No result is checked: returning normally from every cut is what
    // is tested.
    for (size_t n = 0; n < resource.size(); ++n)
    {
        const std::vector<uint8_t> cut(resource.begin(), resource.begin() + n);
        if (const auto info = CFileVersionInfo::FromResource(cut))
        {
            info->Fixed();
            info->Translations();
            info->Text("\\StringFileInfo\\040904b0\\CompanyName");
        }
    }
    const auto pe = MakePeWithVersion(FullFields());
    for (size_t i = 0; i < pe.size(); ++i)
        for (const uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}})
        {
            // A fresh copy for each value, so one byte at a time is wrong. Zero, the largest byte
            // and the largest positive signed byte turn sizes and offsets in the headers into
            // empty or far too large ones.
            auto damaged = pe;
            damaged[i] = v;
            if (const auto image = CPeImage::Parse(damaged))
                if (const auto r = image->FirstResource(RT_VERSION))
                    CFileVersionInfo::FromResource(*r);
        }
    // The whole image reads.
    const auto image = CPeImage::Parse(pe);
    ASSERT_TRUE(image);
    const auto r = image->FirstResource(RT_VERSION);
    ASSERT_TRUE(r);
    // Compares the bytes found through the image's resource directory with those the builder makes
    // on its own.
    EXPECT_EQ(resource, std::vector<uint8_t>(r->begin(), r->end()));
    EXPECT_FALSE(image->FirstResource(3)); // no icons
}

TEST_F(FileVersionTest, BinaryTypesOfPeAndElfPrograms)
{
    auto pe64 = MakeMinimalPe(0);
    // The NT headers start at 0x40; 4 bytes of signature and 20 of file header later comes the
    // optional header's magic. The machine field stays i386, so the answer must come from the
    // magic.
    PutLe(pe64, 0x40 + 24, 0x20B, 2); // PE32+
    // The literal is split because the E after 7f would be read as another hexadecimal digit. The
    // length of 8 is given so that the final zero byte is kept; the fifth byte, 1, marks a 32-bit
    // file.
    const std::string elf32("\x7f"
                            "ELF\x01\x01\x01\x00",
                            8);
    WriteFileText(m_d + "/elf32", elf32);
    WriteFileText(m_d + "/text", "#!/bin/sh\n");
    // The two letters of a DOS header with nothing behind them, too short to hold the offset of
    // the NT headers.
    WriteFileText(m_d + "/mz", "MZ");
    const struct
    {
        std::string path;
        BOOL ok;
        DWORD type;
    } cases[] = {
        {Write("pe32.exe", MakeMinimalPe(0)), TRUE, SCS_32BIT_BINARY},
        {Write("pe64.exe", pe64), TRUE, SCS_64BIT_BINARY},
        {"C:\\bin\\true", TRUE, SCS_64BIT_BINARY},
        {"D:\\elf32", TRUE, SCS_32BIT_BINARY},
        {"D:\\text", FALSE, 0},
        {"D:\\mz", FALSE, 0},
        {"D:\\", FALSE, 0},
        {"D:\\missing", FALSE, 0},
    };
    for (const auto& k : cases)
    {
        // A value that matches none of the expected types, so a successful call that leaves it
        // unset fails. After a failed call it is not looked at.
        DWORD type = 99;
        EXPECT_EQ(k.ok, GetBinaryType(k.path, &type)) << k.path;
        if (k.ok)
        {
            EXPECT_EQ(k.type, type) << k.path;
        }
    }
}
} // namespace
