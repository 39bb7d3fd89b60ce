/*
 * Turns decisions about applications into firewall rules and finds those rules again by a name
 * computed from the application's path hash, so no rule ids are kept between calls. block_app(),
 * unblock_app() and reblock_app() first check through get_rules() that the rules can be read, then
 * add, replace or delete according to the mode. Additions run through add_pair(), add_rule() and
 * commit_add_rule(); deletions collect the matching ids first and remove them one by one
 * afterwards. Negative results mean failure and become false for the callers of those three.
 * startup() puts in the service's own allow rules under fixed names.
 */
#include <main_mng/filter_mng/filter/filter_core.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libplatform/folders/folders.h>
#include <tools/locale_mng.h>

namespace zorvane::service::manager::filter {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
using info_t = libpkt::data::filter_info_t;

constexpr const char* get_app_rule_name_fn =
    "zorvane::service::manager::filter_mng_t::filter_core_t::get_app_rule_name";
constexpr const char* get_proto_rule_name_fn =
    "zorvane::service::manager::filter_mng_t::filter_core_t::get_proto_rule_name";
constexpr const char* add_rule_fn = "zorvane::service::manager::filter_mng_t::filter_core_t::add_rule";
constexpr const char* add_app_rule_fn = "zorvane::service::manager::filter_mng_t::filter_core_t::add_app_rule";
constexpr const char* del_rule_fn = "zorvane::service::manager::filter_mng_t::filter_core_t::del_rule";
constexpr const char* del_group_rules_fn = "zorvane::service::manager::filter_mng_t::filter_core_t::del_group_rules";

// The message carries the path as little-endian wide-character bytes, so it has to be decoded
// before it can go into a rule.
std::u16string path_of(const libpkt::data::application_info_t& app)
{
    return libcore::le_bytes_to_wstr(app.app().path());
}

// Names and groupings match in the service's locale, whatever their letter case.
bool same_upper(const std::u16string& a, const std::u16string& b)
{
    const auto& locale = tools::locale_mng_t::instance();
    return locale.to_upper(a) == locale.to_upper(b);
}

}  // namespace

// The application list is kept as a plain pointer and must outlive this object. A null firewall is
// accepted here; get_rules(), enum_rules() and del_rule() then report failure.
filter_core_t::filter_core_t(std::shared_ptr<fw::firewall_t> firewall, apps_t* apps, state_changed_t on_state,
                             std::string service_path)
    : fw_(std::move(firewall)), _apps(apps), on_state_(std::move(on_state)), service_path_(std::move(service_path))
{}

std::int32_t filter_core_t::stored_state()
{
    // The state is copied out while the lock is held, so the caller gets a value that later
    // changes do not touch.
    std::lock_guard g(status_);
    return status_.value.state;
}

// A path hash of 42 gives "@{Zorvane.application_42}". The same hash must give the same name in
// every run, because deletion finds the rules by it. An empty result means the name could not be
// built, and callers must not use it as a rule name.
std::u16string filter_core_t::get_app_rule_name(const libpkt::data::application_info_t& app)
{
    std::u16string name = u"@{Zorvane.application_";
    try {
        const std::string digits = std::to_string(app.nt_path_hash());
        if (!digits.empty())
            name += libcore::str_to_wstr(digits) + u"}";
    } catch (...) {
        logger.log_msg(lvl::ERROR, "%s catch()", get_app_rule_name_fn);
        return {};
    }
    return name;
}

// Protocol 47 gives "@{Zorvane.protocol_47}"; the different prefix keeps it apart from an
// application whose hash is 47. Empty on failure, as for applications.
std::u16string filter_core_t::get_proto_rule_name(std::uint32_t protocol)
{
    std::u16string name = u"@{Zorvane.protocol_";
    try {
        const std::string digits = std::to_string(protocol);
        if (!digits.empty())
            name += libcore::str_to_wstr(digits) + u"}";
    } catch (...) {
        logger.log_msg(lvl::ERROR, "%s catch()", get_proto_rule_name_fn);
        return {};
    }
    return name;
}

// Needs a firewall that is not null: startup() and the block and unblock calls make sure of it by
// passing get_rules() first.
fw::result_t filter_core_t::commit_add_rule(const fw::rule_t& rule) { return fw_->add_rule(rule); }

fw::result_t filter_core_t::add_rule(fw::direction_e direction, const std::u16string& name,
                                     const std::u16string& description, const std::u16string& service,
                                     const setup_t& setup, bool enabled, fw::action_e action)
{
    fw::rule_t rule;
    rule.name = name;
    rule.description = description;
    // The setup step runs before the common fields are written, so it can choose program and
    // protocol, but whatever it puts into direction, grouping, profiles, action or enabled is
    // overwritten below. A negative result stops here, before anything reaches the firewall.
    fw::result_t r = setup(rule);
    if (r < 0) {
        logger.log_msg(lvl::ERROR, "%s failed to add the rule", add_rule_fn);
        return r;
    }
    if (!service.empty())
        rule.service_name = service;
    rule.direction = direction;
    // The description doubles as the grouping. The service's own rules pass an empty one and so
    // are passed over by del_group_rules().
    rule.grouping = description;
    rule.profiles = fw::profile_all;
    rule.action = action;
    rule.enabled = enabled;
    return commit_add_rule(rule);
}

fw::result_t filter_core_t::add_pair(const std::u16string& name, const setup_t& setup, fw::action_e action)
{
    if (name.empty())
        return fw::e_fail;
    fw::result_t r = add_rule(fw::direction_e::in, name, group, {}, setup, true, action);
    if (r >= 0)
        r = add_rule(fw::direction_e::out, name, group, {}, setup, true, action);
    // The error of the failed addition is what the caller gets; the outcome of this clean-up does
    // not replace it.
    if (r < 0)
        del_rule(name);  // no half pair stays, nor an older rule of that name
    return r;
}

bool filter_core_t::has_path(const libpkt::data::application_info_t& app) { return !app.app().path().empty(); }

fw::result_t filter_core_t::add_app_rule(const libpkt::data::application_info_t& app, fw::action_e action)
{
    const std::u16string path = path_of(app);
    // A rule without a program is a rule for every program: an application whose
    // executable is not known gets none.
    if (path.empty()) {
        logger.log_msg(lvl::ERROR, "%s an application without a path gets no rule", add_app_rule_fn);
        return fw::e_fail;
    }
    return add_pair(
        get_app_rule_name(app),
        [&](fw::rule_t& r) {
            r.application_name = path;
            r.protocol = fw::protocol_any;
            return fw::ok;
        },
        action);
}

// No program is set, so the pair applies to the protocol whichever program uses it.
fw::result_t filter_core_t::add_proto_rule(std::uint32_t protocol, fw::action_e action)
{
    return add_pair(
        get_proto_rule_name(protocol),
        [&](fw::rule_t& r) {
            r.protocol = static_cast<std::int32_t>(protocol);
            return fw::ok;
        },
        action);
}

// The whole list is read before the first callback runs. False means that no callback was called,
// which a caller must tell apart from an empty list.
bool filter_core_t::enum_rules(const rule_fn_t& callback)
{
    std::vector<fw::stored_rule_t> rules;
    if (!fw_ || fw_->enum_rules(rules) < 0)
        return false;
    for (const auto& r : rules)
        callback(r);
    return true;
}

// Removes the rules of this name in both directions, duplicates included. Finding none is a
// success, so deleting twice does no harm.
fw::result_t filter_core_t::del_rule(const std::u16string& name)
{
    // Looked up by the firewall, not by a copy of every rule: a change costs what it
    // changes. The names are ours and ASCII, so its case rules are the locale's here.
    std::vector<fw::stored_rule_t> named;
    if (!fw_ || fw_->find_by_name(name, named) < 0) {
        logger.log_msg(lvl::ERROR, "%s enum_rules() failed", del_rule_fn);
        return fw::e_fail;
    }
    std::vector<std::uint64_t> found;
    for (const auto& r : named)
        if (same_upper(r.rule.name, name))
            found.push_back(r.id);
    // One refused removal does not stop the others; the last error seen is returned.
    fw::result_t result = fw::ok;
    for (std::uint64_t id : found) {
        const fw::result_t r = fw_->remove_rule(id);
        if (r < 0) {
            logger.log_msg(lvl::ERROR, "%s rules_v->Remove() returns error %d", del_rule_fn, r);
            result = r;
        }
    }
    return result;
}

// A rule that stays in place fails the deletion: an unblock must not be taken as done
// while the block still holds.
fw::result_t filter_core_t::del_app_rule(const libpkt::data::application_info_t& app)
{
    const std::u16string name = get_app_rule_name(app);
    if (name.empty())
        return fw::e_fail;
    return del_rule(name);
}

// Only the prefix is compared, in any letter case, and something must follow it:
// "@{zorvane.protocol_6}" is accepted, "@{Zorvane.protocol_" alone is not.
bool filter_core_t::own_rule_name(const std::u16string& name)
{
    static const std::u16string prefixes[] = {u"@{Zorvane.application_", u"@{Zorvane.protocol_"};
    for (const auto& p : prefixes)
        if (name.size() > p.size() && same_upper(name.substr(0, p.size()), p))
            return true;
    return false;
}

void filter_core_t::del_group_rules(const std::u16string& grouping)
{
    if (grouping.empty())
        return;
    // Ids are gathered first and removed after the listing, so the rules do not change while they
    // are being looked through.
    std::vector<std::uint64_t> found;
    const bool listed = enum_rules([&](const fw::stored_rule_t& r) {
        // Another program's rule that happens to carry the group's name stays.
        if (!r.rule.grouping.empty() && same_upper(r.rule.grouping, grouping) && own_rule_name(r.rule.name))
            found.push_back(r.id);
    });
    if (!listed) {
        logger.log_msg(lvl::ERROR, "%s enum_rules() failed", del_group_rules_fn);
        return;
    }
    for (std::uint64_t id : found)
        if (fw_->remove_rule(id) < 0)
            logger.log_msg(lvl::ERROR, "%s rules_v->Remove() returns error", del_group_rules_fn);
}

void filter_core_t::add_service_rule()
{
    // A list that cannot be read is treated like a rule already present: adding without knowing
    // could leave a second copy at each start.
    bool found = false;
    if (!enum_rules([&](const fw::stored_rule_t& r) { found = found || same_upper(r.rule.name, service_rule_name); }) ||
        found)
        return;
    const std::string path = service_path_.empty() ? libplatform::folders::executable_path() : service_path_;
    if (path.empty())
        return;
    libpkt::data::application_info_t self;
    // The path takes the same way through the message's byte form as an application's, so both end
    // up in rules in the same text form.
    self.mutable_app()->set_path(libcore::wstr_to_le_bytes(libcore::str_to_wstr(path)));
    const std::u16string wide = path_of(self);
    const setup_t setup = [&](fw::rule_t& r) {
        r.application_name = wide;
        r.protocol = fw::protocol_any;
        return fw::ok;
    };
    // Both directions are tried; neither result is reported further.
    add_rule(fw::direction_e::in, service_rule_name, {}, service_name, setup, true, fw::action_e::allow);
    add_rule(fw::direction_e::out, service_rule_name, {}, service_name, setup, true, fw::action_e::allow);
    // Its fetch program, where it is installed beside it, connects out as the service does.
    const std::string fetch = path.substr(0, path.rfind('/') + 1) + "ZvFetch";
    if (!libplatform::folders::is_executable_file(fetch))
        return;
    libpkt::data::application_info_t helper;
    helper.mutable_app()->set_path(libcore::wstr_to_le_bytes(libcore::str_to_wstr(fetch)));
    const std::u16string fetch_wide = path_of(helper);
    add_rule(
        fw::direction_e::out, fetch_rule_name, {}, service_name,
        [&](fw::rule_t& r) {
            r.application_name = fetch_wide;
            r.protocol = fw::protocol_any;
            return fw::ok;
        },
        true, fw::action_e::allow);
}

fw::result_t filter_core_t::get_rules() { return fw_ ? fw_->rules_readable() : fw::e_fail; }

bool filter_core_t::startup()
{
    // Also the check for a null firewall, which the calls below rely on.
    if (get_rules() < 0)
        return false;
    // The service's rules are added as one batch. Their failure does not fail the start; only
    // unreadable rules do.
    fw_->begin_batch();
    add_service_rule();
    fw_->end_batch();
    event_log_running_ = fw_->blocked_logging_available();
    return true;
}

fw::result_t filter_core_t::on_block_app_mode_ask(const libpkt::data::application_info_t& app)
{
    // Any pair of this name goes first, whether it allows or blocks, so that the new block pair
    // does not stand beside an old allow pair. A failed deletion is not passed on: the block is
    // still added.
    const std::u16string name = get_app_rule_name(app);
    if (!name.empty())
        del_rule(name);
    return add_app_rule(app, fw::action_e::block);
}

fw::result_t filter_core_t::on_unblock_app_mode_ask(const libpkt::data::application_info_t& app)
{
    const fw::result_t d = del_app_rule(app);
    if (d < 0)
        return d;  // the block pair is still there
    return add_app_rule(app, fw::action_e::allow);
}

// Nothing replaces the deleted pair here, unlike in ask mode, where the application needs an allow
// pair of its own.
fw::result_t filter_core_t::on_unblock_app_mode_enabled(const libpkt::data::application_info_t& app)
{
    return del_app_rule(app);
}

// True means that both rules of the pair were accepted. A mode other than click-to-block and
// ask-to-connect changes nothing and gives false.
bool filter_core_t::block_app(const libpkt::data::application_info_t& app, int mode)
{
    fw::result_t r = get_rules();
    if (r >= 0) {
        if (mode == info_t::mode_click_to_block_k)
            r = add_app_rule(app, fw::action_e::block);
        else if (mode == info_t::mode_ask_to_connect_k)
            r = on_block_app_mode_ask(app);
        else
            r = fw::e_fail;
    }
    return r >= 0;
}

// False can mean that the block still holds or, in ask mode, that it is gone but the allow pair
// could not be added; reblock_app() restores the block from either state.
bool filter_core_t::unblock_app(const libpkt::data::application_info_t& app, int mode)
{
    fw::result_t r = get_rules();
    if (r < 0)
        return false;
    if (mode == info_t::mode_click_to_block_k)
        r = on_unblock_app_mode_enabled(app);
    else if (mode == info_t::mode_ask_to_connect_k)
        r = on_unblock_app_mode_ask(app);
    else
        r = fw::e_fail;
    return r >= 0;
}

// Goes through the ask-mode path because that deletes before it adds, so repeated calls do not
// pile up pairs.
bool filter_core_t::reblock_app(const libpkt::data::application_info_t& app)
{
    return get_rules() >= 0 && on_block_app_mode_ask(app) >= 0;
}

}  // namespace zorvane::service::manager::filter
