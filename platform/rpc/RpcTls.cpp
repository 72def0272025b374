#include "platform/rpc/RpcTls.h"

#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SafeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string TlsFolder()
{
    return MachinePath("rpc/tls");
}

std::string PinsFolderPath()
{
    return MachinePath("rpc/pins");
}

// Makes rpc/ (0755: every user reaches the pins below it), the pins folder (sticky: every
// user keeps a file there, nobody removes another's) and then one folder in it, each level
// with its own mode. false when one is missing afterwards or is not safe.
bool MakeRpcFolder(const std::string& folder, const CFolderRule& rule)
{
    return MakeSafeFolder(MachinePath("rpc"), CFolderRule{0755}) &&
           MakeSafeFolder(PinsFolderPath(), CFolderRule{01777}) && MakeSafeFolder(folder, rule);
}

std::string LastSslError(const char* what)
{
    std::string text = what;
    const unsigned long e = ERR_get_error();
    if (e)
    {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

// Holds an exclusive lock on a file for the scope, so that two processes starting at once
// do not both create an identity or both rewrite a pin file.
class CFileLock
{
  public:
    explicit CFileLock(const std::string& path)
    {
        // The caller's own file only: another user's lock file (planted in the sticky pins
        // folder) could be held to stall every pin check.
        CFileRule rule{EOwnerRule::Caller};
        rule.create = true;
        rule.takeBackName = true;
        m_fd = OpenSafeFile(path, O_RDWR, rule);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~CFileLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

// Writes a file through a temporary file of the caller's own and a rename, with the given
// mode from the start.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode)
{
    CFileRule rule{EOwnerRule::Caller};
    rule.mode = mode;
    return ReplaceSafeFile(path, data, rule);
}

std::string PemOfKey(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string PemOfCert(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

bool CreateIdentity(std::string* error)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
    {
        *error = LastSslError("cannot generate the server key");
        return false;
    }
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillorvane"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok)
        *error = LastSslError("cannot sign the server certificate");
    // The key first: a certificate without its key is never left behind.
    if (ok && !WriteFileAtomic(RpcTlsKeyFile(), PemOfKey(key), 0600))
    {
        *error = "cannot write " + RpcTlsKeyFile() + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && !WriteFileAtomic(RpcTlsCertFile(), PemOfCert(cert), 0644))
    {
        *error = "cannot write " + RpcTlsCertFile() + ": " + std::strerror(errno);
        ok = false;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

bool FileExists(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Made by root's server with its identity, or by the first client that may; false when it
// is missing or not safe.
bool EnsurePinsFolder()
{
    return MakeRpcFolder(PinsFolderPath(), CFolderRule{01777}) ||
           (CheckSafeFolder(MachinePath("rpc"), CFolderRule{0755}) &&
            CheckSafeFolder(PinsFolderPath(), CFolderRule{01777}));
}

// Reads the calling user's pins; false when the file exists but is not the user's own.
bool ReadPins(const std::string& path, std::vector<std::pair<std::string, std::string>>& pins)
{
    const int fd = OpenSafeFile(path, O_RDONLY, CFileRule{EOwnerRule::Caller});
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const auto sp = line.find(' ');
        if (line.empty() || line[0] == '#' || sp == std::string::npos)
            continue;
        pins.emplace_back(line.substr(0, sp), line.substr(sp + 1));
    }
    return true;
}
} // namespace

std::string RpcTlsKeyFile()
{
    return TlsFolder() + "/server.key";
}

std::string RpcTlsCertFile()
{
    return TlsFolder() + "/server.crt";
}

SSL_CTX* RpcTlsCreateServerContext(std::string* error)
{
    if (!MakeRpcFolder(TlsFolder(), CFolderRule{0700}))
    {
        *error = "cannot create " + TlsFolder();
        return nullptr;
    }
    {
        CFileLock lock(TlsFolder() + "/.lock");
        if (!FileExists(RpcTlsKeyFile()) || !FileExists(RpcTlsCertFile()))
        {
            if (!CreateIdentity(error))
                return nullptr;
        }
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
    {
        *error = LastSslError("cannot create the TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // No session tickets: a ticket would arrive as unread data on an idle connection.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_file(ctx, RpcTlsCertFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, RpcTlsKeyFile().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
    {
        *error = LastSslError("cannot load the server key and certificate");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

SSL_CTX* RpcTlsClientContext()
{
    static SSL_CTX* ctx = []
    {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        // The certificate is self-signed; the pin check after the handshake decides.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
        return c;
    }();
    return ctx;
}

std::string RpcTlsPinFile()
{
    return PinsFolderPath() + "/" + std::to_string(geteuid()) + ".pins";
}

RPC_STATUS RpcTlsCheckPin(const std::string& hostKey, const std::string& fingerprint,
                          std::string* detail)
{
    static std::mutex s_cs;
    std::lock_guard<std::mutex> guard(s_cs);
    const std::string file = RpcTlsPinFile();
    if (!EnsurePinsFolder())
    {
        *detail = "the folder of pinned certificates " + PinsFolderPath() + " cannot be used";
        return RPC_S_SEC_PKG_ERROR;
    }
    CFileLock lock(file + ".lock");
    std::vector<std::pair<std::string, std::string>> pins;
    if (fingerprint.empty() || !ReadPins(file, pins))
    {
        *detail = "the pinned certificates in " + file + " cannot be used";
        return RPC_S_SEC_PKG_ERROR;
    }
    const std::string key = CaseFold(hostKey);
    for (const auto& [host, print] : pins)
    {
        if (host != key)
            continue;
        if (print == fingerprint)
            return RPC_S_OK;
        *detail = "the TLS certificate of host " + hostKey +
                  " has changed since the first connection; the connection was refused. If "
                  "the server was reinstalled, remove its line from " +
                  file;
        return ERROR_TRUST_FAILURE;
    }
    std::string text;
    for (const auto& [host, print] : pins)
        text += host + " " + print + "\n";
    text += key + " " + fingerprint + "\n";
    if (!WriteFileAtomic(file, text, 0600))
    {
        *detail = "cannot write " + file;
        return RPC_S_SEC_PKG_ERROR;
    }
    return RPC_S_OK;
}
