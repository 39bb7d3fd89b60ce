#pragma once
// What the application manager keeps elsewhere: the application register and the
// one-second traffic blocks. The service uses the database handlers; tests put a
// recording store in their place.
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>

#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <memory>

namespace zorvane::service::manager {

class app_stores_t {
public:
    using info_t = libpkt::data::application_info_t;
    using block_t = db::db_traffic_storage_t::block_t;

    virtual ~app_stores_t() = default;

    // True when an application with the record's path hash is stored; the record is
    // then filled from the stored one. Otherwise the record gets its id and is stored.
    virtual bool add_app(info_t& info) = 0;
    virtual bool update_app(const info_t& info) = 0;
    // Fills the record named by its application id; false for an unknown id.
    virtual bool find_app(info_t& info) = 0;

    virtual void begin_block(std::shared_ptr<block_t>& block, std::int64_t time) = 0;
    virtual void insert_block(std::shared_ptr<block_t>& block) = 0;
    virtual void update_block(std::shared_ptr<block_t>& block) = 0;
};

// The service's applications and traffic handlers.
std::shared_ptr<app_stores_t> make_db_stores();

}  // namespace zorvane::service::manager
