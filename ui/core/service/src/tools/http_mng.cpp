/*
 * Opens libcurl for the first lease, counts the leases handed out, and closes the library when the
 * last one ends. acquire loads it, binds its functions into one table and runs the global
 * initialisation; a lease's destructor calls back into release, which undoes those steps in
 * reverse. One mutex guards the library, table, flags and count together. Once a lease has asked
 * for keep_loaded, release no longer unloads anything.
 */
#include <tools/http_mng.h>

#include <libcore/log/log_mng.h>
#include <libplatform/os/shared_lib.h>

#include <utility>

namespace zorvane::service::tools {

namespace {
// The soname of the library the headers we build against belong to.
constexpr const char* curl_soname = "libcurl.so.4";
constexpr const char* acquire_fn = "zorvane::service::tools::http_mng_t::acquire";

template <typename F>
bool bind(libplatform::os::shared_lib_t& lib, const char* name, F& out)
{
    out = reinterpret_cast<F>(lib.symbol(name));
    return out != nullptr;
}
}  // namespace

// Empties the source, so that its destructor does not give the same lease back twice.
curl_lease_t::curl_lease_t(curl_lease_t&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)), keep_(std::exchange(other.keep_, false))
{}

curl_lease_t& curl_lease_t::operator=(curl_lease_t&& other) noexcept
{
    if (this != &other) {
        // While `other` holds a lease the count is at least 2 here, so dropping ours cannot unload
        // the library under it.
        release();
        api_ = std::exchange(other.api_, nullptr);
        keep_ = std::exchange(other.keep_, false);
    }
    return *this;
}

curl_lease_t::~curl_lease_t() { release(); }

void curl_lease_t::keep_loaded() { keep_ = true; }

void curl_lease_t::release()
{
    if (api_)
        http_mng_t::instance().release(keep_);
    api_ = nullptr;
    keep_ = false;
}

http_mng_t& http_mng_t::instance()
{
    static http_mng_t mng;
    return mng;
}

http_mng_t::http_mng_t() = default;
http_mng_t::~http_mng_t() = default;

bool http_mng_t::startup() { return true; }

void http_mng_t::cleanup()
{
    std::lock_guard lock(mutex_);
    // With leases still out nothing happens here; the last release does the clean-up.
    if (initialised_ && leases_ == 0) {
        api_.global_cleanup();
        initialised_ = false;
    }
}

curl_lease_t http_mng_t::acquire(std::string* error)
{
    std::lock_guard lock(mutex_);
    if (!lib_) {
        // Kept local until every function is bound: a failure leaves lib_ null, and the next
        // acquire tries afresh.
        auto lib = std::make_unique<libplatform::os::shared_lib_t>(curl_soname);
        curl_api_t api;
        if (lib->loaded() && bind(*lib, "curl_global_init", api.global_init) &&
            bind(*lib, "curl_global_cleanup", api.global_cleanup) && bind(*lib, "curl_easy_init", api.easy_init) &&
            bind(*lib, "curl_easy_setopt", api.easy_setopt) && bind(*lib, "curl_easy_perform", api.easy_perform) &&
            bind(*lib, "curl_easy_getinfo", api.easy_getinfo) && bind(*lib, "curl_easy_cleanup", api.easy_cleanup) &&
            bind(*lib, "curl_easy_strerror", api.easy_strerror)) {
            lib_ = std::move(lib);
            api_ = api;
        } else {
            const std::string e = std::string("unable to load ") + curl_soname + ": " + lib->error();
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", acquire_fn, e.c_str());
            if (error)
                *error = e;
            return {};
        }
    }
    if (!initialised_) {
        if (api_.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            const char* e = "libcurl's global initialisation failed";
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", acquire_fn, e);
            if (error)
                *error = e;
            if (leases_ == 0 && !pinned_)
                lib_.reset();
            return {};
        }
        initialised_ = true;
    }
    ++leases_;
    return curl_lease_t(&api_);
}

void http_mng_t::release(bool keep)
{
    std::lock_guard lock(mutex_);
    pinned_ = pinned_ || keep;
    // The decrement stands first, so the count drops even when the library is pinned.
    if (--leases_ > 0 || pinned_)
        return;
    api_.global_cleanup();
    initialised_ = false;
    // The bound pointers are dead from here; the null lib_ makes the next acquire bind them again.
    lib_.reset();
}

}  // namespace zorvane::service::tools
