#pragma once
// Start and end of the OpenSSL libraries for a program.
namespace zorvane::libtools::ssl {

// Initialises OpenSSL's TLS library. The random generator needs no seeding:
// OpenSSL 3 seeds itself from the operating system.
bool init();
// Nothing to release: OpenSSL 3 cleans up at process exit.
void cleanup();

}  // namespace zorvane::libtools::ssl
