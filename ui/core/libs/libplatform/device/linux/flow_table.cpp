#include <libplatform/device/linux/flow_table.h>

#include <libcore/text.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

bool has_ports(std::uint8_t l4) { return l4 == 6 || l4 == 17 || l4 == 33 || l4 == 132 || l4 == 136; }

// Conntrack counts whole IP packets; the minimum headers are taken off so the
// counters tell what the application sent and received.
std::uint64_t payload(std::uint64_t bytes, std::uint64_t packets, int l3, std::uint8_t l4)
{
    std::uint64_t hdr = l3 == AF_INET ? 20 : 40;
    if (l4 == 6)
        hdr += 20;
    else if (l4 == 17 || l4 == 136)
        hdr += 8;
    const std::uint64_t h = hdr * packets;
    return bytes > h ? bytes - h : 0;
}

// Every dump looks up each entry (tens of thousands of closed ones among them), so
// the hash takes the fields eight bytes at a time.
std::uint64_t mix64(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

std::uint64_t mix_address(std::uint64_t h, const address_t& a)
{
    std::uint64_t w[2];
    std::memcpy(w, a.data(), 16);
    return mix64(mix64(h, w[0]), w[1]);
}

std::size_t connection_hash(std::uint32_t ct_id, int l3, std::uint8_t l4, const address_t& a, const address_t& b,
                            std::uint16_t port_a, std::uint16_t port_b)
{
    std::uint64_t h = mix64(0, (std::uint64_t(ct_id) << 32) | (std::uint64_t(std::uint32_t(l3)) << 8) | l4);
    h = mix_address(h, a);
    h = mix_address(h, b);
    h = mix64(h, (std::uint64_t(port_a) << 16) | port_b);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// A hash map's buckets stay as many as its most entries ever were: after a burst of
// connections each map would keep megabytes of empty buckets for good.
template <typename Map>
void fit(Map& m)
{
    if (m.bucket_count() > 64 && 8 * m.size() < m.bucket_count())
        m.rehash(0);
}

address_t record_address(int l3, const address_t& a)
{
    address_t r{};
    std::memcpy(r.data(), a.data(), l3 == AF_INET ? 4 : 16);
    return r;
}

}  // namespace

std::uint64_t* ended_keys_t::find(std::size_t hash)
{
    hash = stored(hash);
    slot_t* s = keys_.find(hash, [hash](const slot_t& s) { return s.hash == hash; });
    return s ? &s->mark : nullptr;
}

void ended_keys_t::put(std::size_t hash, std::uint64_t mark)
{
    if (std::uint64_t* m = find(hash))
        *m = mark;
    else
        keys_.insert(slot_t{stored(hash), mark});
}

void ended_keys_t::erase(std::size_t hash)
{
    hash = stored(hash);
    keys_.erase(hash, [hash](const slot_t& s) { return s.hash == hash; });
}

flow_table_t::flow_t* flow_table_t::key_index_t::find(const key_t& k, std::size_t hash) const
{
    const flow_slot_t* s = flows_.find(hash, [&](const flow_slot_t& s) { return s.hash == hash && s.flow->key == k; });
    return s ? s->flow : nullptr;
}

void flow_table_t::key_index_t::put(std::size_t hash, flow_t* f) { flows_.insert(flow_slot_t{hash, f}); }

void flow_table_t::key_index_t::erase(std::size_t hash, const flow_t* f)
{
    flows_.erase(hash, [f](const flow_slot_t& s) { return s.flow == f; });
}

flow_table_t::flow_t* flow_table_t::ends_index_t::find(const ends_t& e, std::size_t hash) const
{
    const flow_slot_t* s =
        flows_.find(hash, [&](const flow_slot_t& s) { return s.hash == hash && ends_of(*s.flow) == e; });
    return s ? s->flow : nullptr;
}

void flow_table_t::ends_index_t::put(const ends_t& e, std::size_t hash, flow_t* f)
{
    if (flow_slot_t* s =
            flows_.find(hash, [&](const flow_slot_t& s) { return s.hash == hash && ends_of(*s.flow) == e; }))
        s->flow = f;
    else
        flows_.insert(flow_slot_t{hash, f});
}

void flow_table_t::ends_index_t::erase(std::size_t hash, const flow_t* f)
{
    flows_.erase(hash, [f](const flow_slot_t& s) { return s.flow == f; });
}

std::size_t ct_key_hash_t::operator()(const ct_key_t& k) const
{
    return connection_hash(k.ct_id, k.l3, k.l4, k.src, k.dst, k.sport, k.dport);
}

std::size_t flow_table_t::ends_hash_t::operator()(const ends_t& e) const
{
    return connection_hash(0, e.l3, e.l4, e.local, e.remote, e.local_port, e.remote_port);
}

flow_record_t flow_table_t::record_t::whole(bool inbound, bool ended) const
{
    flow_record_t rec;
    rec.flow_id = flow_id;
    rec.process_id = process_id;
    rec.ip_protocol = ip_protocol;
    rec.address_family = address_family;
    rec.direction = inbound ? direction_inbound : direction_outbound;
    rec.flow_state = ended ? flow_state_ended : flow_state_open;
    rec.local_address = local_address;
    rec.local_port = local_port;
    rec.remote_address = remote_address;
    rec.remote_port = remote_port;
    rec.bytes_received = bytes_received;
    rec.bytes_sent = bytes_sent;
    return rec;
}

flow_table_t::ends_t flow_table_t::ends_of(const flow_t& f)
{
    ends_t e;
    e.l3 = f.key.l3;
    e.l4 = f.rec.ip_protocol;
    e.local = f.rec.local_address;
    e.remote = f.rec.remote_address;
    e.local_port = f.rec.local_port;
    e.remote_port = f.rec.remote_port;
    return e;
}

std::shared_ptr<const std::u16string> flow_table_t::path_of(const std::string& utf8)
{
    if (utf8.empty())
        return nullptr;
    auto& p = paths_[utf8];
    if (!p)
        p = std::make_shared<const std::u16string>(libcore::str_to_wstr(utf8));
    return p;
}

void flow_table_t::name_owner(flow_t& f, const owner_t& owner)
{
    f.owner_known = true;
    f.rec.process_id = owner.pid;
    f.path = path_of(owner.path);
}

void flow_table_t::take_owner(flow_t& f, const owner_t& owner)
{
    name_owner(f, owner);
    auto u = unowned.find(ends_of(f));
    if (u != unowned.end() && u->second == f.rec.flow_id)
        unowned.erase(u);
    // The next read names the owner even when no counter moved.
    queue(f);
}

void flow_table_t::forget(flow_t& f)
{
    if (f.owner_known)
        return;
    auto u = unowned.find(ends_of(f));
    if (u != unowned.end() && u->second == f.rec.flow_id)
        unowned.erase(u);
    ++unowned_counts.flows;
    unowned_counts.bytes += f.rec.bytes_received + f.rec.bytes_sent;
}

void flow_table_t::owner_reports(std::vector<owner_report_t>& reports)
{
    for (auto& r : reports) {
        ends_t e;
        copy_ends(r, e);
        if (auto u = unowned.find(e); u != unowned.end()) {
            auto f = flows_.find(u->second);
            if (f != flows_.end())
                take_owner(f->second, r.owner);
        }
        // Kept also when taken: conntrack may show the connection again as a new
        // entry (a UDP flow after its time-out) while the socket lives on.
        while (reports_.size() >= max_reports && !report_order.empty()) {
            const auto& [old, gen] = report_order.front();
            auto it = reports_.find(old);
            if (it != reports_.end() && it->second.gen == gen) {
                reports_.erase(it);
                ++unowned_counts.reports_dropped;
            }
            report_order.pop_front();
        }
        reports_[e] = report_t{std::move(r.owner), gen_};
        report_order.emplace_back(e, gen_);
    }
}

unowned_counts_t flow_table_t::take_unowned()
{
    unowned_counts_t c = unowned_counts;
    unowned_counts = {};
    return c;
}

ct_key_t ct_key_of(const ct_entry_t& e)
{
    ct_key_t k;
    k.ct_id = e.ct_id;
    k.l3 = e.l3;
    k.l4 = e.l4;
    k.src = e.orig_src;
    k.dst = e.orig_dst;
    k.sport = e.orig_sport;
    k.dport = e.orig_dport;
    return k;
}

bool flow_table_t::fill(record_t& rec, const ct_entry_t& e, const is_local_fn& is_local, bool& inbound)
{
    if (e.l3 != AF_INET && e.l3 != AF_INET6)
        return false;
    const bool ports = has_ports(e.l4);
    const std::uint64_t orig = payload(e.orig_bytes, e.orig_packets, e.l3, e.l4);
    const std::uint64_t reply = payload(e.reply_bytes, e.reply_packets, e.l3, e.l4);
    if (is_local(e.l3, e.orig_src)) {
        inbound = false;
        rec.local_address = record_address(e.l3, e.orig_src);
        rec.local_port = ports ? e.orig_sport : 0;
        rec.remote_address = record_address(e.l3, e.orig_dst);
        rec.remote_port = ports ? e.orig_dport : 0;
        rec.bytes_sent = orig;
        rec.bytes_received = reply;
    } else if (is_local(e.l3, e.reply_src)) {
        // The reply comes from the local socket, also after a destination NAT.
        inbound = true;
        rec.local_address = record_address(e.l3, e.reply_src);
        rec.local_port = ports ? e.reply_sport : 0;
        rec.remote_address = record_address(e.l3, e.orig_src);
        rec.remote_port = ports ? e.orig_sport : 0;
        rec.bytes_received = orig;
        rec.bytes_sent = reply;
    } else {
        return false;  // forwarded traffic
    }
    rec.ip_protocol = e.l4;
    rec.address_family = e.l3 == AF_INET ? family_ipv4 : family_ipv6;
    return true;
}

void flow_table_t::queue(flow_t& f)
{
    if (!f.queued) {
        f.queued = true;
        pending_.push_back(&f);
    }
}

flow_table_t::flow_t* flow_table_t::update(const ct_entry_t& e, const is_local_fn& is_local, source_t from, bool fresh)
{
    const key_t k = ct_key_of(e);
    // A closed TCP connection ends now, not when conntrack drops its entry after the
    // time-out: its flow is over and the entry only waits out stray packets.
    const bool ended = from == source_t::destroyed || tcp_closed(e);
    const std::size_t hash = key_hash_t{}(k);
    flow_t* known = by_key.find(k, hash);
    if (!known) {
        if (std::uint64_t* last_dump = ended_keys.find(hash)) {
            // Already reported ended: later counters of the entry (the last ACKs) are
            // dropped rather than reopening it.
            if (from == source_t::dump)
                *last_dump = whole_dumps;
            else if (from == source_t::destroyed)
                ended_keys.erase(hash);
            return nullptr;
        }
        flow_t f;
        f.key = k;
        bool inbound = false;
        if (!fill(f.rec, e, is_local, inbound))
            return nullptr;
        f.inbound = inbound;
        // There before the device opened: only what moves from now on is counted. A
        // report names a connection made since, which counts whole.
        if (baselining_ && !fresh && reports_.find(ends_of(f)) == reports_.end()) {
            if (ended) {
                if (from == source_t::dump)
                    ended_keys.put(hash, whole_dumps);
                return nullptr;
            }
            f.baselined = true;
            std::uint64_t sent = f.rec.bytes_sent, received = f.rec.bytes_received;
            if (const auto s = start_.find(ends_of(f)); s != start_.end() && !s->second.known) {
                // Stored without counts: counted from the baseline.
            } else if (s != start_.end() && s->second.ct_id != e.ct_id) {
                // Another entry on the same ends: a connection made since the stored
                // one, of which nothing was stored (its row would carry its id).
                sent = received = 0;
            } else if (s != start_.end()) {
                if (s->second.socket && e.l4 == 6) {
                    // Its socket tells whether it is the connection counted before.
                    f.socket_start = true;
                    sent = s->second.sent;
                    received = s->second.received;
                } else if (!s->second.socket) {
                    // Lower counters are a new connection on the same ends: none of it was
                    // stored (the stored row went with the last of the old one's), so
                    // it counts whole.
                    const bool same = s->second.sent <= sent && s->second.received <= received;
                    sent = same ? s->second.sent : 0;
                    received = same ? s->second.received : 0;
                }
                resumed_ += s->second.socket && e.l4 != 6 ? 0 : 1;
            }
            f.sent_offset = 0 - sent;
            f.received_offset = 0 - received;
            f.rec.bytes_sent = f.socket_start ? 0 : f.rec.bytes_sent - sent;
            f.rec.bytes_received = f.socket_start ? 0 : f.rec.bytes_received - received;
        }
        f.rec.flow_id = next_id_++;
        f.ended = ended;
        f.tcp_closed = tcp_closed(e);
        const std::uint64_t id = f.rec.flow_id;
        flow_t& stored = flows_.emplace(id, std::move(f)).first->second;
        by_key.put(hash, &stored);
        const ends_t ends = ends_of(stored);
        // Also one closed at first sight: a short connection's socket counts it to
        // the byte, its close waits in the ring, and conntrack's estimate holds the
        // headers' options besides.
        // A baselined connection's socket never counts it: it had started before.
        if (e.l4 == 6 && (!stored.baselined || stored.socket_start))
            by_ends.put(ends, ends_hash_t{}(ends), &stored);
        if (auto r = reports_.find(ends); r != reports_.end()) {
            name_owner(stored, r->second.owner);
        } else if (reports_expected) {
            // Found by its ends when its report comes later.
            unowned[ends] = id;
        }
        // A baselined flow is told once its counters move.
        if (!stored.baselined || stored.rec.bytes_sent != 0 || stored.rec.bytes_received != 0)
            queue(stored);
        return &stored;
    }
    flow_t& f = *known;
    // Its socket counts it and tells its end.
    if (f.counted)
        return &f;
    if (f.socket_start) {
        if (ended)
            end(f);
        return &f;
    }
    // Until its last record is written an ended flow still takes larger counters.
    // The direction is fixed at first sight; only the counters move, and they are
    // read without asking again which end is local (every entry of every dump).
    const std::uint64_t orig = payload(e.orig_bytes, e.orig_packets, e.l3, e.l4);
    const std::uint64_t reply = payload(e.reply_bytes, e.reply_packets, e.l3, e.l4);
    bool moved = false;
    if (!take_counters(f, f.inbound ? reply : orig, f.inbound ? orig : reply, moved)) {
        // An entry's counters only grow: lower ones are a new entry on the same tuple,
        // made in the old one's memory and so under the same id (a UDP flow that spoke
        // again after its time-out). The old flow ends with what it had.
        end(f);
        by_key.erase(hash, &f);
        ended_keys.erase(hash);
        return update(e, is_local, from);
    }
    if (moved)
        queue(f);
    f.tcp_closed = f.tcp_closed || tcp_closed(e);
    if (ended)
        end(f);
    return &f;
}

bool flow_table_t::take_counters(flow_t& f, std::uint64_t sent, std::uint64_t received, bool& moved)
{
    // Below its baseline: a new entry on the same tuple.
    if (f.baselined && (sent < 0 - f.sent_offset || received < 0 - f.received_offset))
        return false;
    if (f.rebase) {
        f.rebase = false;
        f.baselined = false;
        f.sent_offset = f.rec.bytes_sent > sent ? f.rec.bytes_sent - sent : 0;
        f.received_offset = f.rec.bytes_received > received ? f.rec.bytes_received - received : 0;
    }
    sent += f.sent_offset;
    received += f.received_offset;
    moved = false;
    if (received < f.rec.bytes_received || sent < f.rec.bytes_sent)
        return false;
    moved = received > f.rec.bytes_received || sent > f.rec.bytes_sent;
    f.rec.bytes_received = received;
    f.rec.bytes_sent = sent;
    return true;
}

void flow_table_t::end(flow_t& f)
{
    if (f.ended)
        return;
    f.ended = true;
    queue(f);
}

void flow_table_t::socket_counts(const std::vector<socket_owners::socket_counts_t>& counts, bool whole,
                                 std::vector<ct_key_t>& taken)
{
    const auto gen = static_cast<std::uint32_t>(++count_gen_);
    // A connection that closed before its report was taken shows here before conntrack
    // made it known: its last counters wait for the next read.
    early_.swap(early_seen_);
    early_.clear();
    auto one = [&](const socket_owners::socket_counts_t& c, bool again) {
        ends_t e;
        copy_ends(c, e);
        flow_t* const found = by_ends.find(e, ends_hash_t{}(e));
        if (!found) {
            if (c.closed && !again && early_.size() < max_reports)
                early_.push_back(c);
            return;
        }
        flow_t& f = *found;
        // An ended flow takes them until its last record is out, unless conntrack's
        // counters of it went out already.
        if (f.ended && f.delivered && !f.counted)
            return;
        if (!f.counted) {
            f.counted = true;
            taken.push_back(f.key);
            if (f.socket_start) {
                // Lower than what was counted before: a new connection on the same
                // ends, which counts whole.
                if (c.sent < 0 - f.sent_offset || c.received < 0 - f.received_offset) {
                    f.sent_offset = 0;
                    f.received_offset = 0;
                }
            } else if (f.delivered) {
                f.rebase = true;
            } else {
                // Nothing of conntrack's estimate went out yet: the socket's own counters.
                f.rec.bytes_sent = std::min(f.rec.bytes_sent, c.sent);
                f.rec.bytes_received = std::min(f.rec.bytes_received, c.received);
            }
        }
        f.counted_gen = gen;
        bool moved = false;
        // A socket's counters never go back; a lower reading (none is expected) is
        // left out rather than taken for a new connection.
        if (take_counters(f, c.sent, c.received, moved) && moved)
            queue(f);
        if (c.closed) {
            f.tcp_closed = true;
            end(f);
        }
    };
    for (const auto& c : early_seen_)
        one(c, true);
    for (const auto& c : counts)
        one(c, false);
    if (!whole)
        return;
    for (auto& [id, f] : flows_) {
        if (f.counted && !f.ended && !f.socket_start && f.counted_gen != gen) {
            f.tcp_closed = true;
            end(f);
        }
    }
}

std::vector<socket_owners::socket_counts_t> flow_table_t::old_sockets() const
{
    std::vector<socket_owners::socket_counts_t> out;
    for (const auto& [id, f] : flows_) {
        if (!f.socket_start || f.ended)
            continue;
        socket_owners::socket_counts_t c;
        copy_ends(ends_of(f), c);
        out.push_back(c);
    }
    return out;
}

void flow_table_t::uncount_all()
{
    for (auto& [id, f] : flows_) {
        if (f.counted) {
            f.counted = false;
            f.rebase = true;
        }
    }
}

std::size_t flow_table_t::counted_count() const
{
    std::size_t n = 0;
    for (const auto& [id, f] : flows_)
        n += f.counted && !f.ended;
    return n;
}

void flow_table_t::begin_dump()
{
    ++gen_;
    while (!report_order.empty() && report_order.front().second + report_keep_dumps < gen_) {
        auto it = reports_.find(report_order.front().first);
        if (it != reports_.end() && it->second.gen == report_order.front().second)
            reports_.erase(it);
        report_order.pop_front();
    }
    fit(reports_);
    if (report_order.empty())
        report_order.shrink_to_fit();
}

bool flow_table_t::seen(const ct_entry_t& e, const is_local_fn& is_local, bool fresh)
{
    flow_t* f = update(e, is_local, source_t::dump, fresh);
    if (!f)
        return false;
    f->seen_gen = static_cast<std::uint32_t>(gen_);
    return !f->ended && !f->counted;
}

void flow_table_t::start_counts(const std::vector<start_count_t>& counts, bool sockets)
{
    start_.clear();
    for (const auto& c : counts) {
        if (c.counts.socket && !sockets)
            continue;
        ends_t e;
        e.l3 = c.family == family_ipv6 ? AF_INET6 : AF_INET;
        e.l4 = c.l4;
        e.local = record_address(e.l3, c.local);
        e.remote = record_address(e.l3, c.remote);
        e.local_port = c.local_port;
        e.remote_port = c.remote_port;
        start_[e] = c.counts;
    }
}

void flow_table_t::vanished(const ct_key_t& k)
{
    flow_t* known = by_key.find(k, key_hash_t{}(k));
    if (known && !known->counted)
        end(*known);
}

void flow_table_t::end_dump()
{
    // A key no whole dump showed for a while is gone from conntrack (its destroy event
    // lost or already read).
    ended_keys.keep_if([&](std::uint64_t last_dump) { return last_dump + 4 >= whole_dumps; });
    ++whole_dumps;
    for (auto& [id, f] : flows_) {
        if (!f.counted && f.seen_gen != static_cast<std::uint32_t>(gen_))
            end(f);
    }
    baselining_ = false;
    decltype(start_)().swap(start_);
}

void flow_table_t::destroyed(const ct_entry_t& e, const is_local_fn& is_local, bool fresh)
{
    update(e, is_local, source_t::destroyed, fresh);
}

std::vector<owner_query_t> flow_table_t::owner_queries() const
{
    std::vector<owner_query_t> out;
    for (const auto& [id, f] : flows_) {
        if (f.owner_known || f.owner_tries_done >= owner_tries)
            continue;
        if (f.ended && f.owner_tries_done > 0)
            continue;
        if (reports_expected && !f.waited)
            continue;
        if (f.tcp_closed && !f.inbound)
            continue;
        // A baselined flow is looked up once something of it moved.
        if (f.baselined && !f.queued && !f.delivered)
            continue;
        owner_query_t q;
        q.flow_id = id;
        q.l3 = f.key.l3;
        q.l4 = f.rec.ip_protocol;
        q.inbound = f.inbound;
        q.local = f.rec.local_address;
        q.remote = f.rec.remote_address;
        q.local_port = f.rec.local_port;
        q.remote_port = f.rec.remote_port;
        q.closed = f.tcp_closed;
        out.push_back(q);
    }
    return out;
}

void flow_table_t::set_owner(std::uint64_t flow_id, const owner_t* owner)
{
    auto it = flows_.find(flow_id);
    if (it == flows_.end())
        return;
    flow_t& f = it->second;
    ++f.owner_tries_done;
    if (owner && (owner->pid != 0 || !owner->path.empty()))
        take_owner(f, *owner);
}

std::uint32_t flow_table_t::write(std::uint8_t* out, std::uint32_t size)
{
    std::uint32_t used = 0;
    // A new flow without an owner waits one read for its report, so it is not
    // announced as the system's first.
    held_.clear();
    while (!pending_.empty()) {
        flow_t& f = *pending_.front();
        // A baselined flow that ended with nothing moved was never told of.
        if (f.ended && f.baselined && !f.delivered && f.rec.bytes_sent == 0 && f.rec.bytes_received == 0) {
            pending_.pop_front();
            f.queued = false;
            drop(f, false);
            continue;
        }
        if (reports_expected && !f.owner_known && !f.waited) {
            f.waited = true;
            held_.push_back(&f);
            pending_.pop_front();
            continue;
        }
        const std::u16string_view path = f.path ? std::u16string_view(*f.path) : std::u16string_view();
        std::size_t need = flow_record_size(path);
        if (used + need > size) {
            // A path too long for a whole buffer would block the queue for good:
            // such a record goes out without its path.
            if (used == 0 && flow_record_fixed_size <= size) {
                f.path.reset();
                need = flow_record_fixed_size;
            } else {
                break;
            }
        }
        flow_record_t rec = f.rec.whole(f.inbound, f.ended);
        put_source_counts(rec.reserved,
                          source_counts_t{f.rec.bytes_sent - f.sent_offset, f.rec.bytes_received - f.received_offset,
                                          f.counted && !f.rebase, f.key.ct_id});
        write_flow_record(rec, f.path ? std::u16string_view(*f.path) : std::u16string_view(), out + used);
        f.delivered = true;
        used += static_cast<std::uint32_t>(need);
        f.queued = false;
        pending_.pop_front();
        if (f.ended)
            drop(f, true);
    }
    pending_.insert(pending_.begin(), held_.begin(), held_.end());
    if (held_.capacity() > 4096 && 8 * held_.size() < held_.capacity())
        std::vector<flow_t*>().swap(held_);
    if (pending_.empty())
        pending_.shrink_to_fit();
    fit(flows_);
    fit(unowned);
    if (paths_.size() >= paths_clean_at) {
        std::erase_if(paths_, [](const auto& p) { return p.second.use_count() == 1; });
        fit(paths_);
        paths_clean_at = std::max<std::size_t>(64, 2 * paths_.size());
    }
    return used;
}

void flow_table_t::drop(flow_t& f, bool told)
{
    if (told) {
        forget(f);
    } else if (auto u = unowned.find(ends_of(f)); u != unowned.end() && u->second == f.rec.flow_id) {
        unowned.erase(u);
    }
    // A new entry under the same key may have taken the key's place.
    if (const std::size_t hash = key_hash_t{}(f.key); by_key.find(f.key, hash) == &f) {
        ended_keys.put(hash, whole_dumps);
        by_key.erase(hash, &f);
    }
    if (f.rec.ip_protocol == 6) {
        by_ends.erase(ends_hash_t{}(ends_of(f)), &f);
    }
    const std::uint64_t id = f.rec.flow_id;
    flows_.erase(id);
}

std::size_t flow_table_t::live_count() const
{
    std::size_t n = 0;
    for (const auto& [id, f] : flows_)
        n += f.ended ? 0 : 1;
    return n;
}

}  // namespace zorvane::libplatform::device::lnx
