#include <libtools/ssl/ssl.h>

#include <openssl/ssl.h>

namespace zorvane::libtools::ssl {

bool init() { return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1; }

void cleanup() {}

}  // namespace zorvane::libtools::ssl
