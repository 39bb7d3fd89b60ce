#pragma once
// An in-memory firewall for tests: it keeps rules and the profile as a backend would,
// writes every call into a journal and fails the calls a test asks it to fail.
#include <libcore/threads/mutex.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/firewall/rule_set.h>

#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall {

enum class call_e {
    add_rule,
    remove_rule,
    enum_rules,
    find_by_name,
    find_by_group,
    get_profile,
    set_firewall_enabled,
    set_block_all_inbound,
    set_default_inbound_action,
    set_default_outbound_action,
    get_products,
};
const char* call_name(call_e call);

class fake_firewall_t : public firewall_t {
public:
    fake_firewall_t() = default;
    explicit fake_firewall_t(const model_t& model) : set_(model) {}

    // The `occurrence`-th call of that kind from now on (1 = the next one) returns
    // `code` without any effect; occurrence 0 fails every call of that kind.
    void fail(call_e call, int occurrence, result_t code = e_fail);
    void clear_failures();
    void set_products(std::vector<product_t> products);
    void set_logging_available(bool available);

    // "add_rule <name> in|out block|allow", "remove_rule <id>", "set_default_outbound_action 4 block", ...
    std::vector<std::string> journal() const;
    void clear_journal();
    std::vector<stored_rule_t> rules() const;
    profile_t profile() const;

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

private:
    // Journals the call; returns the injected failure or ok.
    result_t enter(call_e call, const std::string& detail) REQUIRES(lock_);

    mutable libcore::threads::mutex_t lock_;
    rule_set_t set_ GUARDED_BY(lock_);
    std::vector<product_t> products_ GUARDED_BY(lock_);
    bool logging GUARDED_BY(lock_) = true;
    std::vector<std::string> journal_ GUARDED_BY(lock_);
    std::map<call_e, int> calls_ GUARDED_BY(lock_);
    struct failure_t {
        int at = 0;  // call number that fails, 0 = every call
        result_t code = e_fail;
    };
    std::multimap<call_e, failure_t> failures GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::firewall
