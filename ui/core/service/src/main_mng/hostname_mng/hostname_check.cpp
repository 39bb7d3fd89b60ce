/*
 * Checks a name's form in one pass, counting the bytes of the current label and starting again at
 * each dot.
 */
#include <main_mng/hostname_mng/hostname_check.h>

namespace zorvane::service::manager {
namespace {

// '_' stands in service names (_dmarc, _sip._tcp) that CNAME chains do reach.
bool label_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_valid_hostname(std::string_view name)
{
    // One trailing dot is dropped before the length check: "a.com." passes, "." becomes empty and
    // fails, and "a.." still ends in an empty label.
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > max_hostname_length) {
        return false;
    }
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        if (!label_byte(c) || ++label > max_label_length) {
            return false;
        }
    }
    return label != 0;
}

}  // namespace zorvane::service::manager
