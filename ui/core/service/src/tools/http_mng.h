#pragma once
// Holds libcurl for the service's HTTP clients. Downloads are rare (hourly at most), so the
// library and the many libraries under it are opened for each download and closed after
// it rather than mapped into the service for its whole life.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <mutex>

namespace zorvane::libplatform::os {
class shared_lib_t;
}

namespace zorvane::service::tools {

// The libcurl calls the service makes, bound from the library opened at run time.
struct curl_api_t {
    CURLcode (*global_init)(long flags) = nullptr;
    void (*global_cleanup)() = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
};

class http_mng_t;

// libcurl held open while a download runs.
class curl_lease_t {
public:
    curl_lease_t() = default;
    curl_lease_t(curl_lease_t&& other) noexcept;
    curl_lease_t& operator=(curl_lease_t&& other) noexcept;
    ~curl_lease_t();

    explicit operator bool() const { return api_ != nullptr; }
    const curl_api_t* operator->() const { return api_; }
    // The transfer may have left libcurl's resolver thread running: never close it again.
    void keep_loaded();

private:
    friend class http_mng_t;
    explicit curl_lease_t(const curl_api_t* api) : api_(api) {}
    void release();

    const curl_api_t* api_ = nullptr;
    bool keep_ = false;
};

class http_mng_t {
public:
    static http_mng_t& instance();

    virtual ~http_mng_t();

    // Nothing is loaded yet; always true (kept for the service's start sequence).
    bool startup();
    // Balances libcurl's global initialisation when it was made.
    void cleanup();

    // libcurl, opened and initialised when no lease holds it yet; an empty lease (with
    // the reason logged and left in *error) when it cannot be loaded or initialised.
    curl_lease_t acquire(std::string* error = nullptr);

private:
    friend class curl_lease_t;
    http_mng_t();
    void release(bool keep);

    std::mutex mutex_;
    std::unique_ptr<libplatform::os::shared_lib_t> lib_;
    curl_api_t api_;
    bool initialised_ = false;
    bool pinned_ = false;
    int leases_ = 0;
};

}  // namespace zorvane::service::tools
