/*
 * Reads a whole PE file into memory and names its signer once a series of checks has passed, each
 * resting on the one before. ParsePe locates the certificate table and the ranges left out of the
 * hash. SignerOfImage then unwraps the PKCS #7 data, compares the digest inside it with
 * HashImage's result, verifies the signature over that same content and hands the signer to
 * VerifyChain. Failures leave their reason in the last error and come back as nullopt.
 */
#include "platform/crypto/Authenticode.h"

#include "platform/base/Errors.h"
#include "platform/crypto/ImageChecksum.h"
#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Kept as dotted text because it is compared with the numeric form that OBJ_obj2txt writes.
constexpr const char* SPC_INDIRECT_DATA_OID = "1.3.6.1.4.1.311.2.1.4";
constexpr WORD WIN_CERT_REVISION_2_0 = 0x0200;
constexpr WORD WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
// Index in the data directory array; at 8 bytes an entry, it starts 32 bytes into the array.
constexpr size_t SECURITY_DIRECTORY = 4;

// Turns an OpenSSL free function into a stateless deleter, so the many early returns below release
// what they hold.
template <typename T, void (*F)(T*)> struct CFree
{
    void operator()(T* p) const { F(p); }
};
using PKCS7Ptr = std::unique_ptr<PKCS7, CFree<PKCS7, PKCS7_free>>;
using BIOPtr = std::unique_ptr<BIO, CFree<BIO, BIO_free_all>>;
using X509SigPtr = std::unique_ptr<X509_SIG, CFree<X509_SIG, X509_SIG_free>>;
using StorePtr = std::unique_ptr<X509_STORE, CFree<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, CFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, CFree<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Frees the stack but not its certificates: PKCS7_get0_signers gives borrowed pointers that still
// belong to the PKCS7 object, so freeing them here would free them twice.
void FreeX509Stack(STACK_OF(X509) * s)
{
    sk_X509_free(s);
}
using X509StackPtr = std::unique_ptr<STACK_OF(X509), CFree<STACK_OF(X509), FreeX509Stack>>;

// Builds the little-endian value byte by byte, so p needs no alignment. The caller must have
// checked that four bytes are there.
DWORD ReadDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

WORD ReadWord(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Sets the last error and gives the empty result in one expression, for use in return statements.
std::optional<std::string> Fail(DWORD code)
{
    SetLastError(code);
    return std::nullopt;
}

// The size is fixed by fstat before reading: a file that shrinks meanwhile ends in a zero read and
// fails, and bytes appended later are not read. An empty file succeeds with an empty vector, which
// ParsePe then rejects.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& data)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok)
    {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < data.size())
        {
            const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
            // An interrupted read has transferred nothing, so it is repeated at the same position.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                ok = false;
            else
                done += static_cast<size_t>(got);
        }
    }
    if (!ok)
        SetLastError(errno ? Win32ErrorFromErrno(errno) : ERROR_READ_FAULT);
    ::close(fd);
    return ok;
}

// Where the parts of a PE image lie that the Authenticode hash leaves out.
struct CPeLayout
{
    size_t checksumOffset = 0;    // optional header CheckSum (4 bytes)
    size_t securityEntry = 0;     // data directory entry of the certificate table (8 bytes)
    size_t certificateOffset = 0; // the attribute certificate table
    size_t certificateSize = 0;
};

// Returns ERROR_SUCCESS or a trust code and leaves it to the caller to set the last error. The
// layout may be partly filled on failure.
DWORD ParsePe(const std::vector<BYTE>& file, CPeLayout& layout)
{
    layout.checksumOffset = FindPeChecksumOffset(file.data(), file.size());
    if (!layout.checksumOffset)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    // A nonzero checksum offset proves that 92 bytes from the NT headers on lie inside the file,
    // so the reads up to the optional header's magic need no range check of their own.
    const size_t nt = ReadDword(file.data() + 0x3C);
    const size_t optional = nt + 24;
    const WORD optionalSize = ReadWord(file.data() + nt + 20);
    const bool pe32Plus = ReadWord(file.data() + optional) == 0x20B;
    // PE32+ has 8-byte stack and heap sizes, which push the directory count and the array 16 bytes
    // further than in PE32.
    const size_t countOffset = optional + (pe32Plus ? 108 : 92);
    const size_t directories = optional + (pe32Plus ? 112 : 96);
    if (countOffset + 4 > file.size())
        return TRUST_E_NOSIGNATURE;
    const DWORD count = ReadDword(file.data() + countOffset);
    layout.securityEntry = directories + SECURITY_DIRECTORY * 8;
    // A count of 4 means that only entries 0 to 3 exist. For PE32+ the entry is at optional + 112
    // + 32 = optional + 144, so the optional header must be at least 152 bytes long.
    if (count <= SECURITY_DIRECTORY || layout.securityEntry + 8 > optional + optionalSize ||
        layout.securityEntry + 8 > file.size())
        return TRUST_E_NOSIGNATURE;
    // Unlike the other directories, this one holds a file offset and not a virtual address, so it
    // indexes the buffer directly.
    layout.certificateOffset = ReadDword(file.data() + layout.securityEntry);
    layout.certificateSize = ReadDword(file.data() + layout.securityEntry + 4);
    if (!layout.certificateOffset || !layout.certificateSize)
        return TRUST_E_NOSIGNATURE;
    // The table must lie behind the headers and end the file: anything after it would be
    // outside the hash and the signature.
    if (layout.certificateOffset < layout.securityEntry + 8 ||
        layout.certificateOffset > file.size() ||
        file.size() - layout.certificateOffset != layout.certificateSize)
        return TRUST_E_NOSIGNATURE;
    return ERROR_SUCCESS;
}

// The Authenticode digest: the file without the checksum, the certificate table's
// directory entry and the table itself.
bool HashImage(const std::vector<BYTE>& file, const CPeLayout& layout, const EVP_MD* md,
               std::vector<BYTE>& digest)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr))
        return false;
    const BYTE* p = file.data();
    const size_t afterChecksum = layout.checksumOffset + 4;
    const size_t afterEntry = layout.securityEntry + 8;
    // Three runs around two gaps. In a PE32+ image the middle run is the 76 bytes from optional +
    // 68 to optional + 144. The subtractions cannot wrap, because ParsePe accepts only a table
    // that starts behind the directory entry.
    if (!EVP_DigestUpdate(ctx.get(), p, layout.checksumOffset) ||
        !EVP_DigestUpdate(ctx.get(), p + afterChecksum, layout.securityEntry - afterChecksum) ||
        !EVP_DigestUpdate(ctx.get(), p + afterEntry, layout.certificateOffset - afterEntry))
        return false;
    unsigned int size = 0;
    // Sized for the largest digest first, then cut to the length OpenSSL reports, which the caller
    // compares too.
    digest.resize(EVP_MAX_MD_SIZE);
    if (!EVP_DigestFinal_ex(ctx.get(), digest.data(), &size))
        return false;
    digest.resize(size);
    return true;
}

// The simple display name: common name, else organisational unit, organisation, e-mail.
std::optional<std::string> SimpleDisplayName(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress})
    {
        // Searching from -1 starts at the front, so the first of several attributes of the same
        // kind is taken.
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        // An empty or unconvertible value counts as missing and the next kind is tried. The
        // pointer starts as null, so freeing it is harmless when nothing was allocated.
        if (length <= 0)
        {
            OPENSSL_free(utf8);
            continue;
        }
        std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
        return name;
    }
    return std::nullopt;
}

// Best effort: a missing folder or a file that does not load adds no roots, and the chain check
// then has fewer to end in.
void LoadTrustedRoots(X509_STORE* store)
{
    X509_STORE_set_default_paths(store);
    const std::string folder = GetTrustedRootFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st{};
        // stat follows symbolic links, so a link to a certificate file is loaded too.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            X509_STORE_load_file(store, path.c_str());
    }
    ::closedir(dir);
}

// The untrusted certificates only help to build the path from the signer upwards; they are never
// accepted as its end. The result is a code for the caller to report.
DWORD VerifyChain(X509* signer, STACK_OF(X509) * untrusted)
{
    StorePtr store(X509_STORE_new());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx)
        return E_OUTOFMEMORY_HR;
    // The store is filled anew on each call, so a change in the root folder takes effect at the
    // next check.
    LoadTrustedRoots(store.get());
    if (!X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted))
        return E_OUTOFMEMORY_HR;
    // Code signing is checked below by its extended key usage; the chain itself only has
    // to lead to a trusted root.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
    if (X509_verify_cert(ctx.get()) != 1)
    {
        // Validity dates are told apart from the rest; other chain failures, such as an issuer
        // that is not found, are reported as an untrusted root.
        const int error = X509_STORE_CTX_get_error(ctx.get());
        return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID
                   ? CERT_E_EXPIRED
                   : CERT_E_UNTRUSTEDROOT;
    }
    // The flag is set only when the certificate has an extended key usage extension. A certificate
    // without one is not limited and passes.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
        return CERT_E_WRONG_USAGE;
    return ERROR_SUCCESS;
}

std::optional<std::string> SignerOfImage(const std::vector<BYTE>& file)
{
    CPeLayout layout;
    if (const DWORD code = ParsePe(file, layout))
        return Fail(code);

    // One WIN_CERTIFICATE holding PKCS #7 signed data.
    const BYTE* table = file.data() + layout.certificateOffset;
    // The header takes 8 bytes: a 4-byte length, a 2-byte revision and a 2-byte type. The DER data
    // follows it.
    if (layout.certificateSize < 8)
        return Fail(TRUST_E_NOSIGNATURE);
    // The length includes the header, so 1008 leaves 1000 bytes of DER. A value below 8 would make
    // the later subtraction wrap.
    const DWORD length = ReadDword(table);
    if (length < 8 || length > layout.certificateSize || ReadWord(table + 4) != WIN_CERT_REVISION_2_0 ||
        ReadWord(table + 6) != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        return Fail(TRUST_E_NOSIGNATURE);
    const unsigned char* der = table + 8;
    PKCS7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(length - 8)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign->contents ||
        !p7->d.sign->contents->type)
        return Fail(TRUST_E_NOSIGNATURE);
    char oid[64] = {};
    // The final 1 forces dotted numbers even if OpenSSL knows a name for the type.
    OBJ_obj2txt(oid, sizeof oid, p7->d.sign->contents->type, 1);
    ASN1_TYPE* content = p7->d.sign->contents->d.other;
    if (std::strcmp(oid, SPC_INDIRECT_DATA_OID) != 0 || !content ||
        content->type != V_ASN1_SEQUENCE || !content->value.sequence)
        return Fail(TRUST_E_NOSIGNATURE);

    // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }. The signed
    // attributes' message digest covers the sequence's contents without its own header.
    const unsigned char* seq = content->value.sequence->data;
    const long seqLength = content->value.sequence->length;
    const unsigned char* inner = seq;
    long innerLength = 0;
    int tag = 0, cls = 0;
    // ASN1_get_object moves the pointer past the header and sets bit 0x80 in its result on an
    // error. The end is compared as well, so that the parsing below stays inside the sequence.
    if (ASN1_get_object(&inner, &innerLength, &tag, &cls, seqLength) & 0x80 ||
        tag != V_ASN1_SEQUENCE || inner + innerLength > seq + seqLength)
        return Fail(TRUST_E_NOSIGNATURE);
    // Remembered before the cursor moves on: the signature must be checked over the very bytes
    // from which the file's digest is taken.
    const unsigned char* signedContent = inner;
    const long signedLength = innerLength;
    const unsigned char* cursor = inner;
    long dataLength = 0;
    if (ASN1_get_object(&cursor, &dataLength, &tag, &cls, innerLength) & 0x80 ||
        cursor + dataLength > inner + innerLength)
        return Fail(TRUST_E_NOSIGNATURE);
    cursor += dataLength; // skip SpcAttributeTypeAndOptionalValue
    X509SigPtr digestInfo(
        d2i_X509_SIG(nullptr, &cursor, static_cast<long>(inner + innerLength - cursor)));
    if (!digestInfo)
        return Fail(TRUST_E_NOSIGNATURE);
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &expected);
    const ASN1_OBJECT* algorithmOid = nullptr;
    X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    // The file is hashed with the algorithm its own signature names; one that OpenSSL does not
    // know gives null.
    const EVP_MD* md = EVP_get_digestbyobj(algorithmOid);
    if (!md)
        return Fail(TRUST_E_BAD_DIGEST);
    std::vector<BYTE> digest;
    if (!HashImage(file, layout, md, digest))
        return Fail(E_OUTOFMEMORY_HR);
    // Lengths are compared first, so memcmp never reads past the shorter digest.
    if (static_cast<size_t>(ASN1_STRING_length(expected)) != digest.size() ||
        std::memcmp(ASN1_STRING_get0_data(expected), digest.data(), digest.size()) != 0)
        return Fail(TRUST_E_BAD_DIGEST);

    // The signature over the signed attributes, which carry the content's digest; the
    // chain is verified on its own below.
    BIOPtr contentBio(BIO_new_mem_buf(signedContent, static_cast<int>(signedLength)));
    if (!contentBio)
        return Fail(E_OUTOFMEMORY_HR);
    // PKCS7_NOVERIFY leaves out only the certificate chain, which VerifyChain checks against its
    // own store. The signature and the content's digest are still checked.
    if (PKCS7_verify(p7.get(), nullptr, nullptr, contentBio.get(), nullptr,
                     PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return Fail(TRUST_E_CERT_SIGNATURE);
    X509StackPtr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) < 1)
        return Fail(TRUST_E_NOSIGNATURE);
    // Borrowed from p7, which must therefore live until the name has been read.
    X509* signer = sk_X509_value(signers.get(), 0);
    if (const DWORD code = VerifyChain(signer, p7->d.sign->cert))
        return Fail(code);
    auto name = SimpleDisplayName(signer);
    if (!name)
        return Fail(CRYPT_E_NOT_FOUND);
    // Replaces whatever code an earlier call left, so a caller that reads the last error after
    // success sees no failure.
    SetLastError(ERROR_SUCCESS);
    return name;
}
} // namespace

std::string GetTrustedRootFolder()
{
    return MachinePath("Certificates/Root");
}

std::optional<std::string> GetAuthenticodeSignerNameOfLinuxFile(const std::string& linuxPath)
{
    std::vector<BYTE> file;
    if (!ReadWholeFile(linuxPath, file))
        return std::nullopt;
    return SignerOfImage(file);
}

std::optional<std::string> GetAuthenticodeSignerName(std::string_view windowsPath)
{
    const auto linux = WindowsPathToLinux(windowsPath);
    if (!linux)
        return Fail(ERROR_PATH_NOT_FOUND);
    return GetAuthenticodeSignerNameOfLinuxFile(*linux);
}
