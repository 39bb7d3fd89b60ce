/*
 * Passes upper-casing on to libcore's text function, through one instance created on first use.
 */
#include <tools/locale_mng.h>

#include <libcore/text.h>

namespace zorvane::service::tools {

locale_mng_t& locale_mng_t::instance()
{
    static locale_mng_t mng;
    return mng;
}

std::u16string locale_mng_t::to_upper(const std::u16string& text) const { return libcore::to_upper(text); }

}  // namespace zorvane::service::tools
