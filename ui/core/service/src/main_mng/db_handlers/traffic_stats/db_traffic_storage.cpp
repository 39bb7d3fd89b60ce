/*
 * Collects traffic counts in blocks stamped with a second, adds them up in memory into running 1-,
 * 30- and 600-second packages, writes each package to its own table and hands finished seconds to
 * a live callback. Blocks wait in a queue until process() takes them; flushed packages become data
 * actions, and post_data_actions() turns those into database requests, keeping a failed batch in
 * memory for the next post. The load begun by load_cache() must finish or fail before process()
 * does any work, and cleanup() writes what is left. Where locks are nested, _started comes first,
 * then _data_mutex, then the short queue locks.
 */
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>

#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/common/status_response.h>
#include <main_mng/db_handlers/traffic_stats/pack_merge.h>

#include <iptools/iptools.h>
#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace data = libpkt::data;

constexpr const char* merge_bind_fn = "zorvane::service::manager::db::merge_insert_request_t::bind";
constexpr const char* add_block_action_fn = "zorvane::service::manager::db::db_traffic_storage_t::add_block_action";
constexpr const char* on_insert_data_fn = "zorvane::service::manager::db::db_traffic_storage_t::on_insert_data";
constexpr const char* on_delete_data_fn = "zorvane::service::manager::db::db_traffic_storage_t::on_delete_data";
constexpr const char* on_cache_loaded_fn = "zorvane::service::manager::db::db_traffic_storage_t::on_cache_loaded";

// One day, used by delete_old_data() for the 1-second table; the two coarser tables follow
// retention_seconds instead.
constexpr std::int64_t keep_1sec_seconds = 86400;

// The statements of one table, written out once: a row of a package is
// stored without putting its text together.
struct table_texts_t {
    const char* insert;
    const char* read;
    const char* remove;
};

// Gives null for a type that has no table, which on_insert_data() and on_delete_data() test for.
// The texts are static, so the returned pointer stays valid.
const table_texts_t* texts_of(std::int32_t type)
{
    static const table_texts_t texts_1sec{"INSERT OR REPLACE INTO traffic_data_1sec (timestamp, block) VALUES (?, ?);",
                                          "SELECT block FROM traffic_data_1sec WHERE timestamp = ?;",
                                          "DELETE FROM traffic_data_1sec WHERE timestamp < ?;"};
    static const table_texts_t texts_30sec{
        "INSERT OR REPLACE INTO traffic_data_30sec (timestamp, block) VALUES (?, ?);",
        "SELECT block FROM traffic_data_30sec WHERE timestamp = ?;",
        "DELETE FROM traffic_data_30sec WHERE timestamp < ?;"};
    static const table_texts_t texts_600sec{
        "INSERT OR REPLACE INTO traffic_data_600sec (timestamp, block) VALUES (?, ?);",
        "SELECT block FROM traffic_data_600sec WHERE timestamp = ?;",
        "DELETE FROM traffic_data_600sec WHERE timestamp < ?;"};
    switch (type) {
    case data::traffic_data_t::data_1sec_k:
        return &texts_1sec;
    case data::traffic_data_t::data_30sec_k:
        return &texts_30sec;
    case data::traffic_data_t::data_600sec_k:
        return &texts_600sec;
    default:
        return nullptr;
    }
}

// Rounds a time down to the start of its period, which is also the timestamp of the stored row.
// Time 1234 gives 1234 % 600 = 34 and so 1200 for 600 seconds, 1230 for 30 seconds, and itself for
// 1 second.
std::int64_t period_start(std::int64_t t, std::int64_t period) { return t - (t % period); }

std::int64_t now_seconds() { return libcore::clock::wall_seconds(); }

// The stored row of a period that is written as a sum, read in the same batch
// right before the write.
struct merge_state_t {
    // Stays empty when the table has no row for the period, because on_row() is then not called.
    std::vector<std::uint8_t> stored;
};

// Passes the stored block to the merge_insert_request_t that shares the same state object. The
// read has to stand before that request in the batch, or the sum would be made without the stored
// counts.
class stored_row_response_t : public libdb::response_t {
public:
    explicit stored_row_response_t(std::shared_ptr<merge_state_t> state_) : state(std::move(state_)) {}
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_blob_t block;
        block.fetch(visitor);
        state->stored = std::move(block.value);
    }
    void on_complete() override {}

    std::shared_ptr<merge_state_t> state;
};

// Binds the sum of the stored row and the package's counts, computed when the
// statement runs, after the read of the stored row.
class merge_insert_request_t : public libdb::request_t {
public:
    merge_insert_request_t(libdb::sql_text_t sql, std::int32_t type_, std::int64_t time_,
                           std::vector<std::uint8_t> fresh_, std::shared_ptr<merge_state_t> state_)
        : request_t(std::move(sql)), type(type_), time(time_), fresh(std::move(fresh_)), state(std::move(state_))
    {}

    void bind(libdb::params::set_visitor_t& visitor) override
    {
        std::vector<std::uint8_t> sum;
        // The counter width has to match the one the block was packed with: 32 bits for 1-second
        // rows, 64 bits for the longer periods.
        const bool ok = type == data::traffic_data_t::data_1sec_k
                            ? merge_packed<std::uint32_t>(state->stored, fresh, sum)
                            : merge_packed<std::uint64_t>(state->stored, fresh, sum);
        if (!ok) {
            logger.log_msg(libcore::log::ERROR, "%s: unreadable block merged for %lld", merge_bind_fn,
                           static_cast<long long>(time));
        }
        // The two values replace whatever the list held, so it matches the two placeholders of the
        // insert statement: the timestamp first, then the block.
        params.clear();
        add_param(time);
        add_param(sum);
        request_t::bind(visitor);
    }

    std::int32_t type;
    std::int64_t time;
    std::vector<std::uint8_t> fresh;
    std::shared_ptr<merge_state_t> state;
};

constexpr const char* counts_upsert =
    "INSERT OR REPLACE INTO flow_counts (conn, ct_id, socket, sent, received, updated) VALUES (?, ?, ?, ?, ?, ?);";
constexpr const char* counts_remove = "DELETE FROM flow_counts WHERE conn = ?;";
// Length of a connection key, 39 bytes: l4 at 0, family at 1, local address at 3, local port at
// 19, remote address at 21, remote port at 37. flow_count_t::key() writes this layout and
// counts_response_t::on_row() reads it back at the same offsets, so the three change together.
constexpr std::size_t count_key_size = 1 + 2 + 16 + 2 + 16 + 2;

// Low byte first, whatever the byte order of the machine, since the key is stored and compared as
// bytes. Port 443 is 0x01BB and becomes BB 01; get_le() turns that back into 0xBB + 256 = 443.
void put_le(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

std::uint16_t get_le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::vector<std::uint8_t> key_blob(const std::string& key) { return {key.begin(), key.end()}; }

// The stored rows; the waiting start is told once, also when the read fails.
class counts_response_t : public libdb::response_t {
public:
    using done_t = std::function<void(std::vector<db_traffic_storage_t::flow_count_t>)>;
    explicit counts_response_t(done_t done_) : done(std::move(done_)) {}
    ~counts_response_t() override
    {
        // Still set only when on_complete() never ran. The empty list then ends the wait in
        // start_counts() at once instead of letting it run to its time limit.
        if (done)
            done({});
    }
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_blob_t conn;
        libdb::params::db_int64_t ct_id, socket, sent, received;
        // The values are fetched in the column order of the SELECT in load_cache(): conn, ct_id,
        // socket, sent, received.
        conn.fetch(visitor);
        ct_id.fetch(visitor);
        socket.fetch(visitor);
        sent.fetch(visitor);
        received.fetch(visitor);
        // The fixed offsets below reach up to byte 38, so a key of another length is skipped
        // before anything is read from it.
        if (conn.value.size() != count_key_size)
            return;
        const std::uint8_t* p = conn.value.data();
        db_traffic_storage_t::flow_count_t c;
        c.l4 = p[0];
        c.family = get_le(p + 1);
        std::memcpy(c.local.data(), p + 3, 16);
        c.local_port = get_le(p + 19);
        std::memcpy(c.remote.data(), p + 21, 16);
        c.remote_port = get_le(p + 37);
        c.ct_id = static_cast<std::uint32_t>(ct_id.value);
        c.socket = socket.value != 0;
        // The database holds signed 64-bit integers; on_counts() casts the unsigned counter to one
        // and this cast restores the same value, also above the signed range.
        c.sent = static_cast<std::uint64_t>(sent.value);
        c.received = static_cast<std::uint64_t>(received.value);
        rows.push_back(c);
    }
    // The exchange empties done before calling it, so the destructor does not report a second,
    // empty result.
    void on_complete() override { std::exchange(done, nullptr)(std::move(rows)); }

    done_t done;
    std::vector<db_traffic_storage_t::flow_count_t> rows;
};

}  // namespace

// Identifies a connection by protocol, family and both endpoints, and serves as map key in memory
// as well as the conn column. ct_id and socket are not part of it, so a later count of the same
// endpoints with another ct_id replaces the earlier one.
std::string db_traffic_storage_t::flow_count_t::key() const
{
    std::string k;
    k.reserve(count_key_size);
    k.push_back(static_cast<char>(l4));
    put_le(k, family);
    k.append(reinterpret_cast<const char*>(local.data()), 16);
    put_le(k, local_port);
    k.append(reinterpret_cast<const char*>(remote.data()), 16);
    put_le(k, remote_port);
    return k;
}

// ---- block_t

void db_traffic_storage_t::block_t::add_sample(const libpkt::data::flow_t& flow,
                                               const libpkt::data::application_info_t& info,
                                               const std::uint32_t& bytes_a, const std::uint32_t& bytes_b)
{
    const auto& remote = flow.remote();
    const auto port = static_cast<std::uint16_t>(remote.port() & 0xffffu);
    const auto addr = iptools::from_pkt_addr(remote.host().addr());
    const std::uint32_t traffic_type = flow.type().type();
    const std::uint32_t app_id = info.app().id();

    // Straight into the block's own entries: a sample for every flow each second, so no
    // one-entry application and host (three maps) made and merged per sample.
    assert(app_id != libtools::packer::pack_application_t<std::uint32_t>::no_id);
    // The id is given twice, once as map key and once as constructor argument. try_emplace()
    // leaves an entry that is already there untouched, so further samples of the same application
    // and host go into the same objects.
    auto& app = _cont._apps.try_emplace(app_id, app_id).first->second;
    auto& host = app._hosts.try_emplace(addr, addr).first->second;
    host.add(libtools::packer::pack_port_t<std::uint32_t>(bytes_a, bytes_b, port, traffic_type));
}

void db_traffic_storage_t::block_t::clear()
{
    _time = 0;
    _cont.clear();
}

// ---- responses

class db_traffic_storage_t::db_cache_response_t : public status_response_t {
public:
    explicit db_cache_response_t(db_traffic_storage_t& owner_) : owner(owner_) {}

    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int_t kind;
        libdb::params::db_int64_t time;
        libdb::params::db_blob_t block;
        kind.fetch(visitor);
        time.fetch(visitor);
        block.fetch(visitor);
        traffic_data_t* slot = nullptr;
        types_e type = data::traffic_data_t::not_set_k;
        // These numbers are the literals in the SELECT of load_cache(), where 3 stands for the
        // 600-second table. They differ from the 1, 2 and 4 that select_data() uses, so the two
        // responses cannot share this mapping.
        switch (kind.get_value()) {
        case 1:
            slot = &_data_1sec;
            type = data::traffic_data_t::data_1sec_k;
            break;
        case 2:
            slot = &_data_30sec;
            type = data::traffic_data_t::data_30sec_k;
            break;
        case 3:
            slot = &_data_600sec;
            type = data::traffic_data_t::data_600sec_k;
            break;
        default:
            return;
        }
        slot->_type = type;
        slot->_time = time.get_value();
        slot->_data = std::move(block.value);
    }

    traffic_data_t _data_1sec;
    traffic_data_t _data_30sec;
    traffic_data_t _data_600sec;

protected:
    // Slots for which no row came keep their empty data, by which on_cache_loaded() recognises
    // them.
    void on_done() override { owner.on_cache_loaded(_data_1sec, _data_30sec, _data_600sec); }

private:
    db_traffic_storage_t& owner;
};

// Passes the rows of one select_data() query to its callback in portions, separately for each
// period. Before a portion leaves, the counts in taken_out are subtracted, so the requester can
// add its live records to the history without counting them twice.
class db_traffic_storage_t::db_traffic_data_response_t : public libdb::response_t {
public:
    db_traffic_data_response_t(std::uint32_t request_id, result_callback_t callback)
        : _request_id(request_id), _callback(std::move(callback))
    {}

    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int_t kind;
        kind.fetch(visitor);
        std::vector<traffic_data_t>* rows = nullptr;
        switch (kind.get_value()) {
        case 1:
            rows = &_rows_1sec;
            break;
        case 2:
            rows = &_rows_30sec;
            break;
        case 4:
            rows = &_rows_600sec;
            break;
        default:
            return;
        }
        libdb::params::db_int64_t time;
        libdb::params::db_blob_t block;
        time.fetch(visitor);
        block.fetch(visitor);
        // The kind is cast straight to the row type, so the literals in the statements of
        // select_data() must equal the values of types_e.
        rows->emplace_back(static_cast<types_e>(kind.get_value()), time.get_value(), std::move(block.value));
        // A reply's worth goes on at once: a month of rows held until the last one is
        // read made the service hold the whole history, and the client wait for it.
        if (rows->size() >= chunk_rows) {
            deliver(kind.get_value(), *rows);
        }
    }

    void on_begin() override
    {
        _rows_1sec.reserve(chunk_rows);
        _rows_30sec.reserve(chunk_rows);
        _rows_600sec.reserve(chunk_rows);
    }

    // The callback runs once for each of the three periods here, even with an empty list and also
    // for periods the query did not ask for. A query with 2500 rows of one period has by then
    // delivered two portions of 1000, and the last 500 follow now.
    void on_complete() override
    {
        deliver(data::traffic_data_t::data_1sec_k, _rows_1sec);
        deliver(data::traffic_data_t::data_30sec_k, _rows_30sec);
        deliver(data::traffic_data_t::data_600sec_k, _rows_600sec);
    }

    // Works on the portion in place and empties it afterwards, so the callback has to copy or take
    // what it wants to keep.
    void deliver(std::int32_t kind, std::vector<traffic_data_t>& rows)
    {
        switch (kind) {
        case data::traffic_data_t::data_1sec_k:
            take_out<std::uint32_t>(rows, 1);
            break;
        case data::traffic_data_t::data_30sec_k:
            take_out<std::uint64_t>(rows, 30);
            break;
        default:
            take_out<std::uint64_t>(rows, 600);
            break;
        }
        _callback(_request_id, static_cast<types_e>(kind), rows);
        rows.clear();
    }

    // Seconds the requester was or will be sent live, by their time.
    struct part_t {
        std::int64_t time;
        std::vector<std::uint8_t> data;
    };
    // Filled by select_data() before the request is posted and only read afterwards.
    std::vector<part_t> taken_out;

    // Subtracts each part from the row whose period contains it. A part of second 1234 lowers the
    // 1-second row 1234, the 30-second row 1230 and the 600-second row 1200. Parts are unpacked
    // with 32-bit counters whatever T is, because they are copies of 1-second records.
    template <libtools::packer::counter_c T>
    void take_out(std::vector<traffic_data_t>& rows, std::int64_t period)
    {
        if (taken_out.empty()) {
            return;
        }
        for (auto& row : rows) {
            libtools::packer::pack_cont_t<T> sum;
            bool read = false;
            for (const auto& part : taken_out) {
                if (period_start(part.time, period) != row._time) {
                    continue;
                }
                libtools::packer::pack_cont32_t counts;
                // The row is unpacked only when a first part falls into its period, so rows
                // without live seconds cost no unpacking. A row that cannot be unpacked is passed
                // on as it was stored.
                if (!read) {
                    read = sum.unpack(row._data);
                    if (!read) {
                        break;
                    }
                }
                if (counts.unpack(part.data)) {
                    subtract_counts(sum, counts);
                }
            }
            if (read) {
                // A row whose counts were all taken out keeps empty data, which the erase below
                // uses as the mark for removing it.
                row._data.clear();
                if (!sum._apps.empty()) {
                    sum.pack(row._data);
                }
            }
        }
        std::erase_if(rows, [](const traffic_data_t& row) { return row._data.empty(); });
    }

    // Rows handed on at a time: a traffic reply's worth.
    static constexpr std::size_t chunk_rows = 1000;

    std::uint32_t _request_id;
    std::vector<traffic_data_t> _rows_1sec;
    std::vector<traffic_data_t> _rows_30sec;
    std::vector<traffic_data_t> _rows_600sec;
    result_callback_t _callback;
};

// ---- db_traffic_storage_t

db_traffic_storage_t& db_traffic_storage_t::instance()
{
    static db_traffic_storage_t storage(db_storage_t::instance());
    return storage;
}

db_traffic_storage_t::db_traffic_storage_t(db_storage_t& storage_) : storage(storage_) { _started.value = false; }

db_traffic_storage_t::~db_traffic_storage_t() = default;

bool db_traffic_storage_t::is_started()
{
    std::unique_lock<std::mutex> lk(_started);
    return _started.value;
}

void db_traffic_storage_t::begin_block(std::shared_ptr<block_t>& block, std::int64_t time)
{
    block = std::make_shared<block_t>(time);
}

// Takes the block over and leaves the caller's pointer null, so begin_block() has to be called
// before the next samples. A block queued this way is only sent live; handle_blocks() adds it to
// no package and so it is not stored.
void db_traffic_storage_t::insert_block(std::shared_ptr<block_t>& block)
{
    block_action_t action(block_action_t::insert_k);
    action._block = std::move(block);
    add_block_action(std::move(action));
}

// Takes the block over like insert_block(), but its counts go into all three packages and from
// there into the tables.
void db_traffic_storage_t::update_block(std::shared_ptr<block_t>& block)
{
    block_action_t action(block_action_t::update_k);
    action._block = std::move(block);
    add_block_action(std::move(action));
}

// The limit travels as the time of an otherwise empty block. Through the queue the deletion keeps
// its place among the blocks queued before and after it.
void db_traffic_storage_t::delete_data(std::int64_t time)
{
    block_action_t action(block_action_t::delete_k);
    begin_block(action._block, time);
    add_block_action(std::move(action));
}

void db_traffic_storage_t::add_block_action(block_action_t action)
{
    assert(block_action_t::not_set_k != action._action);
    assert(nullptr != action._block);
    if (action._action == block_action_t::not_set_k || !action._block) {
        return;
    }
    // A block without traffic still passes when it carries connection counts, and a deletion
    // passes because its block is empty by design.
    if (action._block->_cont.empty() && action._block->_counts.empty() && action._action != block_action_t::delete_k) {
        return;
    }
    std::unique_lock<std::mutex> lk(_block_actions);
    if (_block_actions.size() >= max_blocks) {
        // Logged when the queue fills, and with the count of drops when it takes more again.
        blocks_full = true;
        full_log.seen("%s: block queue full (%zu), blocks dropped", add_block_action_fn, _block_actions.size());
        return;
    }
    blocks_full = false;
    full_log.clear();
    _block_actions.push_back(std::move(action));
    // Only the step from empty to one entry wakes the other side, as process() takes the whole
    // queue at once. The lock is released first, so the callback may enter this object again.
    const bool first = _block_actions.size() == 1;
    lk.unlock();
    if (first && on_queued)
        on_queued();
}

// Holds _started from the check to the end of the block handling, so cleanup() cannot stop the
// storage halfway. The live records are collected under the locks and published after both are
// released, which lets the callback call select_data() without a deadlock.
void db_traffic_storage_t::process()
{
    live_list_t live;
    {
        std::unique_lock<std::mutex> state(_started);
        if (!_started.value) {
            return;
        }
        std::vector<block_action_t> taken;
        take_blocks(taken);
        std::unique_lock<std::mutex> lk(_data_mutex);
        handle_blocks(taken, live);
        publish_finished_second(live);
    }
    publish(live);
}

// Tells whether the running second is over and still has to be sent. The caller holds _data_mutex.
// A _time of 0 means that no package was begun, and the grace leaves room for blocks that come
// late: a second 1000 is due from 1000 + second_grace_seconds on.
bool db_traffic_storage_t::second_due(std::int64_t now) const
{
    return !second_sent_ && _package_1sec._time != 0 && !_package_1sec._cont.empty() &&
           now >= _package_1sec._time + second_grace_seconds;
}

void db_traffic_storage_t::publish_finished_second(live_list_t& live)
{
    // Traffic that ends in a quiet second would otherwise reach the clients only
    // with the next traffic, however long that takes.
    if (!second_due(now_seconds())) {
        return;
    }
    // Only a copy is sent; the package stays open, so a late block can still be added to it and
    // stored. second_sent_ then keeps the same second from going out again when the package is
    // flushed.
    traffic_data_t record(data::traffic_data_t::data_1sec_k, _package_1sec._time, {});
    _package_1sec._cont.pack(record._data);
    if (!record._data.empty()) {
        add_live(live, std::move(record), true);
        second_sent_ = true;
    }
}

// The list passed in must be empty, since the swap puts its content into the queue. Swapping keeps
// the queue lock short, and producers do not wait while blocks are handled.
void db_traffic_storage_t::take_blocks(std::vector<block_action_t>& taken)
{
    std::unique_lock<std::mutex> lk(_block_actions);
    taken.swap(_block_actions);
}

void db_traffic_storage_t::handle_blocks(std::vector<block_action_t>& taken, live_list_t& live)
{
    for (const auto& action : taken) {
        switch (action._action) {
        case block_action_t::insert_k:
            // Marked as not stored, because these counts reach no table and must not be subtracted
            // from a history query.
            on_insert_block(*action._block, live, false);
            break;
        case block_action_t::update_k:
            if (second_sent_ && period_start(action._block->_time, 1) == _package_1sec._time) {
                // A late block of a second already sent goes out on its own.
                on_insert_block(*action._block, live, true);
                add_to_package(*action._block, _package_1sec, 1, nullptr);
            } else {
                // If the block begins a new second, the old one is flushed on the way and goes
                // live, unless publish_finished_second() has sent it already. Either way the
                // package now holds a second that was not sent, so the mark is cleared afterwards.
                add_to_package(*action._block, _package_1sec, 1, second_sent_ ? nullptr : &live);
                second_sent_ = false;
            }
            add_to_package(*action._block, _package_30sec, 30, nullptr);
            add_to_package(*action._block, _package_600sec, 600, nullptr);
            // The newest count of a connection replaces the one still waiting, so at most one row
            // for each connection is written per post.
            for (const auto& c : action._block->_counts) {
                pending_counts_[c.key()] = c;
            }
            break;
        case block_action_t::delete_k:
            on_delete_block(*action._block);
            break;
        default:
            break;
        }
    }
}

// Handles the queue without testing the start flag, which cleanup() has cleared by then. Records
// meant for live clients are dropped here; their counts are still stored through the packages.
void db_traffic_storage_t::process_blocks(bool flush)
{
    std::vector<block_action_t> taken;
    take_blocks(taken);
    live_list_t ignored;
    std::unique_lock<std::mutex> lk(_data_mutex);
    handle_blocks(taken, ignored);
    if (flush) {
        flush_package(_package_1sec, nullptr);
        flush_package(_package_30sec, nullptr);
        flush_package(_package_600sec, nullptr);
        queue_counts();
    }
}

// Called right after the packages are flushed, so the connection counts follow the rows that hold
// their bytes. The caller holds _data_mutex, which guards pending_counts_.
void db_traffic_storage_t::queue_counts()
{
    if (pending_counts_.empty()) {
        return;
    }
    data_action_t action(data_action_t::counts_k);
    action._counts.reserve(pending_counts_.size());
    for (auto& [key, c] : pending_counts_) {
        action._counts.push_back(c);
    }
    pending_counts_.clear();
    add_data_action(action);
}

// Adds a block to the package of its period and flushes the package first when the period changes.
// With 30 seconds, blocks of 1234 and 1239 both go into 1230, and a block of 1261 writes 1230 and
// begins 1260. The caller holds _data_mutex.
template <typename P>
void db_traffic_storage_t::add_to_package(const block_t& block, P& package, std::int64_t period, live_list_t* live)
{
    const std::int64_t start = period_start(block._time, period);
    if (start != package._time) {
        if (package._time != 0) {
            flush_package(package, live);
        }
        // Going back to a period that may have been written already (the clock
        // was set back): the row is then written as a sum with what is stored.
        package.merge_ = package.high_time != 0 && start <= package.high_time;
        // high_time only grows and remembers the latest period begun. With 90 reached, a block of
        // 65 opens period 60 as a merge, and a return to 90 is a merge too, since that row was
        // flushed on the way back. Period 120 is new again and is written whole.
        if (start > package.high_time) {
            package.high_time = start;
        }
        package._time = start;
        package._cont.clear();
    }
    package._cont.add(block._cont);
}

// Queues the package as it stands and leaves it open, so it can be called repeatedly during a
// period. The live list is passed only for the 1-second package, which is why the live record has
// a fixed type.
template <typename P>
void db_traffic_storage_t::flush_package(P& package, live_list_t* live)
{
    if (package._time == 0) {
        return;
    }
    data_action_t action(data_action_t::insert_k);
    action._data._type = static_cast<types_e>(package._type);
    action._data._time = package._time;
    package._cont.pack(action._data._data);
    action.merge_ = package.merge_;
    // Marked as stored, since the same counts are queued for the table just below.
    if (live != nullptr && !action._data._data.empty()) {
        add_live(*live, traffic_data_t(data::traffic_data_t::data_1sec_k, package._time, action._data._data), true);
    }
    add_data_action(action);
    if (package.merge_) {
        // What was written is now part of the stored row.
        package._cont.clear();
    }
}

// Sends one block live as a record of its own. The flag tells whether its counts also go into the
// packages, which add_live() needs to know.
void db_traffic_storage_t::on_insert_block(const block_t& block, live_list_t& live, bool stored)
{
    if (block._cont.empty()) {
        return;
    }
    traffic_data_t record(data::traffic_data_t::data_1sec_k, block._time, {});
    block._cont.pack(record._data);
    if (!record._data.empty()) {
        add_live(live, std::move(record), stored);
    }
}

// Numbers the record and, if its counts are stored as well, keeps a copy for later history
// queries. The caller holds _data_mutex, so numbers and kept copies stay in step with what
// select_data() sees.
void db_traffic_storage_t::add_live(live_list_t& live, traffic_data_t record, bool stored)
{
    record._seq = ++live_seq_;
    if (stored) {
        sent_.push_back(sent_t{record._seq, record._time, record._data});
        // The oldest copy goes first, which bounds the memory; select_data() can subtract only the
        // seconds still kept here.
        if (sent_.size() > max_sent_kept) {
            sent_.pop_front();
        }
    }
    live.push_back(std::move(record));
}

void db_traffic_storage_t::on_delete_block(const block_t& block)
{
    delete_before(data::traffic_data_t::data_1sec_k, block._time);
    delete_before(data::traffic_data_t::data_30sec_k, block._time);
    delete_before(data::traffic_data_t::data_600sec_k, block._time);
}

// Queues the deletion behind the rows already waiting, so it also covers those. The caller holds
// _data_mutex because the running packages change too.
void db_traffic_storage_t::delete_before(types_e type, std::int64_t time)
{
    data_action_t action(data_action_t::delete_k);
    action._data._type = type;
    action._data._time = time;
    add_data_action(action);
    // A running package that the limit has reached is emptied as well, or its next write would
    // bring the deleted counts back. Its _time stays, so further blocks of that period are still
    // added to it.
    switch (type) {
    case data::traffic_data_t::data_1sec_k:
        if (time >= _package_1sec._time) {
            _package_1sec._cont.clear();
        }
        break;
    case data::traffic_data_t::data_30sec_k:
        if (time >= _package_30sec._time) {
            _package_30sec._cont.clear();
        }
        break;
    case data::traffic_data_t::data_600sec_k:
        if (time >= _package_600sec._time) {
            _package_600sec._cont.clear();
        }
        break;
    default:
        break;
    }
}

void db_traffic_storage_t::add_data_action(const data_action_t& action)
{
    assert(data_action_t::not_set_k != action._action);
    if (action._action == data_action_t::not_set_k) {
        return;
    }
    // An insert without packed data is dropped, as it would replace a stored row with an empty
    // block. The other kinds carry their content in other fields and pass.
    if (action._action != data_action_t::select_k && action._action != data_action_t::delete_k &&
        action._action != data_action_t::counts_k && action._data._data.empty()) {
        return;
    }
    std::unique_lock<std::mutex> lk(_data_actions);
    _data_actions.push_back(action);
}

// Sends everything queued as one batch: first what an earlier failure left, then the new actions
// in their order. Queries are sorted out and posted separately. If a merge and a whole write of
// the same period are both waiting, this order decides the result.
void db_traffic_storage_t::post_data_actions()
{
    std::vector<data_action_t> taken;
    {
        std::unique_lock<std::mutex> lk(_data_actions);
        taken.swap(_data_actions);
    }
    std::vector<data_action_t> retry;
    take_unsaved(retry);
    if (taken.empty() && retry.empty()) {
        return;
    }
    // Shared with the completion callback, which may run after this method has returned and needs
    // the actions again if the batch fails.
    auto written = std::make_shared<std::vector<data_action_t>>();
    written->reserve(retry.size() + taken.size());
    std::vector<std::shared_ptr<libdb::request_t>> requests;
    std::vector<std::shared_ptr<libdb::request_t>> selects;
    // Room for two requests per action, since a merge needs a read and a write; an action with
    // many connection counts makes the vector grow.
    requests.reserve((retry.size() + taken.size()) * 2);
    for (auto& action : retry) {
        if (make_requests(action, requests)) {
            written->push_back(std::move(action));
        }
    }
    const std::size_t retried = written->size();
    for (auto& action : taken) {
        if (action._action == data_action_t::select_k) {
            if (action._request) {
                selects.push_back(std::move(action._request));
            }
        } else if (make_requests(action, requests)) {
            written->push_back(std::move(action));
        }
    }
    if (!requests.empty()) {
        // A batch the database refuses is kept for the next post, and so is one
        // that can no longer be queued.
        auto done = [this, written, retried](bool stored) { on_batch_done(*written, retried, stored); };
        // A refused batch takes the same path as a failed one, so its actions are kept for the
        // next post.
        if (!storage.post_requests(requests, done)) {
            on_batch_done(*written, retried, false);
        }
    }
    // Queries run on their own, after the rows: their answer comes even while
    // writing fails.
    for (auto& select : selects) {
        storage.post_request(select);
    }
}

// Appends the requests of one action and tells whether there were any. Actions that give false are
// not remembered in written and so are not tried again.
bool db_traffic_storage_t::make_requests(const data_action_t& action,
                                         std::vector<std::shared_ptr<libdb::request_t>>& requests)
{
    switch (action._action) {
    case data_action_t::insert_k:
        return on_insert_data(action, requests);
    case data_action_t::delete_k:
        return on_delete_data(action, requests);
    case data_action_t::counts_k:
        return on_counts(action, requests);
    default:
        return false;
    }
}

bool db_traffic_storage_t::on_counts(const data_action_t& action,
                                     std::vector<std::shared_ptr<libdb::request_t>>& requests)
{
    const std::int64_t now = now_seconds();
    for (const auto& c : action._counts) {
        // An ended connection loses its row; the others are written with the current time, by
        // which load_cache() later removes rows that were not updated for counts_keep_seconds.
        if (c.ended) {
            auto request = std::make_shared<libdb::request_t>(counts_remove);
            request->add_param(key_blob(c.key()));
            requests.push_back(std::move(request));
            continue;
        }
        auto request = std::make_shared<libdb::request_t>(counts_upsert);
        request->add_param(key_blob(c.key()));
        request->add_param(static_cast<std::int64_t>(c.ct_id));
        request->add_param(std::int64_t(c.socket ? 1 : 0));
        request->add_param(static_cast<std::int64_t>(c.sent));
        request->add_param(static_cast<std::int64_t>(c.received));
        request->add_param(now);
        requests.push_back(std::move(request));
    }
    return !action._counts.empty();
}

// Waits until the stored counts are read or the time is up. The list is moved out, so a second
// call gets an empty one. After a timeout the result is empty, and rows that arrive later stay for
// the next call.
std::vector<db_traffic_storage_t::flow_count_t> db_traffic_storage_t::start_counts(std::uint64_t wait_ms)
{
    std::unique_lock<std::mutex> lk(start_lock_);
    start_cv_.wait_for(lk, std::chrono::milliseconds(wait_ms), [this] { return start_loaded_; });
    return std::move(start_counts_);
}

void db_traffic_storage_t::on_counts_loaded(std::vector<flow_count_t> counts)
{
    {
        std::lock_guard<std::mutex> lk(start_lock_);
        start_counts_ = std::move(counts);
        start_loaded_ = true;
    }
    start_cv_.notify_all();
}

namespace {

// Index into unsaved_ and unsaved_cut_. take_unsaved() lists the types in the same order to get
// from the index back to the type, so both have to be changed together.
int unsaved_index(std::int32_t type)
{
    switch (type) {
    case data::traffic_data_t::data_1sec_k:
        return 0;
    case data::traffic_data_t::data_30sec_k:
        return 1;
    case data::traffic_data_t::data_600sec_k:
        return 2;
    default:
        return -1;
    }
}

constexpr const char* keep_fn = "zorvane::service::manager::db::db_traffic_storage_t::keep_unsaved_locked";

}  // namespace

std::size_t db_traffic_storage_t::unsaved_rows()
{
    std::lock_guard<std::mutex> lk(unsaved_lock_);
    return unsaved_[0].size() + unsaved_[1].size() + unsaved_[2].size();
}

void db_traffic_storage_t::take_unsaved(std::vector<data_action_t>& out)
{
    std::lock_guard<std::mutex> lk(unsaved_lock_);
    static constexpr types_e types[3] = {data::traffic_data_t::data_1sec_k, data::traffic_data_t::data_30sec_k,
                                         data::traffic_data_t::data_600sec_k};
    // The deletions go out before the kept rows. keep_unsaved_locked() has already removed kept
    // rows older than the limit, so what remains either lies at or after it or was added after the
    // deletion.
    for (int i = 0; i < 3; ++i) {
        if (unsaved_cut_[i] != 0) {
            data_action_t cut(data_action_t::delete_k);
            cut._data._type = types[i];
            cut._data._time = unsaved_cut_[i];
            out.push_back(std::move(cut));
            unsaved_cut_[i] = 0;
        }
    }
    for (auto& rows : unsaved_) {
        for (auto& [time, action] : rows) {
            out.push_back(std::move(action));
        }
        rows.clear();
    }
    unsaved_1sec_bytes_ = 0;
    // After the rows they count; later counts of the same connections follow them.
    if (!unsaved_counts_.empty()) {
        data_action_t counts(data_action_t::counts_k);
        for (auto& [key, c] : unsaved_counts_) {
            counts._counts.push_back(c);
        }
        unsaved_counts_.clear();
        out.push_back(std::move(counts));
    }
}

// Folds a failed action into what is kept, so repeated failures leave one row per period instead
// of a growing list of actions. The caller holds unsaved_lock_ and passes the actions in the order
// in which they were to be written.
void db_traffic_storage_t::keep_unsaved_locked(const data_action_t& action)
{
    if (action._action == data_action_t::counts_k) {
        for (const auto& c : action._counts) {
            unsaved_counts_[c.key()] = c;
        }
        return;
    }
    const int index = unsaved_index(action._data._type);
    if (index < 0) {
        return;
    }
    auto& rows = unsaved_[index];
    const std::int64_t time = action._data._time;
    if (action._action == data_action_t::delete_k) {
        // One limit per table is enough, as the later one covers the earlier: after 500 and 800
        // only 800 is kept. The rows are ordered by time, so the loop stops at the first one that
        // stays.
        unsaved_cut_[index] = std::max(unsaved_cut_[index], time);
        for (auto it = rows.begin(); it != rows.end() && it->first < time;) {
            if (index == 0) {
                unsaved_1sec_bytes_ -= it->second._data._data.size();
            }
            it = rows.erase(it);
        }
        return;
    }
    if (action._action != data_action_t::insert_k) {
        return;
    }
    // Copies the action only if nothing is kept for this period yet; otherwise the kept entry is
    // updated below.
    auto [it, fresh] = rows.try_emplace(time, action);
    if (!fresh) {
        data_action_t& kept = it->second;
        if (index == 0) {
            unsaved_1sec_bytes_ -= kept._data._data.size();
        }
        if (!action.merge_) {
            // A whole period replaces what was kept of it.
            kept = action;
        } else {
            // Counts still to add to the stored row (or to the kept whole period).
            std::vector<std::uint8_t> sum;
            // The sum goes into the kept entry and leaves its merge_ as it is. A kept whole period
            // stays whole and will replace the stored row, while a kept merge remains a merge and
            // is still added to it.
            const bool ok = index == 0 ? merge_packed<std::uint32_t>(kept._data._data, action._data._data, sum)
                                       : merge_packed<std::uint64_t>(kept._data._data, action._data._data, sum);
            if (!ok) {
                logger.log_msg(libcore::log::ERROR, "%s: unreadable block kept for %lld", keep_fn,
                               static_cast<long long>(time));
            }
            kept._data._data = std::move(sum);
        }
    }
    if (index == 0) {
        // The old size was taken off above, so the total follows the change: an entry that grows
        // from 100 to 120 bytes adds 20. Only 1-second rows are limited; when either limit is
        // passed, the oldest go first and are counted for the log.
        unsaved_1sec_bytes_ += it->second._data._data.size();
        while (!rows.empty() && (rows.size() > max_unsaved_1sec || unsaved_1sec_bytes_ > max_unsaved_1sec_bytes)) {
            unsaved_1sec_bytes_ -= rows.begin()->second._data._data.size();
            rows.erase(rows.begin());
            ++unsaved_dropped_;
        }
    }
}

// Ends a batch, either by its completion callback or directly when it could not be queued. A
// failure and the recovery from it are each logged once, not at every post.
void db_traffic_storage_t::on_batch_done(const std::vector<data_action_t>& written, std::size_t retried, bool stored)
{
    std::lock_guard<std::mutex> lk(unsaved_lock_);
    if (stored) {
        if (storing_failed_) {
            storing_failed_ = false;
            logger.log_msg(
                libcore::log::EVENT,
                "%s: traffic rows stored again: %zu rows kept while writing failed are written, %llu dropped", keep_fn,
                retried, static_cast<unsigned long long>(unsaved_dropped_));
            unsaved_dropped_ = 0;
        }
        return;
    }
    if (!storing_failed_) {
        storing_failed_ = true;
        logger.log_msg(libcore::log::ERROR,
                       "%s: traffic rows not stored: kept in memory and written again with the next post "
                       "(at most %zu 1-second rows, every 30- and 600-second row)",
                       keep_fn, max_unsaved_1sec);
    }
    // The batch was rolled back whole: the kept rows of earlier posts come first.
    for (const auto& action : written) {
        keep_unsaved_locked(action);
    }
    if (stopping_) {
        // No later post is expected once cleanup() has begun, so the rows still kept are reported
        // with their number.
        const std::size_t rows = unsaved_[0].size() + unsaved_[1].size() + unsaved_[2].size();
        logger.log_msg(libcore::log::ERROR, "%s: %zu traffic rows not stored at stop, %llu dropped before", keep_fn,
                       rows, static_cast<unsigned long long>(unsaved_dropped_));
    }
}

bool db_traffic_storage_t::on_insert_data(const data_action_t& action,
                                          std::vector<std::shared_ptr<libdb::request_t>>& requests)
{
    const table_texts_t* texts = texts_of(action._data._type);
    if (texts == nullptr) {
        logger.log_msg(libcore::log::ERROR, "%s: invalid data type: %d", on_insert_data_fn,
                       static_cast<int>(action._data._type));
        assert(!"invalid data type");
        return false;
    }
    // A merge becomes two requests, a read and a write, linked by a shared state. A fresh state is
    // made each time, so a retried action reads the stored row again instead of using what a
    // failed batch had read.
    if (action.merge_) {
        auto state = std::make_shared<merge_state_t>();
        auto read = std::make_shared<libdb::request_t>(texts->read);
        read->is_query = true;
        read->add_param(action._data._time);
        read->response = std::make_shared<stored_row_response_t>(state);
        requests.push_back(std::move(read));
        requests.push_back(std::make_shared<merge_insert_request_t>(texts->insert, action._data._type,
                                                                    action._data._time, action._data._data, state));
        return true;
    }
    auto request = std::make_shared<libdb::request_t>(texts->insert);
    request->add_param(action._data._time);
    request->add_param(action._data._data);
    requests.push_back(std::move(request));
    return true;
}

bool db_traffic_storage_t::on_delete_data(const data_action_t& action,
                                          std::vector<std::shared_ptr<libdb::request_t>>& requests)
{
    const table_texts_t* texts = texts_of(action._data._type);
    if (texts == nullptr) {
        logger.log_msg(libcore::log::ERROR, "%s: invalid data type: %d", on_delete_data_fn,
                       static_cast<int>(action._data._type));
        assert(!"invalid data type");
        return false;
    }
    auto request = std::make_shared<libdb::request_t>(texts->remove);
    request->add_param(action._data._time);
    requests.push_back(std::move(request));
    return true;
}

// Queries the tables chosen by mask and returns their rows through the callback in portions. Mask
// 5 takes the 1- and 600-second tables and binds from and to twice. A mask without any of the
// three bits returns without calling the callback. sent_after is the last live record the
// requester accounts for; later ones are taken out of the rows.
void db_traffic_storage_t::select_data(std::int64_t from, std::int64_t to, std::uint32_t mask, std::uint32_t request_id,
                                       const result_callback_t& callback, std::uint64_t sent_after)
{
    auto request = std::make_shared<libdb::request_t>();
    request->is_query = true;
    std::string sql;
    const auto part = [&](std::uint32_t bit, const char* text) {
        if ((mask & bit) == 0) {
            return;
        }
        // The parts read three tables and carry their table's number: no row of one can be
        // a row of another, and a plain UNION sorted the whole month into a temporary
        // tree to find duplicates before the first row came.
        if (!sql.empty()) {
            sql += "UNION ALL ";
        }
        sql += text;
        request->add_param(from);
        request->add_param(to);
    };
    part(1, "SELECT 1, timestamp, block FROM traffic_data_1sec WHERE timestamp BETWEEN ? AND ? ");
    part(2, "SELECT 2, timestamp, block FROM traffic_data_30sec WHERE timestamp BETWEEN ? AND ? ");
    part(4, "SELECT 4, timestamp, block FROM traffic_data_600sec WHERE timestamp BETWEEN ? AND ? ");
    if (sql.empty()) {
        return;
    }
    assert(callback);
    if (!callback) {
        return;
    }
    sql += ";";
    request->set_query(sql);
    auto response = std::make_shared<db_traffic_data_response_t>(request_id, callback);
    request->response = response;

    data_action_t action(data_action_t::select_k);
    action._request = std::move(request);
    // Held until the query is posted, so no block can be added and no second sent between the
    // choice of the seconds to take out and the writing of the packages.
    std::unique_lock<std::mutex> lk(_data_mutex);
    if (sent_after != none_sent) {
        for (const auto& s : sent_) {
            if (s.seq > sent_after) {
                response->taken_out.push_back({s.time, s.data});
            }
        }
        // The running second is written now and goes live once it is over.
        if (!second_sent_ && _package_1sec._time != 0 && !_package_1sec._cont.empty()) {
            std::vector<std::uint8_t> running;
            _package_1sec._cont.pack(running);
            response->taken_out.push_back({_package_1sec._time, std::move(running)});
        }
    }
    // The running periods are written before the query is queued, so the answer includes traffic
    // up to now. Their rows are posted first, as post_data_actions() sends queries last.
    flush_package(_package_1sec, nullptr);
    flush_package(_package_30sec, nullptr);
    flush_package(_package_600sec, nullptr);
    queue_counts();
    add_data_action(action);
    post_data_actions();
}

// Begins the start-up and returns before the answers are in; the storage counts as started only
// after on_cache_loaded() or on_cache_failed(). A call while it is loading or started changes
// nothing, and its callback is not taken over.
bool db_traffic_storage_t::load_cache(const live_callback_t& callback)
{
    std::shared_ptr<libdb::request_t> request;
    {
        std::unique_lock<std::mutex> state(_started);
        if (_started.value || loading_) {
            return true;
        }
        loading_ = true;
        stopping_ = false;
        _on_traffic_data = callback;
        {
            std::unique_lock<std::mutex> lk(_data_mutex);
            delete_old_data();
        }
        const std::int64_t now = now_seconds();
        // Asks only for the periods that are running now, so they can be continued after a
        // restart. At 1234 these are the rows 1234, 1230 and 1200. Without them the next write of
        // a package would replace the stored row with only the counts since the start.
        request = std::make_shared<libdb::request_t>(
            "SELECT 1, timestamp, block FROM traffic_data_1sec WHERE timestamp = ? UNION SELECT 2, timestamp, block "
            "FROM traffic_data_30sec WHERE timestamp = ? UNION SELECT 3, timestamp, block FROM traffic_data_600sec "
            "WHERE timestamp = ?;");
        request->is_query = true;
        request->add_param(now);
        request->add_param(period_start(now, 30));
        request->add_param(period_start(now, 600));
        auto response = std::make_shared<db_cache_response_t>(*this);
        response->on_failed = [this] { on_cache_failed(); };
        request->response = std::move(response);
    }
    auto purge = std::make_shared<libdb::request_t>("DELETE FROM flow_counts WHERE updated < ?;");
    purge->add_param(now_seconds() - counts_keep_seconds);
    auto counts = std::make_shared<libdb::request_t>("SELECT conn, ct_id, socket, sent, received FROM flow_counts;");
    counts->is_query = true;
    counts->response = std::make_shared<counts_response_t>(
        [this](std::vector<flow_count_t> rows) { on_counts_loaded(std::move(rows)); });
    // The retention deletions run first, in posting order.
    post_data_actions();
    storage.post_request(purge);
    storage.post_request(counts);
    // Gives up the last reference held here. If the storage refused the request, its response is
    // destroyed now and its destructor releases start_counts().
    counts.reset();
    storage.post_request(request);
    // A request the storage refused ends here and reports its failure.
    request.reset();
    return true;
}

void db_traffic_storage_t::on_cache_loaded(const traffic_data_t& d1, const traffic_data_t& d30,
                                           const traffic_data_t& d600)
{
    {
        std::unique_lock<std::mutex> lk(_data_mutex);
        // A period without a stored row leaves its package untouched. For the others high_time is
        // set along with the time, so the loaded period goes on as a whole one and is not written
        // as a merge.
        const auto load = [](auto& package, const traffic_data_t& slot) {
            if (slot._data.empty()) {
                return;
            }
            package._time = slot._time;
            package.high_time = slot._time;
            package._cont.clear();
            if (!package._cont.unpack(slot._data)) {
                logger.log_msg(libcore::log::ERROR, "%s: stored block of %lld does not read", on_cache_loaded_fn,
                               static_cast<long long>(slot._time));
            }
        };
        load(_package_1sec, d1);
        load(_package_30sec, d30);
        load(_package_600sec, d600);
    }
    {
        // The flag is raised only after the packages are filled; a block added earlier would be
        // lost when load clears them. _data_mutex is released before this lock is taken, which
        // keeps the lock order used elsewhere.
        std::unique_lock<std::mutex> state(_started);
        // A cleanup during the load keeps the storage stopped.
        if (loading_) {
            _started.value = true;
        }
        loading_ = false;
    }
    wake_for_queued();
}

void db_traffic_storage_t::wake_for_queued()
{
    // Blocks queued before the start woke a thread that could not take them; the
    // later ones found the queue not empty and woke nobody.
    bool queued = false;
    {
        std::unique_lock<std::mutex> lk(_block_actions);
        queued = _block_actions.size() != 0;
    }
    // No lock is held here, since is_started() takes _started itself and the callback may call
    // back into this object.
    if (queued && is_started() && on_queued) {
        on_queued();
    }
}

// Starts the storage even though nothing was read, so new traffic is still counted and published.
// As after a successful load, a cleanup in the meantime has cleared loading_ and the storage stays
// stopped.
void db_traffic_storage_t::on_cache_failed()
{
    logger.log_msg(libcore::log::ERROR, "%s: start-up load failed, starting without the stored periods",
                   on_cache_loaded_fn);
    {
        std::unique_lock<std::mutex> state(_started);
        if (loading_) {
            _started.value = true;
            loading_ = false;
        }
    }
    wake_for_queued();
}

// Queues one deletion per table; the caller holds _data_mutex. At time 1000000 the 1-second rows
// older than 913600 go, and the other two tables lose what is older than retention_seconds.
void db_traffic_storage_t::delete_old_data()
{
    delete_before(data::traffic_data_t::data_1sec_k, now_seconds() - keep_1sec_seconds);
    const std::int64_t now = now_seconds();
    delete_before(data::traffic_data_t::data_30sec_k, now - retention_seconds);
    delete_before(data::traffic_data_t::data_600sec_k, now - retention_seconds);
}

// Time until the earlier of the two timers, so the caller can sleep that long before it calls
// on_timer().
std::uint64_t db_traffic_storage_t::next_due_ms(std::uint64_t now) const
{
    return std::min(post_timer.wait_ms(now), cleanup_timer.wait_ms(now));
}

// Posts and cleans up when their timers are due and checks at every call for a finished second.
// Posting runs even while the storage is not started, so rows kept after a failure are tried
// again.
void db_traffic_storage_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (post_timer.due(now)) {
        checkpoint_packages();
        post_data_actions();
    }
    // The thread that publishes sleeps until a block comes: wake it for a second that is over.
    bool wake = false;
    {
        std::unique_lock<std::mutex> state(_started);
        if (_started.value) {
            std::unique_lock<std::mutex> lk(_data_mutex);
            wake = second_due(now_seconds());
        }
    }
    // The result was worked out under the locks, but the callback runs after they are released, as
    // it may lead straight into process().
    if (wake && on_queued) {
        on_queued();
    }
    if (cleanup_timer.due(now)) {
        {
            std::unique_lock<std::mutex> state(_started);
            if (_started.value) {
                std::unique_lock<std::mutex> lk(_data_mutex);
                delete_old_data();
            }
        }
    }
}

void db_traffic_storage_t::checkpoint_packages()
{
    // A killed service loses what is not written: the running 30- and 600-second
    // periods are written as they stand at every post, and again when they end. A
    // package that is not a merge holds its whole period, so each write replaces the
    // row; a merge package is emptied by its write.
    std::unique_lock<std::mutex> state(_started);
    if (!_started.value) {
        return;
    }
    std::unique_lock<std::mutex> lk(_data_mutex);
    // The running second too: the counts written with these rows hold its bytes.
    flush_package(_package_1sec, nullptr);
    // The flushed packages stay open. A 600-second period is therefore written again with every
    // post until it ends, each time with the counts added since.
    flush_package(_package_30sec, nullptr);
    flush_package(_package_600sec, nullptr);
    queue_counts();
}

// Stops the storage and writes what is left: the queued blocks, the three packages and the
// connection counts. stopping_ is set before the last post, so a failure of that batch is reported
// with the rows it leaves unsaved. Clearing loading_ keeps a load that answers later from starting
// the storage again.
void db_traffic_storage_t::cleanup()
{
    stopping_ = true;
    std::unique_lock<std::mutex> state(_started);
    _started.value = false;
    loading_ = false;
    process_blocks(true);
    post_data_actions();
}

// Called without locks, after process() has released them, in the order in which the records were
// numbered.
void db_traffic_storage_t::publish(const live_list_t& live)
{
    for (const auto& record : live) {
        assert(data::traffic_data_t::not_set_k != record._type);
        // Before it is sent: a client signing in meanwhile counts it among the rows.
        published_seq_.store(record._seq);
        if (_on_traffic_data) {
            _on_traffic_data(record);
        }
    }
}

}  // namespace zorvane::service::manager::db
