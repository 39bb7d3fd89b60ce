/*
 * Looks groups up in the system's group database and runs groupadd for a missing one. The name
 * check comes first, so a bad name reaches neither the lookup nor the command line. A second
 * lookup after the tool has run decides success, whatever the exit code claimed.
 */
#include <libplatform/groups/groups.h>

#include <libplatform/process/process.h>

#include <grp.h>

#include <vector>

namespace zorvane::libplatform::groups {

namespace {

bool valid_name(const std::string& name)
{
    // A leading '-' would be read by groupadd as an option instead of a name.
    if (name.empty() || name.size() > 32 || name[0] == '-' || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

bool group_exists(const std::string& name)
{
    group gr{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    // getgrnam_r also returns 0 when no entry matches and then leaves `found` null, so both are
    // tested.
    return ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

ensure_e ensure_system_group(const std::string& name, error_t& error, const std::string& groupadd)
{
    if (!valid_name(name)) {
        error = {"name", 0};
        return ensure_e::failed_k;
    }
    if (group_exists(name))
        return ensure_e::exists_k;
    process::start_options_t options;
    options.argv = {groupadd, "--system", name};
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    const process::run_result_t r = process::make_runner()->run(options, 60000);
    if (r.state != process::run_result_t::state_e::exited || r.exit_code != 0) {
        // The code is the tool's own exit code when it ran to its end, otherwise the runner's
        // error.
        error = {"groupadd", r.state == process::run_result_t::state_e::exited ? r.exit_code : r.error};
        return ensure_e::failed_k;
    }
    // groupadd exits 9 for a name in use; 0 with no group would be a tool that lied.
    if (!group_exists(name)) {
        error = {"groupadd", 0};
        return ensure_e::failed_k;
    }
    return ensure_e::created_k;
}

}  // namespace zorvane::libplatform::groups
