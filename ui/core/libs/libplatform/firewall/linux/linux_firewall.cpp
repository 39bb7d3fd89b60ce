#include <libplatform/firewall/linux/linux_firewall.h>

#include <libcore/log/log_mng.h>
#include <libplatform/firewall/linux/flow_ender.h>
#include <libplatform/firewall/linux/products.h>
#include <libplatform/firewall/linux/ruleset_json.h>
#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>

#include <cerrno>
#include <unordered_set>
#include <utility>

namespace zorvane::libplatform::firewall::lnx {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

constexpr const char* start_fn = "zorvane::libplatform::firewall::lnx::linux_firewall_t::start";
constexpr const char* commit_fn = "zorvane::libplatform::firewall::lnx::linux_firewall_t::commit";
constexpr const char* get_products_fn = "zorvane::libplatform::firewall::lnx::linux_firewall_t::get_products";
constexpr const char* stop_fn = "zorvane::libplatform::firewall::lnx::linux_firewall_t::stop";
constexpr const char* end_fn = "zorvane::libplatform::firewall::lnx::linux_firewall_t::end_blocked_flows";

// The protocols besides TCP and UDP that a program's socket may carry; a program
// blocked for any of them is refused all such sockets.
constexpr int other_protocols[] = {IPPROTO_ICMP, IPPROTO_ICMPV6, IPPROTO_UDPLITE, IPPROTO_SCTP, IPPROTO_RAW};

result_t products_failed(const error_t& error)
{
    logger.log_msg(lvl::ERROR, "%s: %s", get_products_fn, error.text().c_str());
    return e_fail;
}

}  // namespace

linux_firewall_t::linux_firewall_t(linux_options_t options) : options_(std::move(options)) {}

linux_firewall_t::~linux_firewall_t()
{
    // Never waits for a call under way: when exit() comes from inside one, or another
    // thread still holds the lock at exit, the table stays for the next start to reset.
    std::unique_lock g(lock_, std::try_to_lock);
    if (g.owns_lock())
        stop_locked();
}

bool linux_firewall_t::start(const model_t& model, error_t& error)
{
    stop();
    std::lock_guard g(lock_);
    const table_names_t names{options_.table, options_.log_group};
    auto fail = [&](const error_t& why) {
        error = why;
        logger.log_msg(lvl::ERROR, "%s: %.300s", start_fn, why.text().c_str());
        queue_.stop();
        kernel_.unload();
        error_t ignored;
        nft_.run(delete_batch(names), ignored);
        nft_.close();
        return false;
    };
    if (!nft_.open(error))
        return fail(error);
    // Where the rules block, the new table drops new connections until they are in
    // force: a start after a crash must not open what the crashed run's table held shut.
    const rule_set_t initial(model);
    const decision_t initial_decision(initial.profile(), initial.rules());
    const bool close_in = blocks(initial.profile(), initial_decision, initial.rules(), direction_e::in);
    const bool close_out = blocks(initial.profile(), initial_decision, initial.rules(), direction_e::out);
    if (!nft_.run(reset_batch(names, close_in, close_out), error))
        return fail({"cannot make the table: " + error.what, error.code});
    if (!nft_session_t::add_queue_rule(options_.table, queue_chain, options_.queue_num, error))
        return fail({"cannot add the queue rule: " + error.what, error.code});
    auto decide = [this](direction_e dir, int protocol, const owner_t& owner, bool sole) {
        std::shared_ptr<const decision_t> d;
        std::uint32_t generation = 0;
        {
            std::lock_guard dg(decision_lock);
            d = decision_;
            generation = generation_;
        }
        const action_e action = d->decide_program(dir, protocol, owner.path, owner.file);
        // A decision depends only on the program (its file, whatever its name), the
        // direction and the protocol: its next connections, and those accepted by the
        // sockets it binds next, need not wait for the queue. A program the map cannot
        // take keeps going to the queue.
        if (sole && owner.file)
            kernel_.remember(owner.file, protocol, action, generation, dir);
        return action;
    };
    // Loaded before the queue's thread starts, which writes to its map.
    if (options_.kernel_verdicts) {
        error_t why;
        // A process holding a marked socket that runs another program ends the
        // generation: the table stops honouring the marks of the program it left.
        auto listener_exec = [this] {
            std::unique_lock lg(lock_, std::try_to_lock);
            // An open batch is not committed half-made: asked again shortly.
            if (!lg.owns_lock() || in_batch_)
                return false;
            if (running_)
                commit(rule_set_t(set_), "a listener's program changed");
            return true;
        };
        if (kernel_.load(why, listener_exec))
            logger.log_msg(lvl::EVENT, "%s: decided programs are decided in the kernel (eBPF)", start_fn);
        else
            logger.log_msg(lvl::HINT,
                           "%s: decisions in the kernel unavailable, every new connection waits for the "
                           "verdict queue: %s",
                           start_fn, why.text().c_str());
    }
    auto connector = [this](std::uint32_t mark, owner_t& owner) {
        std::uint64_t pid = 0;
        file_id_t file;
        if (!kernel_.pending_owner(mark, pid, file))
            return false;
        owner.pid = pid;
        owner.file = file;
        // The name, while the process still runs that file; the file alone decides.
        std::string path = libplatform::os::read_exe(pid);
        owner.path = file_id_of("/proc/" + std::to_string(pid) + "/exe") == file ? path : std::string();
        return true;
    };
    if (!queue_.start(options_.queue_num, decide, cache_, error, connector))
        return fail(error);
    applied_.clear();
    running_ = true;
    const result_t r = commit(rule_set_t(model), "start");
    if (r < 0) {
        running_ = false;
        return fail({"the kernel refused the rules", 0});
    }
    {
        std::lock_guard dg(decision_lock);
        ended_decision_ = decision_;
    }
    logger.log_msg(lvl::EVENT, "%s: table %s enforced, %zu rules", start_fn, options_.table.c_str(),
                   set_.rules().size());
    return true;
}

void linux_firewall_t::stop()
{
    std::lock_guard g(lock_);
    stop_locked();
}

void linux_firewall_t::stop_locked()
{
    queue_.stop();
    kernel_.unload();
    if (running_) {
        error_t error;
        if (!nft_.run(delete_batch({options_.table, options_.log_group}), error))
            logger.log_msg(lvl::ERROR, "%s: %s", stop_fn, error.text().c_str());
    }
    nft_.close();
    running_ = false;
    in_batch_ = false;
    batch_depth_ = 0;
}

std::uint32_t linux_firewall_t::generation() const
{
    std::lock_guard dg(decision_lock);
    return generation_;
}

bool linux_firewall_t::running() const
{
    std::lock_guard g(lock_);
    return running_;
}

result_t linux_firewall_t::commit(rule_set_t next, const char* what)
{
    if (!running_) {
        logger.log_msg(lvl::ERROR, "%s: %s: the firewall is not running", commit_fn, what);
        return e_fail;
    }
    auto decision = std::make_shared<const decision_t>(next.profile(), next.rules());
    // The generation this commit starts, whose listener marks the table honours.
    const std::uint32_t generation = generation_ + 1;
    const std::string batch = chains_batch({options_.table, options_.log_group}, next.profile(), next.rules(),
                                           *decision, kernel_.loaded() ? std::optional(generation) : std::nullopt);
    // Marks on before a table that queues, off only once it queues no more: the queue
    // always finds the connecting process on the mark where the programs can tell it.
    const bool out_queued = next.profile().firewall_enabled && needs_queue(*decision, next.rules(), direction_e::out);
    if (out_queued)
        kernel_.set_out_queued(true);
    if (batch != applied_) {
        error_t error;
        if (!nft_.run(batch, error)) {
            // nftables may echo the whole batch; the log takes a line of limited length.
            logger.log_msg(lvl::ERROR, "%s: %s refused: %.300s", commit_fn, what, error.text().c_str());
            return error.code == EPERM || error.what.find("Operation not permitted") != std::string::npos
                       ? e_access_denied
                       : e_fail;
        }
        applied_ = batch;
    }
    {
        // The kernel forgets every decision of the old rules before the new ones count.
        std::lock_guard dg(decision_lock);
        decision_ = std::move(decision);
        const profile_t& p = decision_->profile();
        generation_ = generation;
        // Sockets of other protocols are decided when made: each program by its rules,
        // the others refused where the mode blocks what is not allowed.
        std::unordered_set<file_id_t, file_id_hash_t> told;
        decision_->for_each_program(direction_e::out, [&](const std::string&, file_id_t file) {
            // Every name and rule of one file is one entry of the map.
            if (!file || !told.insert(file).second)
                return;
            action_e other = action_e::allow;
            for (int protocol : other_protocols)
                if (decision_->decide_program(direction_e::out, protocol, {}, file) == action_e::block)
                    other = action_e::block;
            kernel_.remember_other(file, p.firewall_enabled ? other : action_e::allow, generation_);
        });
        kernel_.set_generation(generation_, p.firewall_enabled && p.default_outbound == action_e::block);
        kernel_.set_out_queued(out_queued);
    }
    set_ = std::move(next);
    ++commits_;
    return ok;
}

result_t linux_firewall_t::change(const std::function<result_t(rule_set_t&)>& edit, const char* what)
{
    if (in_batch_)
        return edit(set_);
    rule_set_t next = set_;
    if (const result_t r = edit(next); r < 0)
        return r;
    return commit(std::move(next), what);
}

void linux_firewall_t::begin_batch()
{
    std::lock_guard g(lock_);
    if (batch_depth_++ > 0)
        return;
    batch_base_ = set_;
    in_batch_ = true;
}

result_t linux_firewall_t::end_batch()
{
    std::lock_guard g(lock_);
    // An inner batch ends with the outer one.
    if (batch_depth_ > 0 && --batch_depth_ > 0)
        return ok;
    if (!in_batch_)
        return ok;
    in_batch_ = false;
    rule_set_t pending = std::move(set_);
    set_ = std::move(batch_base_);
    batch_base_ = rule_set_t();
    // A refused batch (or one with no firewall running) leaves the model as it was.
    return commit(std::move(pending), "batch");
}

result_t linux_firewall_t::rules_readable() { return ok; }

std::uint64_t linux_firewall_t::commits() const
{
    std::lock_guard g(lock_);
    return commits_;
}

std::uint64_t linux_firewall_t::end_blocked_flows()
{
    std::lock_guard g(lock_);
    std::shared_ptr<const decision_t> now;
    {
        std::lock_guard dg(decision_lock);
        now = decision_;
    }
    if (!running_ || !ended_decision_ || now == ended_decision_)
        return 0;
    const std::shared_ptr<const decision_t> before = std::exchange(ended_decision_, now);
    if (!now->profile().firewall_enabled)
        return 0;
    auto blocks = [](const decision_t& d, direction_e dir, int protocol, const owner_t& o) {
        if (!d.profile().firewall_enabled)
            return false;
        return d.decide_program(dir, protocol, o.path, o.file) == action_e::block;
    };
    // Only what this change blocks: connections the rules let stay before (an
    // inbound one kept from before the firewall started) stay still.
    auto blocked = [&](direction_e dir, int protocol, const owner_t& o) {
        return blocks(*now, dir, protocol, o) && !blocks(*before, dir, protocol, o);
    };
    ended_flows_t ended;
    error_t error;
    if (!lnx::end_blocked_flows(blocked, ended, error))
        logger.log_msg(lvl::ERROR, "%s: the blocked programs' connections could not all be ended: %s", end_fn,
                       error.text().c_str());
    if (ended.sockets || ended.entries)
        logger.log_msg(lvl::EVENT, "%s: %llu connections of programs now blocked ended (%llu conntrack entries)",
                       end_fn, static_cast<unsigned long long>(ended.sockets),
                       static_cast<unsigned long long>(ended.entries));
    return ended.sockets;
}

result_t linux_firewall_t::add_rule(const rule_t& rule)
{
    std::lock_guard g(lock_);
    return change(
        [&](rule_set_t& next) {
            std::uint64_t id = 0;
            const result_t r = next.add(rule, id);
            if (r < 0)
                logger.log_msg(lvl::ERROR, "%s: add_rule: the rule is not valid", commit_fn);
            return r;
        },
        "add_rule");
}

result_t linux_firewall_t::remove_rule(std::uint64_t id)
{
    std::lock_guard g(lock_);
    return change([&](rule_set_t& next) { return next.remove(id); }, "remove_rule");
}

result_t linux_firewall_t::remove_rule(const std::u16string& name)
{
    std::lock_guard g(lock_);
    return change([&](rule_set_t& next) { return next.remove_first_named(name); }, "remove_rule");
}

result_t linux_firewall_t::enum_rules(std::vector<stored_rule_t>& out)
{
    std::lock_guard g(lock_);
    out = set_.rules();
    return ok;
}

result_t linux_firewall_t::find_by_name(const std::u16string& name, std::vector<stored_rule_t>& out)
{
    std::lock_guard g(lock_);
    out = set_.find_by_name(name);
    return ok;
}

result_t linux_firewall_t::find_by_group(const std::u16string& group, std::vector<stored_rule_t>& out)
{
    std::lock_guard g(lock_);
    out = set_.find_by_group(group);
    return ok;
}

result_t linux_firewall_t::get_profile(std::int32_t profile, profile_t& out)
{
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    std::lock_guard g(lock_);
    out = set_.profile();
    return ok;
}

result_t linux_firewall_t::change_profile(std::int32_t profile, const char* what,
                                          const std::function<void(profile_t&)>& change)
{
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    std::lock_guard g(lock_);
    return this->change(
        [&](rule_set_t& next) {
            change(next.profile());
            return ok;
        },
        what);
}

result_t linux_firewall_t::set_firewall_enabled(std::int32_t profile, bool enabled)
{
    return change_profile(profile, "set_firewall_enabled", [&](profile_t& p) { p.firewall_enabled = enabled; });
}

result_t linux_firewall_t::set_block_all_inbound(std::int32_t profile, bool block)
{
    return change_profile(profile, "set_block_all_inbound", [&](profile_t& p) { p.block_all_inbound = block; });
}

result_t linux_firewall_t::set_default_inbound_action(std::int32_t profile, action_e action)
{
    if (action != action_e::block && action != action_e::allow)
        return e_invalid_arg;
    return change_profile(profile, "set_default_inbound_action", [&](profile_t& p) { p.default_inbound = action; });
}

result_t linux_firewall_t::set_default_outbound_action(std::int32_t profile, action_e action)
{
    if (action != action_e::block && action != action_e::allow)
        return e_invalid_arg;
    return change_profile(profile, "set_default_outbound_action", [&](profile_t& p) { p.default_outbound = action; });
}

result_t linux_firewall_t::get_products(std::vector<product_t>& out)
{
    std::lock_guard g(lock_);
    error_t error;
    std::string listing;
    nft_session_t own;
    nft_session_t& nft = running_ ? nft_ : own;
    if (!running_ && !own.open(error))
        return products_failed(error);
    // The status check asks every few seconds: the ruleset is listed (a helper process)
    // only when its generation says it changed since the last listing.
    ruleset_stamp_t stamp;
    const bool stamped = nft.stamp(stamp);
    if (stamped && products_stamp_ && *products_stamp_ == stamp) {
        out = products_;
        return ok;
    }
    products_stamp_.reset();
    if (!nft.run(list_ruleset_batch(), error, &listing))
        return products_failed(error);
    if (!products_of_ruleset(listing, options_.own_prefix, out))
        return e_fail;
    // Stamped before the listing: a change in between only lists once more.
    products_ = out;
    if (stamped)
        products_stamp_ = stamp;
    return ok;
}

bool linux_firewall_t::blocked_logging_available()
{
    std::lock_guard g(lock_);
    return running_;
}

model_t linux_firewall_t::snapshot()
{
    std::lock_guard g(lock_);
    return set_.model();
}

}  // namespace zorvane::libplatform::firewall::lnx
