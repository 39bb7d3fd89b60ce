/*
 * Reads a regular file once and computes its size, SHA-256 and MD5 from the same bytes. The
 * descriptor and both digest contexts have owners that release them, so each early return cleans
 * up. The result is filled in only after both digests are final, so a failure leaves the caller's
 * structure untouched.
 */
#include <main_mng/app_mng/file_digest.h>

#include <libplatform/os/fd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::service::manager {

namespace {

struct md_ctx_free_t {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx_t = std::unique_ptr<EVP_MD_CTX, md_ctx_free_t>;

using libplatform::os::fd_t;

std::string to_hex(const unsigned char* bytes, unsigned int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0xAF gives "af".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

bool read_file_digest(const std::string& path, file_digest_t& out)
{
    if (path.empty())
        return false;
    // Non-blocking so that a pipe put in place of a program cannot stall the reader.
    const fd_t file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return false;
    struct stat st {};
    // The check is made on the open descriptor, so it holds for the very file being read even if
    // the path is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    const md_ctx_t sha(EVP_MD_CTX_new());
    const md_ctx_t md5(EVP_MD_CTX_new());
    if (!sha || !md5 || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
        return false;

    std::uint64_t size = 0;
    for (;;) {
        unsigned char buf[65536];
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        // A signal may interrupt the read before any data arrives; that is no error and the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(sha.get(), buf, static_cast<std::size_t>(n)) != 1 ||
            EVP_DigestUpdate(md5.get(), buf, static_cast<std::size_t>(n)) != 1)
            return false;
        size += static_cast<std::uint64_t>(n);
    }

    unsigned char sha_bytes[EVP_MAX_MD_SIZE];
    unsigned char md5_bytes[EVP_MAX_MD_SIZE];
    unsigned int sha_size = 0;
    unsigned int md5_size = 0;
    if (EVP_DigestFinal_ex(sha.get(), sha_bytes, &sha_size) != 1 ||
        EVP_DigestFinal_ex(md5.get(), md5_bytes, &md5_size) != 1)
        return false;

    // The bytes hashed, not the size seen at opening: a file that grows or shrinks while
    // it is read keeps size and digests in step.
    out.size = size;
    // The raw digest may contain zero bytes, so its length is passed explicitly.
    out.sha256.assign(reinterpret_cast<const char*>(sha_bytes), sha_size);
    out.md5 = to_hex(md5_bytes, md5_size);
    return true;
}

}  // namespace zorvane::service::manager
