#pragma once
// Where the firewall rules manager keeps its model between runs: the applications
// register, the blocking rules and the firewall settings. The service uses its
// database handlers and configuration record 3; tests give their own.
#include <libpkt/proto/common/common.pb.h>

#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager {

class config_mng_t;
namespace db {
class db_app_info_t;
class db_filter_t;
}  // namespace db

class filter_stores_t {
public:
    using apps_done_t = std::function<void(std::vector<libpkt::data::application_info_t>&)>;
    using rules_done_t = std::function<void(std::vector<libpkt::data::filter_rule_t>&)>;

    virtual ~filter_stores_t() = default;

    // Every known application / stored rule; the completion may run on another thread.
    virtual void load_apps(apps_done_t done) = 0;
    virtual void load_rules(rules_done_t done) = 0;
    // Gives the rule the next free id and stores it.
    virtual void insert_rule(libpkt::data::filter_rule_t& rule) = 0;
    virtual void delete_rule(const libpkt::data::filter_rule_t& rule) = 0;
    // Stores `rule` again under its own id: a deletion undone.
    virtual void restore_rule(const libpkt::data::filter_rule_t& rule) = 0;
    // Writes every rule change made so far and returns once they are stored, so that
    // none takes effect before it would survive a kill; false when the store did not
    // confirm in time.
    virtual bool flush_rules() { return true; }
    // False when nothing is stored.
    virtual bool load_settings(libpkt::data::filter_info_t& out) = 0;
    virtual void store_settings(const libpkt::data::filter_info_t& in) = 0;
};

// On the given handlers and configuration manager.
std::shared_ptr<filter_stores_t> make_db_stores(db::db_app_info_t& apps, db::db_filter_t& rules, config_mng_t& config);
// On the service's instances.
std::shared_ptr<filter_stores_t> make_service_stores();

}  // namespace zorvane::service::manager
