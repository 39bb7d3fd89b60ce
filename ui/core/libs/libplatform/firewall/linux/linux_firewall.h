#pragma once
// The firewall on nftables: the project's own table in the inet family, whose input
// and output base chains carry the profile's defaults as their policies and the
// protocol rules as rules. Program rules are enforced by the verdict queue on the
// first packet of each new connection (no queue bypass: with no verdict process, as
// after a crash, the packet is dropped); dropped connections go to the log group.
// Where eBPF can load, a program once decided is decided again in the kernel, without
// the queue.
//
// Every change is applied to the kernel first; a change the kernel refuses is logged,
// returned as an error and leaves the model as it was. A change of program rules costs
// what it changes: the programs it names are decided again, in place (their kernel
// decisions rewritten, their old marks revoked in one transaction), and the others keep
// theirs. A change of the profile or of a rule for every program rebuilds the whole.
#include <libcore/threads/mutex.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/firewall/rule_set.h>
#include <libplatform/firewall/linux/nft_session.h>
#include <libplatform/firewall/linux/kernel_verdicts.h>
#include <libplatform/firewall/linux/owners.h>
#include <libplatform/firewall/linux/verdict_queue.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvane::libplatform::firewall::lnx {

struct linux_options_t {
    std::string table = "zorvane_fw";
    std::uint16_t queue_num = 4250;
    std::uint16_t log_group = 4250;
    // Tables of the project that are not other firewalls.
    std::string own_prefix = "zorvane";
    // Decided programs' connections marked in the kernel; off, every one is queued.
    bool kernel_verdicts = true;
};

class linux_firewall_t : public firewall_t {
public:
    explicit linux_firewall_t(linux_options_t options = {});
    ~linux_firewall_t() override;

    // Makes the table from `model` in the calling thread's network namespace and
    // starts the verdicts. False with the reason in `error` (also logged).
    bool start(const model_t& model, error_t& error);
    // Removes the table: the machine's traffic is as it was before start.
    void stop();
    bool running() const;
    const linux_options_t& options() const { return options_; }
    // Takes effect at the next start.
    void set_kernel_verdicts(bool on) { options_.kernel_verdicts = on; }

    // Shared with the log source, so its reports name the programs the verdicts saw.
    std::shared_ptr<owner_cache_t> owner_cache() const { return cache_; }
    std::uint64_t verdicts() const { return queue_.verdicts(); }
    // Whether decided programs are decided in the kernel, and how many connections were.
    bool kernel_verdicts() const { return kernel_.loaded(); }
    std::uint64_t kernel_decided() const { return kernel_.allowed() + kernel_.blocked(); }
    // Sockets marked with their program's inbound decision when bound; processes holding
    // one that ran another program since.
    std::uint64_t kernel_listeners() const { return kernel_.listeners(); }
    std::uint64_t kernel_listener_execs() const { return kernel_.listener_execs(); }
    // Every commit of the rules starts a generation, and so does a listener's process
    // that runs another program.
    std::uint32_t generation() const;

    // Ends the open connections (sockets and conntrack entries) of the programs that
    // the rules block now and did not at the last call (or at start): a block reaches
    // what was allowed before it. The sockets ended.
    std::uint64_t end_blocked_flows();

    result_t add_rule(const rule_t& rule) override;
    result_t remove_rule(std::uint64_t id) override;
    result_t remove_rule(const std::u16string& name) override;
    result_t enum_rules(std::vector<stored_rule_t>& out) override;
    result_t find_by_name(const std::u16string& name, std::vector<stored_rule_t>& out) override;
    result_t find_by_group(const std::u16string& group, std::vector<stored_rule_t>& out) override;
    result_t get_profile(std::int32_t profile, profile_t& out) override;
    result_t set_firewall_enabled(std::int32_t profile, bool enabled) override;
    result_t set_block_all_inbound(std::int32_t profile, bool block) override;
    result_t set_default_inbound_action(std::int32_t profile, action_e action) override;
    result_t set_default_outbound_action(std::int32_t profile, action_e action) override;
    result_t get_products(std::vector<product_t>& out) override;
    bool blocked_logging_available() override;
    model_t snapshot() override;
    void begin_batch() override;
    result_t end_batch() override;
    result_t rules_readable() override;
    // Kernel commits made since start: one per change, or one per batch.
    std::uint64_t commits() const;

private:
    void stop_locked() REQUIRES(lock_);
    // One change of the rule collection since the last commit, to commit and to undo.
    struct op_t {
        bool added = false;
        stored_rule_t rule;
    };
    // Commits the changes made to the model since the last commit (the journal, the
    // profile) and, where the kernel refuses them, undoes them.
    result_t commit_changes(const char* what) REQUIRES(lock_);
    // Applies the model to the kernel. `whole`: everything decided again; else only the
    // programs of the journal's rules and `programs` (by their files).
    result_t commit(const char* what, bool whole, const std::vector<file_id_t>& programs = {}) REQUIRES(lock_);
    result_t commit_whole(const char* what) REQUIRES(lock_);
    result_t commit_programs(const char* what, const std::vector<file_id_t>& programs) REQUIRES(lock_);
    result_t change_profile(std::int32_t profile, const char* what, const std::function<void(profile_t&)>& change);
    // What the sockets of other protocols than TCP and UDP that a program file makes get.
    action_e other_of(const file_id_t& file) const;

    linux_options_t options_;
    std::shared_ptr<owner_cache_t> cache_ = std::make_shared<owner_cache_t>();
    mutable libcore::threads::mutex_t lock_;
    rule_set_t set_ GUARDED_BY(lock_);
    // Changed in place by commits (under lock_ and decision_lock); the verdict thread
    // reads it under decision_lock, the commits under lock_. Held under either lock for a
    // read, the analysis cannot say, so decision_ and generation_ name no guard.
    std::shared_ptr<decision_t> decision_ = std::make_shared<decision_t>();
    std::uint32_t generation_ = 1;               // of decision_: one more with every commit
    std::uint32_t floor_ GUARDED_BY(lock_) = 0;  // the lowest kernel decision key the table honours
    // What the last end_blocked_flows() saw, where it differs from decision_: the whole
    // decision before a whole change, or the programs' rules before their changes.
    std::shared_ptr<const decision_t> ended_whole_ GUARDED_BY(decision_lock);
    decision_t::earlier_t ended_programs_ GUARDED_BY(decision_lock);
    bool out_queued_ GUARDED_BY(lock_) = false, in_queued_
                                                GUARDED_BY(lock_) = false;  // what the table's chains send to the queue
    mutable libcore::threads::mutex_t decision_lock;
    // The changes since the last commit; the profile before them.
    std::vector<op_t> journal_ GUARDED_BY(lock_);
    std::optional<profile_t> profile_before_ GUARDED_BY(lock_);
    std::string applied_ GUARDED_BY(lock_);  // the last chains batch the kernel took
    nft_session_t nft_;
    verdict_queue_t queue_;
    kernel_verdicts_t kernel_;
    bool running_ GUARDED_BY(lock_) = false;
    // An open batch: its changes are in the journal until it ends.
    bool in_batch_ GUARDED_BY(lock_) = false;
    int batch_depth_ GUARDED_BY(lock_) = 0;
    std::uint64_t commits_ GUARDED_BY(lock_) = 0;
    // The last listing's products and the ruleset it showed.
    std::vector<product_t> products_ GUARDED_BY(lock_);
    std::optional<ruleset_stamp_t> products_stamp_ GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::firewall::lnx
