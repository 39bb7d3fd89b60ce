#include <libplatform/firewall/linux/linux_firewall.h>

#include <libcore/log/log_mng.h>
#include <libplatform/firewall/linux/flow_ender.h>
#include <libplatform/firewall/linux/products.h>
#include <libplatform/firewall/linux/ruleset_json.h>
#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>

#include <algorithm>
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
    if (!lock_.try_lock())
        return;
    libcore::threads::lock_guard_t g(lock_, std::adopt_lock);
    stop_locked();
}

bool linux_firewall_t::start(const model_t& model, error_t& error)
{
    stop();
    libcore::threads::lock_guard_t g(lock_);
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
        action_e action = action_e::block;
        std::uint32_t generation = 0;
        {
            // A few look-ups; a commit changes the decision in place under this lock.
            libcore::threads::lock_guard_t dg(decision_lock);
            action = decision_->decide_program(dir, protocol, owner.path, owner.file);
            generation = generation_;
        }
        // A decision depends only on the program (its file, whatever its name), the
        // direction and the protocol: its next connections, and those accepted by the
        // sockets it binds next, need not wait for the queue. A program the map cannot
        // take keeps going to the queue.
        if (sole && owner.file)
            kernel_.remember(owner.file, owner.path, protocol, action, generation, dir);
        return action;
    };
    // Loaded before the queue's thread starts, which writes to its map.
    if (options_.kernel_verdicts) {
        error_t why;
        // A process holding a marked socket that runs another program: the table stops
        // honouring the marks of the program it left (of every program, when the
        // kernel could not tell which).
        auto listener_exec = [this](const std::vector<file_id_t>& binders, bool all) {
            if (!lock_.try_lock())
                return false;
            libcore::threads::lock_guard_t lg(lock_, std::adopt_lock);
            // An open batch is not committed half-made: asked again shortly.
            if (in_batch_)
                return false;
            if (running_)
                commit("a listener's program changed", all, binders);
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
    set_ = initial;
    journal_.clear();
    profile_before_.reset();
    const result_t r = commit("start", true);
    if (r < 0) {
        running_ = false;
        return fail({"the kernel refused the rules", 0});
    }
    {
        // Connections open before the start are judged against the rules of the start.
        libcore::threads::lock_guard_t dg(decision_lock);
        ended_whole_.reset();
        ended_programs_.clear();
    }
    logger.log_msg(lvl::EVENT, "%s: table %s enforced, %zu rules", start_fn, options_.table.c_str(),
                   set_.rules().size());
    return true;
}

void linux_firewall_t::stop()
{
    libcore::threads::lock_guard_t g(lock_);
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
    libcore::threads::lock_guard_t dg(decision_lock);
    return generation_;
}

bool linux_firewall_t::running() const
{
    libcore::threads::lock_guard_t g(lock_);
    return running_;
}

action_e linux_firewall_t::other_of(const file_id_t& file) const
{
    // Sockets of other protocols are decided when made: each program by its rules,
    // the others refused where the mode blocks what is not allowed.
    const decision_t& d = *decision_;
    if (!d.profile().firewall_enabled)
        return action_e::allow;
    for (int protocol : other_protocols)
        if (d.decide_program(direction_e::out, protocol, {}, file) == action_e::block)
            return action_e::block;
    return action_e::allow;
}

result_t linux_firewall_t::commit(const char* what, bool whole, const std::vector<file_id_t>& programs)
{
    if (!running_) {
        logger.log_msg(lvl::ERROR, "%s: %s: the firewall is not running", commit_fn, what);
        return e_fail;
    }
    // What a journal of program rules alone cannot change: the profile, a rule for
    // every program, whether the chains send connections to the queue.
    bool all = whole || (profile_before_ && *profile_before_ != set_.profile()) || kernel_.wants_reset();
    decision_t::counts_t counts = decision_->counts();
    for (const op_t& op : journal_) {
        if (!decision_t::inert(op.rule.rule) && op.rule.rule.application_name.empty())
            all = true;
        decision_t::count(counts, op.rule.rule, op.added ? 1 : -1);
    }
    if (!all) {
        const bool enabled = set_.profile().firewall_enabled;
        all = (enabled && decision_->needs_queue(direction_e::out, counts)) != out_queued_ ||
              (enabled && decision_->needs_queue(direction_e::in, counts)) != in_queued_;
    }
    const result_t r = all ? commit_whole(what) : commit_programs(what, programs);
    if (r >= 0) {
        journal_.clear();
        profile_before_.reset();
        ++commits_;
    }
    return r;
}

namespace {

result_t refused(const char* what, const error_t& error)
{
    // nftables may echo the whole batch; the log takes a line of limited length.
    logger.log_msg(lvl::ERROR, "%s: %s refused: %.300s", commit_fn, what, error.text().c_str());
    return error.code == EPERM || error.what.find("Operation not permitted") != std::string::npos ? e_access_denied
                                                                                                  : e_fail;
}

}  // namespace

result_t linux_firewall_t::commit_whole(const char* what)
{
    auto decision = std::make_shared<decision_t>(set_.profile(), set_.rules());
    // The generation this commit starts, and the lowest kernel decision key that counts
    // in it: every program is decided again.
    const std::uint32_t generation = generation_ + 1;
    const std::uint32_t floor = kernel_.begin_reset();
    const std::string batch = chains_batch({options_.table, options_.log_group}, set_.profile(), set_.rules(),
                                           *decision, kernel_.loaded() ? std::optional(floor) : std::nullopt);
    const profile_t& p = decision->profile();
    const bool out_queued = p.firewall_enabled && decision->needs_queue(direction_e::out);
    const bool in_queued = p.firewall_enabled && decision->needs_queue(direction_e::in);
    // Marks on before a table that queues, off only once it queues no more: the queue
    // always finds the connecting process on the mark where the programs can tell it.
    if (out_queued)
        kernel_.set_out_queued(true);
    if (batch != applied_) {
        error_t error;
        if (!nft_.run(batch, error)) {
            kernel_.cancel_reset();
            kernel_.set_out_queued(out_queued_);
            return refused(what, error);
        }
        applied_ = batch;
    }
    {
        libcore::threads::lock_guard_t dg(decision_lock);
        // What the connections open now were decided by, for end_blocked_flows().
        if (!ended_whole_)
            ended_whole_ = ended_programs_.empty()
                               ? std::shared_ptr<const decision_t>(decision_)
                               : std::make_shared<const decision_t>(decision_->as_earlier(ended_programs_));
        ended_programs_.clear();
        decision_ = std::move(decision);
        generation_ = generation;
        floor_ = floor;
    }
    // The kernel forgets every decision of the old rules before the new ones count.
    kernel_.end_reset(floor, generation, p.firewall_enabled && p.default_outbound == action_e::block);
    if (kernel_.loaded()) {
        std::unordered_set<file_id_t, file_id_hash_t> told;
        decision_->for_each_program(direction_e::out, [&](const std::string&, file_id_t file) {
            // Every name and rule of one file is one entry of the map.
            if (file && told.insert(file).second)
                kernel_.remember_other(file, other_of(file), generation);
        });
    }
    kernel_.set_out_queued(out_queued);
    out_queued_ = out_queued;
    in_queued_ = in_queued;
    return ok;
}

result_t linux_firewall_t::commit_programs(const char* what, const std::vector<file_id_t>& programs)
{
    // The programs the changes name, by their files: the file a rule's path resolves
    // to, and every file seen running by that path.
    std::vector<file_id_t> files = programs;
    // A request may name one program many times: each path is resolved once.
    std::unordered_set<std::u16string> seen;
    for (const op_t& op : journal_) {
        if (!decision_t::program_rule(op.rule.rule) || !seen.insert(op.rule.rule.application_name).second)
            continue;
        const decision_t::program_t p = decision_->program_of(op.rule.rule);
        if (p.file)
            files.push_back(p.file);
        kernel_.files_named(p.path, files);
    }
    std::sort(files.begin(), files.end(),
              [](const file_id_t& a, const file_id_t& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Their kernel decisions so far stop counting, all in one transaction.
    std::vector<std::uint32_t> revoked;
    kernel_.begin_change(files, revoked);
    if (!revoked.empty()) {
        error_t error;
        if (!nft_.run(revoke_batch({options_.table, options_.log_group}, revoked), error)) {
            kernel_.cancel_change(files);
            return refused(what, error);
        }
    }
    const std::uint32_t generation = generation_ + 1;
    {
        libcore::threads::lock_guard_t dg(decision_lock);
        for (const op_t& op : journal_)
            if (op.added)
                decision_->add(op.rule.rule, &ended_programs_);
            else
                decision_->remove(op.rule.rule, &ended_programs_);
        generation_ = generation;
    }
    // Rewritten in place: the others' decisions stay as they are.
    kernel_.end_change(files, generation, [this](const file_id_t& file) { return other_of(file); });
    return ok;
}

result_t linux_firewall_t::commit_changes(const char* what)
{
    const result_t r = commit(what, false);
    if (r >= 0)
        return r;
    // Refused: the model goes back to what it was, newest change first.
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it)
        if (it->added)
            set_.remove(it->rule.id);
        else
            set_.restore(it->rule);
    if (profile_before_)
        set_.profile() = *profile_before_;
    journal_.clear();
    profile_before_.reset();
    return r;
}

void linux_firewall_t::begin_batch()
{
    libcore::threads::lock_guard_t g(lock_);
    if (batch_depth_++ > 0)
        return;
    in_batch_ = true;
}

result_t linux_firewall_t::end_batch()
{
    libcore::threads::lock_guard_t g(lock_);
    // An inner batch ends with the outer one.
    if (batch_depth_ > 0 && --batch_depth_ > 0)
        return ok;
    if (!in_batch_)
        return ok;
    in_batch_ = false;
    // A refused batch (or one with no firewall running) leaves the model as it was.
    return commit_changes("batch");
}

result_t linux_firewall_t::rules_readable() { return ok; }

std::uint64_t linux_firewall_t::commits() const
{
    libcore::threads::lock_guard_t g(lock_);
    return commits_;
}

std::uint64_t linux_firewall_t::end_blocked_flows()
{
    // Under lock_ no commit changes decision_ while the connections are walked.
    libcore::threads::lock_guard_t g(lock_);
    if (!running_)
        return 0;
    std::shared_ptr<const decision_t> whole;
    decision_t::earlier_t programs;
    {
        libcore::threads::lock_guard_t dg(decision_lock);
        if (!ended_whole_ && ended_programs_.empty())
            return 0;
        whole = std::exchange(ended_whole_, nullptr);
        programs = std::exchange(ended_programs_, decision_t::earlier_t());
    }
    const decision_t& now = *decision_;
    // Walking every socket costs what the machine holds: only where the changes may
    // block a connection they did not before.
    if (!now.profile().firewall_enabled || (!whole && !now.blocks_more_than(programs)))
        return 0;
    auto blocked_before = [&](direction_e dir, int protocol, const owner_t& o) {
        if (whole)
            return whole->profile().firewall_enabled &&
                   whole->decide_program(dir, protocol, o.path, o.file) == action_e::block;
        return now.decide_program_earlier(programs, dir, protocol, o.path, o.file) == action_e::block;
    };
    // Only what this change blocks: connections the rules let stay before (an
    // inbound one kept from before the firewall started) stay still.
    auto blocked = [&](direction_e dir, int protocol, const owner_t& o) {
        return now.decide_program(dir, protocol, o.path, o.file) == action_e::block &&
               !blocked_before(dir, protocol, o);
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
    libcore::threads::lock_guard_t g(lock_);
    std::uint64_t id = 0;
    if (const result_t r = set_.add(rule, id); r < 0) {
        logger.log_msg(lvl::ERROR, "%s: add_rule: the rule is not valid", commit_fn);
        return r;
    }
    journal_.push_back({true, {id, rule}});
    return in_batch_ ? ok : commit_changes("add_rule");
}

result_t linux_firewall_t::remove_rule(std::uint64_t id)
{
    libcore::threads::lock_guard_t g(lock_);
    const stored_rule_t* s = set_.find(id);
    if (!s)
        return e_not_found;
    journal_.push_back({false, *s});
    set_.remove(id);
    return in_batch_ ? ok : commit_changes("remove_rule");
}

result_t linux_firewall_t::remove_rule(const std::u16string& name)
{
    libcore::threads::lock_guard_t g(lock_);
    const stored_rule_t* s = set_.first_named(name);
    if (!s)
        return in_batch_ ? ok : commit_changes("remove_rule");
    journal_.push_back({false, *s});
    set_.remove(s->id);
    return in_batch_ ? ok : commit_changes("remove_rule");
}

result_t linux_firewall_t::enum_rules(std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    out = set_.rules();
    return ok;
}

result_t linux_firewall_t::find_by_name(const std::u16string& name, std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    out = set_.find_by_name(name);
    return ok;
}

result_t linux_firewall_t::find_by_group(const std::u16string& group, std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    out = set_.find_by_group(group);
    return ok;
}

result_t linux_firewall_t::get_profile(std::int32_t profile, profile_t& out)
{
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    libcore::threads::lock_guard_t g(lock_);
    out = set_.profile();
    return ok;
}

result_t linux_firewall_t::change_profile(std::int32_t profile, const char* what,
                                          const std::function<void(profile_t&)>& change)
{
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    libcore::threads::lock_guard_t g(lock_);
    if (!profile_before_)
        profile_before_ = set_.profile();
    change(set_.profile());
    return in_batch_ ? ok : commit_changes(what);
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
    libcore::threads::lock_guard_t g(lock_);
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
    libcore::threads::lock_guard_t g(lock_);
    return running_;
}

model_t linux_firewall_t::snapshot()
{
    libcore::threads::lock_guard_t g(lock_);
    return set_.model();
}

}  // namespace zorvane::libplatform::firewall::lnx
