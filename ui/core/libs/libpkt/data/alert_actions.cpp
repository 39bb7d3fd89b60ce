/*
 * Lets a flags change through only when it alters a stored alert; `stored_flags` is tested before
 * it is dereferenced.
 */
#include <libpkt/data/alert_actions.h>

namespace zorvane::libpkt::data {

bool alert_flags_change_applies(const alert_data_action_t& action, std::optional<std::uint32_t> stored_flags)
{
    return action.action() == alert_data_action_t_action_e_action_change_flags_k && stored_flags &&
           action.alert().has_flags() && action.alert().flags().value() != *stored_flags;
}

}  // namespace zorvane::libpkt::data
