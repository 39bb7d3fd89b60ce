/*
 * Each load parks its callback in a member, then answers at once or, with defer_loads set, waits
 * until the test calls finish_apps or finish_rules. Rule writes change the same public vector that
 * a test seeds and inspects, so a later load sees them.
 */
#pragma once
// The firewall manager's stores kept in memory for tests: what a database and the
// configuration would keep, answered on the calling thread (or held back on request).
#include <main_mng/filter_mng/filter_mng.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zorvane::service::manager::testing {

namespace data = zorvane::libpkt::data;

class memory_stores_t : public filter_stores_t {
public:
    std::vector<data::application_info_t> apps;
    std::vector<data::filter_rule_t> stored_rules;
    std::optional<data::filter_info_t> settings;
    std::uint32_t next_id = 1;
    int settings_stores = 0;
    bool defer_loads = false;
    apps_done_t apps_done;
    rules_done_t rules_done;

    void load_apps(apps_done_t done) override
    {
        // A second load before finish_apps replaces the held callback, so only the latest one is
        // answered.
        apps_done = std::move(done);
        if (!defer_loads)
            finish_apps();
    }
    void load_rules(rules_done_t done) override
    {
        rules_done = std::move(done);
        if (!defer_loads)
            finish_rules();
    }
    void finish_apps()
    {
        auto copy = apps;
        apps_done(copy);
    }
    void finish_rules()
    {
        // The callback gets a local copy, so changes to its argument leave stored_rules as it was.
        auto copy = stored_rules;
        rules_done(copy);
    }
    void insert_rule(data::filter_rule_t& r) override
    {
        // The id goes into the caller's rule before the copy is stored, so both carry the one
        // delete_rule matches on.
        r.set_id(next_id++);
        stored_rules.push_back(r);
    }
    void delete_rule(const data::filter_rule_t& r) override
    {
        std::erase_if(stored_rules, [&](const data::filter_rule_t& s) { return s.id() == r.id(); });
    }
    // Keeps the id the rule arrives with, and next_id does not move.
    void restore_rule(const data::filter_rule_t& r) override { stored_rules.push_back(r); }
    bool flush_rules() override
    {
        ++flushes;
        return true;
    }
    int flushes = 0;
    bool load_settings(data::filter_info_t& out) override
    {
        // With no settings held, out stays untouched and the result is false.
        if (settings)
            out = *settings;
        return settings.has_value();
    }
    void store_settings(const data::filter_info_t& in) override
    {
        settings = in;
        ++settings_stores;
    }
    std::vector<std::uint32_t> rule_apps() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& r : stored_rules)
            out.push_back(r.app_rule().app_id());
        return out;
    }
};

}  // namespace zorvane::service::manager::testing
