#include <main_mng/hostname_mng/hostname_check.h>

namespace zorvane::service::manager {

bool is_valid_hostname(std::string_view name)
{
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
        if (++label > max_label_length) {
            return false;
        }
    }
    return label != 0;
}

}  // namespace zorvane::service::manager
