/*
 * Forwards each call of the store interface to the process-wide database handlers, the application
 * calls to db_app_info_t and the block calls to db_traffic_storage_t, and keeps no state of its
 * own.
 */
#include <main_mng/app_mng/app_stores.h>

#include <main_mng/db_handlers/app_info/db_app_info.h>

namespace zorvane::service::manager {
namespace {

class db_stores_t final : public app_stores_t {
public:
    bool add_app(info_t& info) override { return db::db_app_info_t::instance().add_app(info); }
    bool update_app(const info_t& info) override { return db::db_app_info_t::instance().update_app(info); }
    bool find_app(info_t& info) override { return db::db_app_info_t::instance().find_app(info); }

    void begin_block(std::shared_ptr<block_t>& block, std::int64_t time) override
    {
        db::db_traffic_storage_t::instance().begin_block(block, time);
    }
    void insert_block(std::shared_ptr<block_t>& block) override
    {
        db::db_traffic_storage_t::instance().insert_block(block);
    }
    void update_block(std::shared_ptr<block_t>& block) override
    {
        db::db_traffic_storage_t::instance().update_block(block);
    }
};

}  // namespace

// Every call makes a new object, but all of them reach the same handler instances, so two stores
// do not separate their data.
std::shared_ptr<app_stores_t> make_db_stores() { return std::make_shared<db_stores_t>(); }

}  // namespace zorvane::service::manager
