/*
 * Stores wide text as narrow: a read converts the default down for the lookup, then converts
 * whichever text comes back, stored or default, up again.
 */
#include <libcore/settings/params/adapters.h>

#include <libcore/text.h>

namespace zorvane::libcore::settings::params::adapters {

std::u16string get_wide(storage_t& s, const std::string& key, const std::u16string& def)
{
    return str_to_wstr(s.get_string(key, wstr_to_str(def)));
}

void put_wide(storage_t& s, const std::string& key, const std::u16string& value)
{
    s.put_string(key, wstr_to_str(value));
}

}  // namespace zorvane::libcore::settings::params::adapters
