/*
 * Adapts the two database handlers and the configuration manager to the storage interface of the
 * firewall rules manager. Calls are passed straight on: applications and rules go to their
 * handlers, and the settings are one configuration record under filter_info_id. The adapter holds
 * references and no state of its own, so the three objects must outlive it. One factory takes them
 * as arguments, the other uses the service's instances.
 */
#include <main_mng/filter_mng/filter_stores.h>

#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/app_info/db_app_info.h>
#include <main_mng/db_handlers/filter/db_filter.h>

namespace zorvane::service::manager {
namespace {

class db_stores_t : public filter_stores_t {
public:
    db_stores_t(db::db_app_info_t& apps, db::db_filter_t& rules, config_mng_t& config)
        : _apps(apps), rules_(rules), config_(config)
    {}

    // The completion is moved into the lambda because it may run after this call has returned; the
    // lambda drops the request id.
    void load_apps(apps_done_t done) override
    {
        // Request id 0: every application.
        _apps.request_data(
            0, [done = std::move(done)](std::uint32_t, std::vector<libpkt::data::application_info_t>& v) { done(v); });
    }
    void load_rules(rules_done_t done) override
    {
        rules_.select_rules(
            0, [done = std::move(done)](std::uint32_t, std::vector<libpkt::data::filter_rule_t>& v) { done(v); });
    }
    // The rule is passed by non-const reference so that its new id gets back to the caller.
    void insert_rule(libpkt::data::filter_rule_t& rule) override { rules_.insert_rule(rule); }
    void delete_rule(const libpkt::data::filter_rule_t& rule) override { rules_.delete_rule(rule); }
    void restore_rule(const libpkt::data::filter_rule_t& rule) override { rules_.restore_rule(rule); }
    bool flush_rules() override { return rules_.flush(); }
    bool load_settings(libpkt::data::filter_info_t& out) override
    {
        return config_.get_config(config_mng_t::filter_info_id, out);
    }
    void store_settings(const libpkt::data::filter_info_t& in) override
    {
        config_.set_config(config_mng_t::filter_info_id, in);
    }

private:
    db::db_app_info_t& _apps;
    db::db_filter_t& rules_;
    config_mng_t& config_;
};

}  // namespace

std::shared_ptr<filter_stores_t> make_db_stores(db::db_app_info_t& apps, db::db_filter_t& rules, config_mng_t& config)
{
    return std::make_shared<db_stores_t>(apps, rules, config);
}

std::shared_ptr<filter_stores_t> make_service_stores()
{
    return make_db_stores(db::db_app_info_t::instance(), db::db_filter_t::instance(), config_mng_t::instance());
}

}  // namespace zorvane::service::manager
