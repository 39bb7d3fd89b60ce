/*
 * Makes the service's key and self-signed certificate, and checks an existing pair. Creation
 * generates the key, builds and signs the certificate in memory, and only then touches the disk,
 * so a failure in OpenSSL leaves the old files alone. Each file goes through a temporary neighbour
 * that is renamed over the target. The check reads both files back and compares the certificate's
 * public key with the private one. OpenSSL objects are held by unique_ptr, so the early returns
 * free them.
 */
#include <libinet/server/ssl/service_cert.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::libinet::server::ssl {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
constexpr const char* create_service_cert_fn = "zorvane::libinet::server::ssl::create_service_cert";

// The free function is a template argument, not a stored pointer, so the deleter has no state to
// set up and a default-made one works.
template <typename T, void (*F)(T*)>
struct deleter_t {
    void operator()(T* p) const { F(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, deleter_t<EVP_PKEY, EVP_PKEY_free>>;
using x509_ptr = std::unique_ptr<X509, deleter_t<X509, X509_free>>;

// Takes the oldest entry off this thread's OpenSSL error queue, so a second call gives the next
// error, not the same one. Call it right after the failure.
std::string ssl_error()
{
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}

// Writes through a temporary file of the given mode, then renames it into place.
template <typename W>
bool write_pem(const std::string& path, mode_t mode, W&& write)
{
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL makes the open fail if something took the temporary name after the unlink, instead of
    // writing into a file or link that is not ours.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask may have taken bits away; the mode is what we say.
    bool ok = ::fchmod(fd, mode) == 0;
    FILE* f = ok ? ::fdopen(fd, "w") : nullptr;
    // Here f is null either because fchmod failed or because fdopen did; in both cases the
    // descriptor is still ours to close. Once fdopen succeeds, fclose closes it.
    if (!f) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // The writer must return 1 for success, as the PEM_write functions do. In the steps below the
    // call stands left of `&& ok`, so it runs even after an earlier failure; otherwise fclose
    // could be skipped and the stream would leak.
    ok = write(f) == 1;
    ok = (std::fflush(f) == 0) && ok;
    ok = (::fsync(::fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    // Renaming comes after fsync and a good close, so the final name never gets a file whose
    // contents failed to reach the disk. Until then the old file stays as it was.
    if (ok)
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// Builds an X.509 certificate whose subject and issuer are both `cn`, signed with the very key it
// carries. Returns null on any failure; the caller keeps ownership of `key`, as the certificate
// takes its own reference.
x509_ptr make_cert(EVP_PKEY* key, const std::string& cn)
{
    x509_ptr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // Clearing the top bit keeps the serial within 127 bits: a first byte of 0xFF becomes 0x7F.
    // The DER integer then needs no extra leading zero byte and stays within 16 bytes.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, deleter_t<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return nullptr;
    const std::time_t now = static_cast<std::time_t>(libcore::clock::wall_seconds());
    std::time_t from = now;
    // The start lies 3600 seconds in the past, so that a client whose clock is up to an hour
    // behind does not see a certificate that is not valid yet. The end is 3650 days after now, not
    // after that earlier start.
    if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &from) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, &from))
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    // Signing comes last because the signature covers all the fields set above; a later change
    // would make it wrong.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

}  // namespace

namespace {

// Opens a regular file for reading; null with `reason` set otherwise.
FILE* open_regular(const std::string& path, std::string& reason)
{
    struct stat st {};
    // The type is checked before opening, since opening a FIFO for reading could block until a
    // writer comes. stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) {
        reason = "'" + path + "' cannot be read";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "'" + path + "' is not a file";
        return nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        reason = "'" + path + "' cannot be read";
    return f;
}

}  // namespace

bool check_service_cert(const std::string& key_path, const std::string& cert_path, std::string& reason)
{
    FILE* kf = open_regular(key_path, reason);
    if (kf == nullptr)
        return false;
    pkey_ptr key(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
    std::fclose(kf);
    if (!key) {
        // The failure is reported through `reason`, so OpenSSL's queue is emptied; a stale entry
        // could otherwise be taken for the error of a later TLS call on this thread.
        ERR_clear_error();
        reason = "'" + key_path + "' holds no private key";
        return false;
    }
    FILE* cf = open_regular(cert_path, reason);
    if (cf == nullptr)
        return false;
    x509_ptr cert(PEM_read_X509(cf, nullptr, nullptr, nullptr));
    std::fclose(cf);
    if (!cert) {
        ERR_clear_error();
        reason = "'" + cert_path + "' holds no certificate";
        return false;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        reason = "the certificate is not the key's";
        return false;
    }
    return true;
}

bool create_service_cert(const std::string& key_path, const std::string& cert_path, const std::string& common_name)
{
    pkey_ptr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        logger.log_msg(lvl::ERROR, "%s: key generation failed: %s", create_service_cert_fn, ssl_error().c_str());
        return false;
    }
    x509_ptr cert = make_cert(key.get(), common_name);
    if (!cert) {
        logger.log_msg(lvl::ERROR, "%s: certificate creation failed: %s", create_service_cert_fn, ssl_error().c_str());
        return false;
    }
    // No cipher is given, so the key is written unencrypted and the 0600 mode is what keeps other
    // users from reading it.
    if (!write_pem(key_path, 0600, [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        })) {
        logger.log_msg(lvl::ERROR, "%s: unable to write key file %s", create_service_cert_fn, key_path.c_str());
        return false;
    }
    if (!write_pem(cert_path, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); })) {
        logger.log_msg(lvl::ERROR, "%s: unable to write certificate file %s", create_service_cert_fn,
                       cert_path.c_str());
        return false;
    }
    return true;
}

}  // namespace zorvane::libinet::server::ssl
