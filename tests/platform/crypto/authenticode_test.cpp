/*
 * Builds a small certificate authority with the openssl and osslsigncode tools, signs a minimal PE
 * image with it and asks for the signer's name. A name is expected when the image is intact, its
 * certificate allows code signing and the root lies in the trusted folder. The other tests break
 * one of these conditions and check that no name comes back, in most cases with the last-error
 * code for the reason. Keys and images are made anew for each test in its temporary machine.
 */
#include "PeBuilder.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/crypto/Authenticode.h"
#include "platform/crypto/ImageChecksum.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs through the shell with the tool's output discarded, so a failure shows the command itself.
// ASSERT_EQ needs a void function and leaves only this helper; the caller goes on.
void RunTool(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A certificate authority, a code-signing certificate it issued and images signed with it.
class AuthenticodeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_dir = m_machine.Path("pki");
        std::filesystem::create_directories(m_dir);
        // Quoted for the shell, since the commands are put together as text.
        const std::string d = "'" + m_dir + "'";
        RunTool("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 30 -subj '/CN=Quill Test Root'");
        RunTool("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/signer.key -out " + d +
            "/signer.csr -subj '/O=Quill Tests/CN=Quill Test Signer'");
        // The temporary stream closes at the end of the statement, so the extensions are on disk
        // before openssl reads them.
        std::ofstream(m_dir + "/ext") << "extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n";
        RunTool("openssl x509 -req -in " + d + "/signer.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/signer.pem -days 30 -extfile " + d + "/ext");
        WriteBytes(m_dir + "/plain.exe", MakeMinimalPe(0));
        RunTool("osslsigncode sign -certs " + d + "/signer.pem -key " + d + "/signer.key -in " + d +
            "/plain.exe -out " + d + "/signed.exe");
    }

    // Kept out of SetUp so that a test can also run with a root nobody trusts. It must be called
    // before the signer is asked for.
    void TrustTheRoot()
    {
        std::filesystem::create_directories(GetTrustedRootFolder());
        std::filesystem::copy_file(m_dir + "/ca.pem", GetTrustedRootFolder() + "/test-root.pem");
    }

    // For a path under the temporary machine, which has to have a Windows form: the result is
    // dereferenced without a check.
    std::string Windows(const std::string& name) { return *LinuxPathToWindows(m_dir + "/" + name); }

    CTempMachine m_machine;
    std::string m_dir;
};
} // namespace

TEST_F(AuthenticodeTest, SignedImageGivesTheSignersDisplayName)
{
    TrustTheRoot();
    const auto name = GetAuthenticodeSignerName(Windows("signed.exe"));
    ASSERT_TRUE(name.has_value()) << std::hex << GetLastError();
    // The name is the CN of the certificate's subject; its O part, Quill Tests, is not included.
    EXPECT_EQ(*name, "Quill Test Signer");
    // Signing leaves the checksum routine working on the image.
    DWORD header = 0, sum = 0;
    EXPECT_EQ(MapFileAndCheckSum(Windows("signed.exe").c_str(), &header, &sum), CHECKSUM_SUCCESS);
}

TEST_F(AuthenticodeTest, FilesWithoutAValidSignatureHaveNoSigner)
{
    TrustTheRoot();
    auto tampered = ReadBytes(m_dir + "/signed.exe");
    // Offset 0x210 lies in the section that starts at 0x200, past the file headers. The signature
    // covers it, so one flipped bit changes the digest.
    tampered[0x210] ^= 0x01; // a byte of the code
    WriteBytes(m_dir + "/tampered.exe", tampered);
    auto badSignature = ReadBytes(m_dir + "/signed.exe");
    badSignature[badSignature.size() - 40] ^= 0x01; // inside the PKCS #7 blob
    WriteBytes(m_dir + "/badsig.exe", badSignature);
    auto appended = ReadBytes(m_dir + "/signed.exe");
    // Eight bytes, so the file length keeps its alignment and the extra data is what makes the
    // difference.
    appended.insert(appended.end(), {'x', 'y', 'z', 0, 0, 0, 0, 0});
    WriteBytes(m_dir + "/appended.exe", appended);
    // The running test program serves as an ELF file, a format that carries no such signature.
    std::filesystem::copy_file("/proc/self/exe", m_dir + "/elf");

    const struct
    {
        const char* file;
        DWORD reason;
    } cases[] = {
        {"plain.exe", TRUST_E_NOSIGNATURE},
        {"tampered.exe", TRUST_E_BAD_DIGEST},
        {"appended.exe", TRUST_E_NOSIGNATURE},
        {"elf", TRUST_E_SUBJECT_FORM_UNKNOWN},
        {"missing.exe", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(GetAuthenticodeSignerName(Windows(c.file)).has_value());
        EXPECT_EQ(GetLastError(), c.reason);
    }
    // A damaged signature blob never yields a name, whatever the reason reported.
    EXPECT_FALSE(GetAuthenticodeSignerName(Windows("badsig.exe")).has_value());
}

TEST_F(AuthenticodeTest, SignerWhoseRootIsNotTrustedHasNoName)
{
    // The image is the same one that yields a name in the first test; here the root was not copied
    // to the trusted folder.
    EXPECT_FALSE(GetAuthenticodeSignerName(Windows("signed.exe")).has_value());
    EXPECT_EQ(GetLastError(), CERT_E_UNTRUSTEDROOT);
}

TEST_F(AuthenticodeTest, CertificateForAnotherUsageIsRefused)
{
    TrustTheRoot();
    const std::string d = "'" + m_dir + "'";
    std::ofstream(m_dir + "/mail") << "extendedKeyUsage=emailProtection\n";
    // The same request and key are certified a second time by the same trusted root, so the usage
    // is what sets this certificate apart from the one that is accepted.
    RunTool("openssl x509 -req -in " + d + "/signer.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/mail.pem -days 30 -extfile " + d + "/mail");
    RunTool("osslsigncode sign -certs " + d + "/mail.pem -key " + d + "/signer.key -in " + d +
        "/plain.exe -out " + d + "/mail.exe");
    EXPECT_FALSE(GetAuthenticodeSignerName(Windows("mail.exe")).has_value());
    EXPECT_EQ(GetLastError(), CERT_E_WRONG_USAGE);
}
