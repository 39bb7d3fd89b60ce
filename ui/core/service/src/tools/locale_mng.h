#pragma once
// The service locale: every case-insensitive comparison and upper-casing of names
// and paths goes through it, so the whole service folds case the same way.
#include <locale>
#include <string>

namespace zorvane::service::tools {

class locale_mng_t {
public:
    static locale_mng_t& instance();

    virtual ~locale_mng_t() = default;

    // Generates the system's default locale; always true.
    bool startup();
    void cleanup() {}

    // Set by startup and never changed after it, so any thread may read it.
    const std::locale& get_locale() const { return locale; }
    // Upper-cased copy in the held locale (full Unicode case mapping).
    std::u16string to_upper(const std::u16string& text) const;

private:
    locale_mng_t() = default;

    std::locale locale;
};

}  // namespace zorvane::service::tools
