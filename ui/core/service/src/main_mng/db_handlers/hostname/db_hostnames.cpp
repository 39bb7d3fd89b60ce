/*
 * Collects which addresses belong to which hostnames and keeps them as one serialized row per time
 * period. Producers fill a block between begin_block() and commit_block(); a handler thread later
 * merges the queued blocks, under `lock`, into `update`, which goes to the callback, and into
 * `cache`, which becomes the row of the current period. The cache is written when the period
 * changes, by the timer, before a select and at cleanup. start() has to come first: it sets the
 * callback and loads the current period's row, and blocks are refused until that load has
 * answered.
 */
#include <main_mng/db_handlers/hostname/db_hostnames.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/common/status_response.h>

#include <iptools/iptools.h>
#include <libdb/params/db_blob.h>
#include <libdb/params/db_int64.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <algorithm>
#include <cassert>
#include <set>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace pkt = libpkt::data;

constexpr const char* start_fn = "zorvane::service::manager::db::db_hostnames_t::start";
constexpr const char* select_hosts_fn = "zorvane::service::manager::db::db_hostnames_t::select_hosts";
constexpr const char* commit_block_fn = "zorvane::service::manager::db::db_hostnames_t::commit_block";

// Start of the period that holds `t`. If period_seconds were 3600, 7300 would give 7300 - 100 =
// 7200.
std::int64_t period_of(std::int64_t t) { return t - (t % db_hostnames_t::period_seconds); }

bool parse_row(const std::vector<std::uint8_t>& bytes, pkt::hostname_data_t& out)
{
    return out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Adds to `fresh` the names and addresses of `stored` that it lacks.
void union_rows(const pkt::hostname_data_t& stored, pkt::hostname_data_t& fresh)
{
    // Maps each name identifier to its position in `fresh`, so the stored names are matched
    // without a search for each one.
    std::map<std::uint64_t, int> index;
    for (int i = 0; i < fresh.names_size(); ++i) {
        index.emplace(fresh.names(i).hostname().name_id(), i);
    }
    for (const auto& entry : stored.names()) {
        auto it = index.find(entry.hostname().name_id());
        if (it == index.end()) {
            // The new position is indexed as well, so a second stored entry with the same
            // identifier is merged into this one.
            index.emplace(entry.hostname().name_id(), fresh.names_size());
            *fresh.add_names() = entry;
            continue;
        }
        auto* target = fresh.mutable_names(it->second);
        // Addresses are compared in their parsed form. Where both sides have one, the entry of
        // `fresh` stays: with A and B in `fresh` and B and C stored, the result is A, B and the
        // stored C.
        std::set<boost::asio::ip::address> known;
        for (const auto& host : target->hosts()) {
            known.insert(iptools::from_pkt_addr(host.host().addr()));
        }
        for (const auto& host : entry.hosts()) {
            if (known.insert(iptools::from_pkt_addr(host.host().addr())).second) {
                *target->add_hosts() = host;
            }
        }
    }
}

// Carries the stored row from the read to the write that follows it in the batch; both hold it
// through a shared pointer. `bytes` stays empty when the period has no row yet.
struct stored_row_t {
    std::vector<std::uint8_t> bytes;
};

class stored_row_response_t : public libdb::response_t {
public:
    explicit stored_row_response_t(std::shared_ptr<stored_row_t> row_) : row(std::move(row_)) {}
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_blob_t data;
        data.fetch(visitor);
        row->bytes = std::move(data.value);
    }
    // Nothing to announce: the merging request picks the bytes up from the shared row.
    void on_complete() override {}
    std::shared_ptr<stored_row_t> row;
};

// Writes the union of the stored row, read right before in the same batch,
// and the cache's row.
class merge_row_request_t : public libdb::request_t {
public:
    merge_row_request_t(std::int64_t time_, std::vector<std::uint8_t> fresh_, std::shared_ptr<stored_row_t> row_)
        : request_t("INSERT OR REPLACE INTO hostname_data (timestamp, data) VALUES (?, ?);"), time(time_),
          fresh(std::move(fresh_)), row(std::move(row_))
    {}

    // The merge is done here and not when the request is built, because the stored row is known
    // only once the read ahead of it has run. Without a stored row, or with one that does not
    // parse, the cache's own bytes are written.
    void bind(libdb::params::set_visitor_t& visitor) override
    {
        std::vector<std::uint8_t> bytes = fresh;
        pkt::hostname_data_t stored;
        pkt::hostname_data_t mine;
        if (!row->bytes.empty() && parse_row(row->bytes, stored) && parse_row(fresh, mine)) {
            union_rows(stored, mine);
            bytes.assign(mine.ByteSizeLong(), 0);
            if (!bytes.empty() && !mine.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
                bytes = fresh;
            }
        }
        // Starts from an empty parameter list, so binding the request again does not append a
        // second pair.
        params.clear();
        add_param(time);
        add_param(bytes);
        request_t::bind(visitor);
    }

    std::int64_t time;
    std::vector<std::uint8_t> fresh;
    std::shared_ptr<stored_row_t> row;
};

}  // namespace

// ---- block_t

void db_hostnames_t::block_t::add_name(const libpkt::data::hostname_t& hostname, std::uint64_t id,
                                       const libpkt::data::host_info_t& info, const address_t& addr)
{
    // The first hostname given for an identifier stays, while for an address the latest info
    // replaces the earlier one.
    auto [it, inserted] = names.try_emplace(id);
    if (inserted) {
        it->second.hostname = hostname;
    }
    it->second.hosts[addr] = info;
}

// Addresses without a name gather under identifier 0, which flush_update() hands over with an
// empty hostname.
void db_hostnames_t::block_t::add_addr(const libpkt::data::host_info_t& info, const address_t& addr)
{
    names[0].hosts[addr] = info;
}

// Notes the address alone, without a name or info; mark_hosts() later reads this list.
void db_hostnames_t::block_t::add_host(const address_t& addr) { hosts.try_emplace(addr); }

// ---- responses

class db_hostnames_t::db_cache_response_t : public status_response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_blob_t blob;
        blob.fetch(visitor);
        pkt::hostname_data_t parsed;
        // A row that does not parse leaves `data` empty, so the start goes on as if nothing had
        // been stored.
        if (parse_row(blob.value, parsed)) {
            data.Swap(&parsed);
        } else {
            logger.log_msg(libcore::log::ERROR, "%s: stored row of %lld does not read", start_fn,
                           static_cast<long long>(time));
        }
    }

    std::int64_t time = 0;
    pkt::hostname_data_t data;
    std::function<void(std::int64_t, pkt::hostname_data_t&)> loaded;

protected:
    // Also runs when the period has no row; `data` is then empty and load_cache() merely opens the
    // handler for blocks.
    void on_done() override { loaded(time, data); }
};

// Gathers the rows of one queried range, one message per stored period, and passes them on under
// the caller's identifier.
class db_hostnames_t::db_hostnames_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int64_t time;
        libdb::params::db_blob_t blob;
        time.fetch(visitor);
        blob.fetch(visitor);
        pkt::hostname_data_t parsed;
        if (parse_row(blob.value, parsed)) {
            rows.push_back(std::move(parsed));
        } else {
            skipped.add(time.get_value());
        }
    }

    void on_end() override { skipped.log(select_hosts_fn, "stored rows that do not read"); }

    void on_complete() override { callback(id, rows); }

    skipped_rows_t skipped;
    std::uint32_t id = 0;
    std::vector<pkt::hostname_data_t> rows;
    hosts_callback_t callback;
};

// ---- db_hostnames_t

db_hostnames_t& db_hostnames_t::instance()
{
    static db_hostnames_t hostnames(db_storage_t::instance());
    return hostnames;
}

db_hostnames_t::db_hostnames_t(db_storage_t& storage_) : storage(storage_) {}

db_hostnames_t::~db_hostnames_t() = default;

bool db_hostnames_t::start(const update_callback_t& callback_)
{
    // hand_over() reads the callback without a lock, so it has to be in place before blocks are
    // accepted.
    callback = callback_;
    const std::int64_t now = libcore::clock::wall_seconds();
    const std::int64_t period = (now / period_seconds) * period_seconds;
    if (period == 0) {
        return true;
    }
    auto request = std::make_shared<libdb::request_t>("SELECT data FROM hostname_data WHERE timestamp = ?;");
    request->is_query = true;
    request->add_param(period);
    auto response = std::make_shared<db_cache_response_t>();
    response->time = period;
    // load_cache() changes the cache and expects its caller to hold `lock`.
    response->loaded = [this](std::int64_t time, pkt::hostname_data_t& data) {
        std::unique_lock<std::mutex> lk(lock);
        load_cache(time, data);
    };
    response->on_failed = [this] {
        logger.log_msg(libcore::log::ERROR, "%s: start-up load failed, starting with an empty cache", start_fn);
        // Without the stored row collecting still goes on; otherwise begin_block() would refuse
        // blocks for the whole run.
        enabled = true;
    };
    request->response = std::move(response);
    storage.post_request(request);
    return true;
}

void db_hostnames_t::load_cache(std::int64_t period, libpkt::data::hostname_data_t& data)
{
    // The message carries its own period, written by pack_cache(); a row whose content names
    // another one is not taken over.
    if (static_cast<std::int64_t>(data.timestamp()) == period && data.names_size() > 0) {
        cache.time = period;
        // Records the loaded period as seen. merge_period is not set here, since the cache now
        // holds what the row held and may replace it whole.
        high_period = std::max(high_period, period);
        for (auto& entry : *data.mutable_names()) {
            const std::uint64_t id = entry.hostname().name_id();
            auto name_it = cache.names.find(id);
            if (name_it == cache.names.end()) {
                // A name enters the cache only together with an address, because names are removed
                // when their last address is unlinked.
                if (entry.hosts_size() == 0) {
                    continue;
                }
                auto name = std::make_shared<name_info_t>();
                name->hostname.Swap(entry.mutable_hostname());
                name_it = cache.names.emplace(id, std::move(name)).first;
            }
            for (auto& host : *entry.mutable_hosts()) {
                const auto addr = iptools::from_pkt_addr(host.host().addr());
                // An address belongs to one name in the cache; if the row lists it twice, the
                // first name keeps it.
                if (cache.addrs.count(addr) != 0) {
                    continue;
                }
                auto info = std::make_shared<addr_info_t>();
                info->addr = addr;
                info->info.Swap(&host);
                // Loaded addresses count as done, so the next change of period drops them unless a
                // block names them again.
                info->state = addr_info_t::addr_state_done;
                link_addr(info, name_it->second);
            }
        }
    }
    enabled = true;
}

// Leaves the caller's pointer untouched until the start-up load has answered. A caller that passed
// in null has to check it before it fills and commits the block.
void db_hostnames_t::begin_block(std::shared_ptr<block_t>& block, const std::int64_t& time)
{
    if (!enabled) {
        return;
    }
    block = std::make_shared<block_t>(time);
}

// The caller's pointer is empty afterwards whether the block was queued or dropped, so a block
// cannot be committed twice.
void db_hostnames_t::commit_block(std::shared_ptr<block_t>& block)
{
    assert(nullptr != block);
    if (!block) {
        return;
    }
    std::unique_lock<std::mutex> lk(blocks);
    // Bounds the memory used when blocks arrive faster than they are merged; the newest block is
    // the one dropped.
    if (blocks.size() >= max_queued_actions) {
        // Logged when the queue fills, and with the count of drops when it takes more again.
        queue_full = true;
        full_log.seen("%s: block queue full (%zu), blocks dropped", commit_block_fn, blocks.size());
        block.reset();
        return;
    }
    queue_full = false;
    full_log.clear();
    blocks.push_back(std::move(block));
    // Called with the queue's lock held: on_posted may wake a thread but must not run process()
    // itself, which takes that lock.
    posted();
}

// Merges in memory only. Writing is left to the timer or a change of period, so a busy stream of
// blocks does not rewrite the row each time.
void db_hostnames_t::process() { process_blocks(false); }

void db_hostnames_t::cleanup()
{
    process_blocks(true);
    // Blocks merged by earlier passes wait for the timer's store; the stop
    // must not lose them.
    store_unstored();
    enabled = false;
}

// process_blocks(true) returns early when no block is queued, so data merged before that needs
// this separate store.
void db_hostnames_t::store_unstored()
{
    std::unique_lock<std::mutex> lk(lock);
    if (unstored) {
        store_cache();
    }
}

void db_hostnames_t::process_blocks(bool store)
{
    std::vector<std::shared_ptr<block_t>> taken;
    {
        // The queue's lock is released before `lock` is taken, so producers are not held up while
        // blocks are merged.
        std::unique_lock<std::mutex> lk(blocks);
        taken.swap(blocks);
    }
    if (taken.empty()) {
        return;
    }
    handovers_t handovers;
    {
        std::unique_lock<std::mutex> lk(lock);
        for (auto& block : taken) {
            // This order matters: add_to_update() copies from the block, while add_to_cache()
            // swaps hostnames and infos out of it. The other way round the callback would get
            // emptied entries.
            add_to_update(*block, handovers);
            add_to_cache(*block);
        }
        // Whatever this pass gathered is handed over now, even if its period goes on; a later pass
        // sends a further message for the same period.
        flush_update(handovers);
        if (store) {
            store_cache();
        }
    }
    // The callback runs after `lock` is released, so it may call back into this handler and a slow
    // one does not block the cache.
    hand_over(handovers);
}

void db_hostnames_t::hand_over(handovers_t& handovers)
{
    if (!callback) {
        return;
    }
    for (auto& [period, data] : handovers) {
        callback(period, data);
    }
}

// Gathers names until the period changes. Blocks of periods 3600, 3600 and 7200 in one pass give
// two messages: the first two blocks together, then the third.
void db_hostnames_t::add_to_update(const block_t& block, handovers_t& handovers)
{
    const std::int64_t p = period_of(block.time);
    if (p != update.time) {
        if (update.time != 0) {
            flush_update(handovers);
        }
        update.time = p;
        update.names.clear();
    }
    // With nothing gathered yet the block's names are copied as a whole, which spares the merge
    // below.
    if (update.names.empty()) {
        update.names = block.names;
        return;
    }
    for (const auto& [id, entry] : block.names) {
        auto& target = update.names[id];
        // A later block overrides both the hostname and the info of an address it repeats.
        target.hostname = entry.hostname;
        for (const auto& [addr, info] : entry.hosts) {
            target.hosts[addr] = info;
        }
    }
}

// Turns the gathered names into one message and empties `update`; a time of 0 marks that nothing
// is being gathered.
void db_hostnames_t::flush_update(handovers_t& handovers)
{
    if (update.names.empty()) {
        return;
    }
    pkt::hostname_data_t data;
    data.set_timestamp(static_cast<std::uint32_t>(update.time));
    for (const auto& [id, entry] : update.names) {
        auto* name = data.add_names();
        *name->mutable_hostname() = id == 0 ? pkt::hostname_t() : entry.hostname;
        for (const auto& [addr, info] : entry.hosts) {
            *name->add_hosts() = info;
        }
    }
    handovers.emplace_back(update.time, std::move(data));
    update.names.clear();
    update.time = 0;
}

// Expects `lock` to be held. When the block falls into another period, the old one is stored while
// cache.time still names it, and only then does the cache move on.
void db_hostnames_t::add_to_cache(block_t& block)
{
    const std::int64_t p = period_of(block.time);
    if (p != cache.time) {
        if (cache.time != 0) {
            store_cache();
        }
        // A period at or below the highest one seen may already have a row, which a plain replace
        // would cut down to what is in memory. After 7200, a block of 3600 sets this, and so does
        // the return to 7200; 10800 clears it.
        merge_period = high_period != 0 && p <= high_period;
        high_period = std::max(high_period, p);
        cache.time = p;
        prune_cache();
    }
    if (!block.names.empty()) {
        merge_names(block);
    }
    if (!block.hosts.empty()) {
        mark_hosts(block);
    }
    unstored = true;
}

// Addresses marked done belonged to the period just left and are dropped. The others carry over,
// so a name still in use appears in the new period's row too.
void db_hostnames_t::prune_cache()
{
    for (auto it = cache.addrs.begin(); it != cache.addrs.end();) {
        if (it->second->state == addr_info_t::addr_state_done) {
            // unlink_addr() leaves cache.addrs alone, so the iterator stays valid for the erase
            // that follows.
            unlink_addr(it->second);
            it = cache.addrs.erase(it);
        } else {
            ++it;
        }
    }
}

void db_hostnames_t::merge_names(block_t& block)
{
    for (auto& [id, entry] : block.names) {
        auto name_it = cache.names.find(id);
        if (name_it == cache.names.end()) {
            // A new name without addresses is skipped, as nothing would ever remove it from the
            // cache.
            if (entry.hosts.empty()) {
                continue;
            }
            auto name = std::make_shared<name_info_t>();
            name->hostname.Swap(&entry.hostname);
            name_it = cache.names.emplace(id, std::move(name)).first;
        }
        const auto name = name_it->second;
        for (auto& [addr, info] : entry.hosts) {
            auto addr_it = cache.addrs.find(addr);
            if (addr_it == cache.addrs.end()) {
                auto created = std::make_shared<addr_info_t>();
                created->addr = addr;
                created->info.Swap(&info);
                // The state protects the address from pruning until mark_hosts() marks it done.
                created->state = addr_info_t::addr_state_named;
                cache.addrs.emplace(addr, created);
                link_addr(created, name);
                continue;
            }
            const auto& known = addr_it->second;
            // The address has moved to another name: if A was the last address of name 5 and the
            // block lists it under 9, A goes to 9 and 5 leaves the cache.
            if (known->name.lock() != name) {
                unlink_addr(known);
                link_addr(known, name);
            }
            // An address that was done is in use again and will outlast the next pruning; its info
            // stays the one stored first.
            known->state = addr_info_t::addr_state_named;
        }
    }
}

// Runs after merge_names(), so an address both named and listed in one block ends up done. It is
// still written with this period's row and goes at the next change. Addresses the cache does not
// know are ignored.
void db_hostnames_t::mark_hosts(const block_t& block)
{
    for (const auto& [addr, info] : block.hosts) {
        auto it = cache.addrs.find(addr);
        if (it != cache.addrs.end()) {
            it->second->state = addr_info_t::addr_state_done;
        }
    }
}

// Keeps the three references in step: the address points to its name weakly, while the name and
// the cache own the address. The weak side avoids an ownership cycle. An address that already has
// a name must be unlinked first, or the old name would keep listing it.
void db_hostnames_t::link_addr(const std::shared_ptr<addr_info_t>& addr, const std::shared_ptr<name_info_t>& name)
{
    addr->name = name;
    name->addrs[addr->addr] = addr;
    cache.addrs[addr->addr] = addr;
}

void db_hostnames_t::unlink_addr(const std::shared_ptr<addr_info_t>& addr)
{
    // The local pointer keeps the name alive while its entry is erased from the map.
    if (auto old = addr->name.lock()) {
        old->addrs.erase(addr->addr);
        if (old->addrs.empty()) {
            auto it = cache.names.find(old->hostname.name_id());
            // add_name() takes the identifier apart from the hostname, so the key may differ from
            // the hostname's own name_id. In that case the entry is looked up by its pointer.
            if (it == cache.names.end() || it->second != old) {
                it = std::find_if(cache.names.begin(), cache.names.end(),
                                  [&](const auto& entry) { return entry.second == old; });
            }
            if (it != cache.names.end()) {
                cache.names.erase(it);
            }
        }
    }
    addr->name.reset();
}

// An empty result stands for an empty cache as well as a failed serialization; store_cache()
// writes nothing in either case.
std::vector<std::uint8_t> db_hostnames_t::pack_cache() const
{
    std::vector<std::uint8_t> bytes;
    if (cache.names.empty()) {
        return bytes;
    }
    pkt::hostname_data_t data;
    for (const auto& [id, name] : cache.names) {
        if (name->addrs.empty()) {
            continue;
        }
        auto* entry = data.add_names();
        *entry->mutable_hostname() = name->hostname;
        for (const auto& [addr, info] : name->addrs) {
            *entry->add_hosts() = info->info;
        }
    }
    // load_cache() compares this with the row's period before it accepts the content.
    data.set_timestamp(static_cast<std::uint32_t>(cache.time));
    bytes.assign(data.ByteSizeLong(), 0);
    if (bytes.empty() || !data.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        bytes.clear();
    }
    return bytes;
}

// Expects `lock` to be held. `unstored` is cleared even when there is nothing to write, so an
// empty cache is not tried again until another block arrives.
void db_hostnames_t::store_cache()
{
    auto bytes = pack_cache();
    unstored = false;
    if (bytes.empty()) {
        return;
    }
    // Any store restarts the interval, including one caused by a select or a change of period.
    store_timer.restart(libcore::clock::mono_ms());
    // The read and the write share `row` and go out as one batch, the read first, so the write can
    // add the stored names to its own.
    if (merge_period) {
        auto row = std::make_shared<stored_row_t>();
        auto read = std::make_shared<libdb::request_t>("SELECT data FROM hostname_data WHERE timestamp = ?;");
        read->is_query = true;
        read->add_param(cache.time);
        read->response = std::make_shared<stored_row_response_t>(row);
        std::vector<std::shared_ptr<libdb::request_t>> batch{
            std::move(read), std::make_shared<merge_row_request_t>(cache.time, std::move(bytes), row)};
        storage.post_requests(batch);
        return;
    }
    // Here the cache holds all that is known of its period, so the row is simply replaced.
    auto request =
        std::make_shared<libdb::request_t>("INSERT OR REPLACE INTO hostname_data (timestamp, data) VALUES (?, ?);");
    request->add_param(cache.time);
    request->add_param(bytes);
    storage.post_request(request);
}

// store_timer is left out because on_timer() looks at it only when check_timer is due.
std::uint64_t db_hostnames_t::next_due_ms(std::uint64_t now) const
{
    return std::min(check_timer.wait_ms(now), purge_timer.wait_ms(now));
}

void db_hostnames_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (check_timer.due(now)) {
        std::unique_lock<std::mutex> lk(lock);
        if (store_timer.pending(now) && enabled) {
            store_cache();
        }
    }
    if (purge_timer.due(now)) {
        // Removes rows whose period began more than retention_seconds ago by the wall clock; the
        // timers themselves run on the monotonic one.
        auto request = std::make_shared<libdb::request_t>("DELETE FROM hostname_data WHERE timestamp < ?;");
        request->add_param(static_cast<std::int64_t>(libcore::clock::wall_seconds() - retention_seconds));
        storage.post_request(request);
    }
}

void db_hostnames_t::select_hosts(std::int64_t start, std::int64_t stop, std::uint32_t id,
                                  const hosts_callback_t& callback_)
{
    // A refused range posts no query, so the callback is not called for it.
    if (start > stop) {
        logger.log_msg(libcore::log::ERROR, "%s: range refused, start %lld is after stop %lld", select_hosts_fn,
                       static_cast<long long>(start), static_cast<long long>(stop));
        return;
    }
    process_blocks(true);
    // Names merged by earlier passes are only in memory until the timer's
    // store; write them first so the query, queued after, sees them.
    store_unstored();
    clamp_to_retention(libcore::clock::wall_seconds(), start, stop);
    // After the clamp the range can be empty, for instance when it lies wholly before the
    // retention limit; then no query is posted either.
    if (stop <= start) {
        return;
    }
    if (stop - start <= period_seconds) {
        select_range(start, stop, id, callback_);
        return;
    }
    // Splits the range into windows of at most one period, newest first. If period_seconds were
    // 100, a range from 0 to 250 would give n = 2 and the windows 150 to 250, 50 to 150 and 0 to
    // 50. Each is a query of its own whose rows reach the callback under the same `id`, so a
    // caller has to expect several answers.
    const std::int64_t n = (stop - start) / period_seconds;
    std::int64_t hi = stop;
    for (std::int64_t i = 0; i <= n; ++i) {
        const std::int64_t lo = std::max(hi - period_seconds, start);
        select_range(lo, hi, id, callback_);
        hi = lo;
    }
}

// The response keeps its own copy of the callback, since the query is answered after this method
// has returned.
void db_hostnames_t::select_range(std::int64_t lo, std::int64_t hi, std::uint32_t id, const hosts_callback_t& callback_)
{
    auto request = std::make_shared<libdb::request_t>(
        "SELECT timestamp, data FROM hostname_data WHERE timestamp BETWEEN ? AND ?;");
    request->is_query = true;
    request->add_param(lo);
    request->add_param(hi);
    auto response = std::make_shared<db_hostnames_response_t>();
    response->id = id;
    response->callback = callback_;
    request->response = std::move(response);
    storage.post_request(request);
}

}  // namespace zorvane::service::manager::db
