#pragma once
// The service locale: every case-insensitive comparison and upper-casing of names
// and paths goes through it, so the whole service folds case the same way.
#include <string>

namespace zorvane::service::tools {

class locale_mng_t {
public:
    static locale_mng_t& instance();

    virtual ~locale_mng_t() = default;

    // Nothing to load; always true (kept for the service's start sequence).
    bool startup() { return true; }
    void cleanup() {}

    // Upper-cased copy (full Unicode case mapping). The same whatever the system's
    // language, so names stored upper-cased in the database keep matching after a change.
    std::u16string to_upper(const std::u16string& text) const;

private:
    locale_mng_t() = default;
};

}  // namespace zorvane::service::tools
