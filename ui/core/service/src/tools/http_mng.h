#pragma once
// Holds libcurl's global initialisation for the service's HTTP clients.
namespace zorvane::service::tools {

class http_mng_t {
public:
    static http_mng_t& instance();

    virtual ~http_mng_t() = default;

    // False when libcurl's global initialisation fails.
    bool startup();
    // Balances one startup; libcurl counts them itself.
    void cleanup();

private:
    http_mng_t() = default;
};

}  // namespace zorvane::service::tools
