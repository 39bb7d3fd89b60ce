// Conntrack entries to flow records: which end is local, counters, ids, ends, and
// records that wait for the next read.
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/os/heap.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

namespace dev = zorvane::libplatform::device;
using namespace zorvane::libplatform::device::lnx;

dev::address_t a4(std::uint8_t last)
{
    dev::address_t r{};
    r[0] = 10;
    r[1] = 200;
    r[3] = last;
    return r;
}

const flow_table_t::is_local_fn host_is_1 = [](int l3, const dev::address_t& a) { return l3 == AF_INET && a == a4(1); };

ct_entry_t entry(std::uint32_t id, dev::address_t src, std::uint16_t sport, dev::address_t dst, std::uint16_t dport,
                 std::uint8_t l4 = 6)
{
    ct_entry_t e;
    e.ct_id = id;
    e.l3 = AF_INET;
    e.l4 = l4;
    e.orig_src = src;
    e.orig_sport = sport;
    e.orig_dst = dst;
    e.orig_dport = dport;
    e.reply_src = dst;
    e.reply_sport = dport;
    e.reply_dst = src;
    e.reply_dport = sport;
    return e;
}

std::vector<dev::flow_record_t> read_all(flow_table_t& t, std::uint32_t size = 1 << 20)
{
    std::vector<std::uint8_t> buf(size);
    const std::uint32_t n = t.write(buf.data(), size);
    std::vector<dev::flow_record_t> out;
    for (std::uint32_t off = 0; off < n;) {
        const std::uint8_t* r = buf.data() + off;
        std::uint32_t len = 0;
        std::memcpy(&len, r, 4);
        dev::flow_record_t f;
        std::memcpy(&f.flow_id, r + 4, 8);
        std::memcpy(&f.process_id, r + 12, 8);
        f.ip_protocol = r[20];
        std::memcpy(&f.address_family, r + 21, 2);
        std::memcpy(&f.direction, r + 23, 4);
        std::memcpy(&f.flow_state, r + 27, 4);
        std::memcpy(f.local_address.data(), r + 31, 16);
        std::memcpy(&f.local_port, r + 47, 2);
        std::memcpy(f.remote_address.data(), r + 49, 16);
        std::memcpy(&f.remote_port, r + 65, 2);
        std::memcpy(&f.bytes_received, r + 67, 8);
        std::memcpy(&f.bytes_sent, r + 75, 8);
        std::memcpy(f.reserved.data(), r + 83, 16);
        f.application_path.resize((len - 99) / 2);
        std::memcpy(f.application_path.data(), r + 99, f.application_path.size() * 2);
        out.push_back(f);
        off += len;
    }
    return out;
}

void dump(flow_table_t& t, std::initializer_list<ct_entry_t> live)
{
    t.begin_dump();
    for (const auto& e : live)
        t.seen(e, host_is_1);
    t.end_dump();
}

TEST(flow_table, ends_and_directions)
{
    struct dir_case_t {
        const char* name;
        ct_entry_t e;
        bool kept;
        std::uint32_t direction;
        std::uint8_t local_last, remote_last;
        std::uint16_t local_port, remote_port;
    };
    ct_entry_t dnat = entry(4, a4(2), 3333, a4(50), 80);  // to a forwarded address, answered locally
    dnat.reply_src = a4(1);
    dnat.reply_sport = 8080;
    ct_entry_t icmp = entry(5, a4(1), 7, a4(2), 9, 1);
    const dir_case_t cases[] = {
        {"outbound", entry(1, a4(1), 40000, a4(2), 443), true, dev::direction_outbound, 1, 2, 40000, 443},
        {"inbound", entry(2, a4(2), 50000, a4(1), 22), true, dev::direction_inbound, 1, 2, 22, 50000},
        {"forwarded", entry(3, a4(2), 1, a4(3), 2), false, 0, 0, 0, 0, 0},
        {"inbound through a destination NAT", dnat, true, dev::direction_inbound, 1, 2, 8080, 3333},
        {"icmp has no ports", icmp, true, dev::direction_outbound, 1, 2, 0, 0},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        dump(t, {c.e});
        const auto recs = read_all(t);
        ASSERT_EQ(recs.size(), c.kept ? 1u : 0u) << c.name;
        if (!c.kept)
            continue;
        const auto& r = recs[0];
        EXPECT_EQ(r.direction, c.direction) << c.name;
        EXPECT_EQ(r.local_address[3], c.local_last) << c.name;
        EXPECT_EQ(r.remote_address[3], c.remote_last) << c.name;
        EXPECT_EQ(r.local_port, c.local_port) << c.name;
        EXPECT_EQ(r.remote_port, c.remote_port) << c.name;
        EXPECT_EQ(r.address_family, dev::family_ipv4) << c.name;
        EXPECT_EQ(r.flow_state, dev::flow_state_open) << c.name;
    }
}

TEST(flow_table, counters_are_payload_per_direction)
{
    flow_table_t t;
    ct_entry_t out = entry(1, a4(1), 40000, a4(2), 53, 17);
    out.orig_packets = 10;
    out.orig_bytes = 10 * (28 + 100);
    out.reply_packets = 10;
    out.reply_bytes = 10 * (28 + 300);
    ct_entry_t in = entry(2, a4(2), 50000, a4(1), 22, 6);
    in.orig_packets = 3;
    in.orig_bytes = 3 * 40 + 1000;
    in.reply_packets = 1;
    in.reply_bytes = 20;  // less than a header: never negative
    dump(t, {out, in});
    const auto r = read_all(t);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bytes_sent, 1000u);
    EXPECT_EQ(r[0].bytes_received, 3000u);
    EXPECT_EQ(r[1].bytes_received, 1000u);
    EXPECT_EQ(r[1].bytes_sent, 0u);
}

TEST(flow_table, ids_updates_and_ends)
{
    flow_table_t t;
    ct_entry_t a = entry(1, a4(1), 40000, a4(2), 443);
    ct_entry_t b = entry(2, a4(1), 40001, a4(2), 443);
    dump(t, {a, b});
    auto r = read_all(t);
    ASSERT_EQ(r.size(), 2u);
    const std::uint64_t id_a = r[0].flow_id, id_b = r[1].flow_id;
    EXPECT_NE(id_a, id_b);

    dump(t, {a, b});
    EXPECT_TRUE(read_all(t).empty()) << "nothing changed, nothing to report";

    a.orig_packets = 1;
    a.orig_bytes = 140;
    dump(t, {a, b});
    r = read_all(t);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flow_id, id_a);
    EXPECT_EQ(r[0].bytes_sent, 100u);

    // b leaves the table without an event: the next complete dump ends it.
    dump(t, {a});
    r = read_all(t);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flow_id, id_b);
    EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
    // Its late destroy event is no new flow.
    t.destroyed(b, host_is_1);
    EXPECT_TRUE(read_all(t).empty());

    // a ends with an event carrying its last counters.
    a.orig_packets = 2;
    a.orig_bytes = 280;
    t.destroyed(a, host_is_1);
    dump(t, {});
    r = read_all(t);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flow_id, id_a);
    EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
    EXPECT_EQ(r[0].bytes_sent, 200u);
    EXPECT_EQ(t.live_count(), 0u);

    // A flow born and dropped between two reads still shows, once, as ended.
    ct_entry_t c = entry(3, a4(1), 40002, a4(2), 80);
    t.destroyed(c, host_is_1);
    dump(t, {});
    r = read_all(t);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
    EXPECT_GT(r[0].flow_id, id_b);
}

// Thousands of flows, a third of them ending at each round and their tuples taken by
// new entries: every counter that moves lands on the flow of its own entry.
TEST(flow_table, many_flows_keep_their_ids_through_churn)
{
    flow_table_t t;
    constexpr std::uint32_t n = 3000;
    std::vector<ct_entry_t> live;
    for (std::uint32_t i = 0; i < n; ++i)
        live.push_back(entry(i + 1, a4(1), static_cast<std::uint16_t>(10000 + i),
                             a4(static_cast<std::uint8_t>(2 + i % 200)), 443));
    std::unordered_map<std::uint32_t, std::uint64_t> id_of;  // conntrack id to flow id
    std::uint32_t next_ct = n + 1;
    for (int round = 0; round < 4; ++round) {
        t.begin_dump();
        for (auto& e : live) {
            e.orig_packets += 1;
            e.orig_bytes += 1040;
            t.seen(e, host_is_1);
        }
        t.end_dump();
        const auto r = read_all(t, 1 << 24);
        ASSERT_EQ(r.size(), live.size()) << "round " << round;
        std::unordered_map<std::uint64_t, const dev::flow_record_t*> by_id;
        for (const auto& rec : r)
            by_id[rec.flow_id] = &rec;
        for (const auto& e : live) {
            auto [known, fresh] = id_of.try_emplace(e.ct_id, 0);
            if (fresh) {
                const auto it = std::find_if(r.begin(), r.end(), [&](const auto& rec) {
                    return rec.local_port == e.orig_sport && rec.flow_state == dev::flow_state_open &&
                           !std::any_of(id_of.begin(), id_of.end(),
                                        [&](const auto& x) { return x.second == rec.flow_id; });
                });
                ASSERT_NE(it, r.end());
                known->second = it->flow_id;
            }
            const auto rec = by_id.find(known->second);
            ASSERT_NE(rec, by_id.end()) << "entry " << e.ct_id;
            EXPECT_EQ(rec->second->local_port, e.orig_sport);
            EXPECT_EQ(rec->second->bytes_sent, e.orig_bytes - 40 * e.orig_packets);
        }
        // Every third entry goes with its destroy event; a new one takes its tuple.
        for (std::size_t i = round % 3; i < live.size(); i += 3) {
            t.destroyed(live[i], host_is_1);
            live[i].ct_id = next_ct++;
            live[i].orig_packets = live[i].orig_bytes = 0;
        }
        const auto ended = read_all(t, 1 << 24);
        EXPECT_EQ(ended.size(), (live.size() - round % 3 + 2) / 3);
        for (const auto& rec : ended)
            EXPECT_EQ(rec.flow_state, dev::flow_state_ended);
    }
    t.begin_dump();
    for (const auto& e : live)
        t.seen(e, host_is_1);
    t.end_dump();
    EXPECT_EQ(t.live_count(), live.size());
}

// The kernel may make a new entry on the same tuple in the old one's memory, and so
// under the same id: its counters start again from zero, which one entry's never do.
TEST(flow_table, an_entry_whose_counters_go_back_is_a_new_flow)
{
    struct case_t {
        const char* name;
        bool read_between;  // the old flow's counters were written before the new entry came
    } cases[] = {{"read before", true}, {"not read before", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flow_table_t t;
        ct_entry_t a = entry(7, a4(1), 123, a4(2), 123, 17);
        a.orig_packets = 4;
        a.orig_bytes = 4 * 28 + 400;
        dump(t, {a});
        std::uint64_t first = 0;
        if (c.read_between) {
            auto r = read_all(t);
            ASSERT_EQ(r.size(), 1u);
            first = r[0].flow_id;
        }
        a.orig_packets = 1;
        a.orig_bytes = 28 + 50;
        dump(t, {a});
        auto r = read_all(t);
        ASSERT_EQ(r.size(), 2u);
        if (!c.read_between)
            first = r[0].flow_id;
        const auto old = std::find_if(r.begin(), r.end(), [&](const auto& f) { return f.flow_id == first; });
        const auto fresh = std::find_if(r.begin(), r.end(), [&](const auto& f) { return f.flow_id != first; });
        ASSERT_NE(old, r.end());
        ASSERT_NE(fresh, r.end());
        EXPECT_EQ(old->flow_state, dev::flow_state_ended);
        EXPECT_EQ(old->bytes_sent, 400u);
        EXPECT_EQ(fresh->flow_state, dev::flow_state_open);
        EXPECT_EQ(fresh->bytes_sent, 50u);
        EXPECT_EQ(t.live_count(), 1u);

        // The new flow goes on taking its entry's counters and ends with it.
        a.orig_packets = 2;
        a.orig_bytes = 2 * 28 + 90;
        dump(t, {a});
        r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].flow_id, fresh->flow_id);
        EXPECT_EQ(r[0].bytes_sent, 90u);
        dump(t, {});
        r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
        EXPECT_EQ(t.live_count(), 0u);
    }
}

TEST(flow_table, records_that_do_not_fit_wait_for_the_next_read)
{
    flow_table_t t;
    t.begin_dump();
    for (std::uint16_t i = 0; i < 50; ++i)
        t.seen(entry(i + 1u, a4(1), std::uint16_t(30000 + i), a4(2), 443), host_is_1);
    t.end_dump();
    auto first = read_all(t, 1024);  // ten records of 99 bytes fit
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(t.pending_count(), 40u);

    // Every flow ends before the rest was read: nothing may be lost or doubled.
    t.begin_dump();
    t.end_dump();
    std::vector<dev::flow_record_t> rest;
    for (int read = 0; read < 10; ++read) {
        const auto r = read_all(t, 1024);
        EXPECT_LE(r.size(), 10u);
        rest.insert(rest.end(), r.begin(), r.end());
    }
    EXPECT_EQ(t.pending_count(), 0u);
    ASSERT_EQ(rest.size(), 50u);
    std::set<std::uint64_t> ended;
    for (const auto& f : rest) {
        EXPECT_EQ(f.flow_state, dev::flow_state_ended);
        ended.insert(f.flow_id);
    }
    EXPECT_EQ(ended.size(), 50u);
    for (const auto& f : first)
        EXPECT_EQ(ended.count(f.flow_id), 1u);
    EXPECT_EQ(t.live_count(), 0u);
}

owner_report_t report(dev::address_t local, std::uint16_t lport, dev::address_t remote, std::uint16_t rport,
                      std::uint64_t pid, std::uint8_t l4 = 6)
{
    owner_report_t r;
    r.l3 = AF_INET;
    r.l4 = l4;
    r.local = local;
    r.local_port = lport;
    r.remote = remote;
    r.remote_port = rport;
    r.owner = owner_t{pid, "/usr/bin/prog" + std::string(1, char('0' + pid % 10))};
    return r;
}

TEST(flow_table, reported_owners_by_the_connections_ends)
{
    struct case_t {
        const char* name;
        bool report_first;   // the report came before conntrack showed the flow
        bool ended_at_once;  // seen first in its destroy event
        std::uint8_t l4;
    } cases[] = {
        {"report before the flow", true, false, 6},
        {"report before a flow seen only at its end", true, true, 6},
        {"report after the flow was seen without owner", false, false, 6},
        {"udp", true, false, 17},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        t.expect_reports(true);
        std::vector<owner_report_t> reports = {report(a4(1), 40000, a4(2), 443, 77, c.l4),
                                               report(a4(1), 40009, a4(2), 443, 99, c.l4)};  // another connection
        if (c.report_first)
            t.owner_reports(reports);
        t.begin_dump();
        const auto e = entry(1, a4(1), 40000, a4(2), 443, c.l4);
        if (c.ended_at_once)
            t.destroyed(e, host_is_1);
        else
            t.seen(e, host_is_1);
        t.end_dump();
        if (!c.report_first) {
            EXPECT_TRUE(t.owner_queries().empty()) << c.name << ": the report on its way comes first";
            EXPECT_TRUE(read_all(t).empty()) << c.name << ": held back one read, not shown as the system's";
            t.owner_reports(reports);
        }
        EXPECT_TRUE(t.owner_queries().empty()) << c.name << ": no look-up for a reported flow";
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u) << c.name << ": the owner goes out also when no counter moved";
        EXPECT_EQ(r[0].process_id, 77u) << c.name;
        EXPECT_EQ(r[0].application_path, u"/usr/bin/prog7") << c.name;
        EXPECT_EQ(t.take_unowned().flows, 0u) << c.name;
    }
}

TEST(flow_table, flows_without_owner_are_counted_and_looked_up_late)
{
    flow_table_t t;
    t.expect_reports(true);
    auto e = entry(1, a4(1), 40000, a4(2), 443);
    e.orig_packets = 10;
    e.orig_bytes = 10 * 40 + 1000;
    e.reply_packets = 10;
    e.reply_bytes = 10 * 40 + 5000;
    dump(t, {e});
    EXPECT_TRUE(t.owner_queries().empty()) << "an open flow waits one read for its report";
    read_all(t);
    dump(t, {e});
    EXPECT_EQ(t.owner_queries().size(), 1u) << "then the look-up at pull time";
    dump(t, {});  // ended, never owned
    read_all(t);
    const auto c = t.take_unowned();
    EXPECT_EQ(c.flows, 1u);
    EXPECT_EQ(c.bytes, 6000u);
    EXPECT_EQ(t.take_unowned().flows, 0u) << "counted once";
}

TEST(flow_table, closed_connections_made_here_are_not_looked_up)
{
    // What the look-up at pull time is asked, by how conntrack last showed the flow: a
    // TCP connection made here and seen closed has no socket left to own it, an
    // accepted one is asked for as closed (its listener owns it), and a flow ended by
    // its destroy event alone may still have its socket (UDP after its time-out).
    struct case_t {
        const char* name;
        ct_entry_t e;
        std::uint8_t tcp_state;
        bool destroyed;
        bool asked;
        bool closed;
    };
    const std::uint8_t established = 3, fin_wait = 4;
    const case_t cases[] = {
        {"open, made here", entry(1, a4(1), 40000, a4(2), 443), established, false, true, false},
        {"half closed, made here", entry(2, a4(1), 40001, a4(2), 443), fin_wait, false, true, false},
        {"TIME_WAIT, made here", entry(3, a4(1), 40002, a4(2), 443), ct_tcp_time_wait, false, false, false},
        {"CLOSE, made here", entry(4, a4(1), 40003, a4(2), 443), ct_tcp_close, false, false, false},
        {"TIME_WAIT, accepted", entry(5, a4(2), 50000, a4(1), 22), ct_tcp_time_wait, false, true, true},
        {"CLOSE, accepted", entry(6, a4(2), 50001, a4(1), 22), ct_tcp_close, false, true, true},
        {"destroyed TCP, made here", entry(7, a4(1), 40004, a4(2), 443), 0, true, true, false},
        {"destroyed UDP, made here", entry(8, a4(1), 40005, a4(2), 53, 17), 0, true, true, false},
    };
    for (const bool reports : {false, true}) {
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (reports ? ", with reports" : "");
            flow_table_t t;
            t.expect_reports(reports);
            ct_entry_t e = c.e;
            e.tcp_state = c.tcp_state;
            if (c.destroyed)
                t.destroyed(e, host_is_1);
            else
                dump(t, {e});
            if (reports) {
                EXPECT_TRUE(t.owner_queries().empty()) << name << ": a report on its way comes first";
                EXPECT_TRUE(read_all(t).empty()) << name;
            }
            const auto q = t.owner_queries();
            ASSERT_EQ(q.size(), c.asked ? 1u : 0u) << name;
            if (c.asked) {
                EXPECT_EQ(q[0].closed, c.closed) << name;
                owner_t none;
                t.set_owner(q[0].flow_id, &none);
            }
            const auto r = read_all(t);
            ASSERT_EQ(r.size(), 1u) << name << ": asked or not, the flow goes out";
            EXPECT_EQ(t.take_unowned().flows, r[0].flow_state == dev::flow_state_ended ? 1u : 0u)
                << name << ": an ended flow without an owner is counted";
        }
    }

    // A connection seen open and then closed is not asked for again.
    flow_table_t t;
    ct_entry_t e = entry(9, a4(1), 40006, a4(2), 443);
    e.tcp_state = established;
    dump(t, {e});
    owner_t none;
    t.set_owner(t.owner_queries().at(0).flow_id, &none);
    e.tcp_state = ct_tcp_time_wait;
    dump(t, {e});
    EXPECT_TRUE(t.owner_queries().empty());
}

TEST(ended_keys, agrees_with_a_map_through_puts_erases_and_clean_ups)
{
    // Random keys against a plain map, with erases among full clusters and a clean-up
    // that keeps part of them; a few fixed ones at the ends of the range.
    ended_keys_t keys;
    std::unordered_map<std::size_t, std::uint64_t> model;
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<std::size_t> known = {1, 2, ~std::size_t{0}};
    for (std::size_t k : known) {
        keys.put(k, 7);
        model[k] = 7;
    }
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 60000; ++i) {
            const std::uint64_t r = next();
            if (r % 3 != 0 || known.empty()) {
                const std::size_t k = static_cast<std::size_t>(next() | 2);
                keys.put(k, r % 10);
                model[k] = r % 10;
                known.push_back(k);
            } else {
                const std::size_t at = static_cast<std::size_t>(r % known.size());
                keys.erase(known[at]);
                model.erase(known[at]);
                known[at] = known.back();
                known.pop_back();
            }
        }
        ASSERT_EQ(keys.size(), model.size()) << "round " << round;
        for (const auto& [k, mark] : model) {
            const std::uint64_t* m = keys.find(k);
            ASSERT_NE(m, nullptr) << "round " << round;
            ASSERT_EQ(*m, mark);
        }
        for (int i = 0; i < 1000; ++i) {
            const std::size_t k = static_cast<std::size_t>(next() | 2);
            ASSERT_EQ(keys.find(k) != nullptr, model.count(k) != 0);
        }
        const std::uint64_t keep_from = 3 + std::uint64_t(round);
        keys.keep_if([&](std::uint64_t mark) { return mark >= keep_from; });
        std::erase_if(model, [&](const auto& m) { return m.second < keep_from; });
        std::erase_if(known, [&](std::size_t k) { return model.count(k) == 0; });
        ASSERT_EQ(keys.size(), model.size()) << "after the clean-up of round " << round;
        for (const auto& [k, mark] : model)
            ASSERT_NE(keys.find(k), nullptr);
    }
    keys.keep_if([](std::uint64_t) { return false; });
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(keys.find(known.empty() ? 1 : known[0]), nullptr);
}

TEST(flow_table, reports_are_bounded_and_age)
{
    flow_table_t t;
    std::vector<owner_report_t> flood;
    const std::size_t n = flow_table_t::max_reports + 5000;
    for (std::size_t i = 0; i < n; ++i)
        flood.push_back(report(a4(1), std::uint16_t(i), a4(std::uint8_t(2 + i / 65536)), 443, 5));
    t.owner_reports(flood);
    EXPECT_LE(t.report_count(), flow_table_t::max_reports);
    EXPECT_GE(t.take_unowned().reports_dropped, 5000u);
    for (std::uint64_t i = 0; i <= flow_table_t::report_keep_dumps + 1; ++i)
        dump(t, {});
    EXPECT_EQ(t.report_count(), 0u) << "reports no flow took leave after a few reads";
}

TEST(flow_table, owners_and_oversized_paths)
{
    flow_table_t t;
    dump(t, {entry(1, a4(1), 40000, a4(2), 443), entry(2, a4(1), 40001, a4(2), 443)});
    auto q = t.owner_queries();
    ASSERT_EQ(q.size(), 2u);
    std::sort(q.begin(), q.end(), [](const auto& x, const auto& y) { return x.flow_id < y.flow_id; });
    owner_t owner{4242, std::string(600, 'x')};  // 1,299-byte record
    t.set_owner(q[0].flow_id, &owner);
    for (int i = 0; i < flow_table_t::owner_tries; ++i) {
        owner_t none;
        t.set_owner(q[1].flow_id, &none);
    }
    EXPECT_TRUE(t.owner_queries().empty()) << "found owners and exhausted look-ups are not asked again";

    // A record longer than the whole buffer goes out without its path rather than
    // blocking every record behind it.
    const auto r = read_all(t, 1024);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].process_id, 4242u);
    EXPECT_TRUE(r[0].application_path.empty());
    EXPECT_EQ(r[1].process_id, 0u);
}

}  // namespace

namespace so = zorvane::libplatform::socket_owners;

so::socket_counts_t counts(std::uint16_t lport, std::uint16_t rport, std::uint64_t sent, std::uint64_t received,
                           bool closed = false)
{
    so::socket_counts_t c;
    c.l3 = AF_INET;
    c.l4 = 6;
    c.local = a4(1);
    c.remote = a4(2);
    c.local_port = lport;
    c.remote_port = rport;
    c.sent = sent;
    c.received = received;
    c.closed = closed;
    return c;
}

ct_entry_t with_bytes(ct_entry_t e, std::uint64_t orig_payload, std::uint64_t reply_payload, std::uint64_t packets = 1)
{
    // 40 bytes of IPv4 and TCP headers a packet, which the table takes off.
    e.orig_packets = e.reply_packets = packets;
    e.orig_bytes = orig_payload + 40 * packets;
    e.reply_bytes = reply_payload + 40 * packets;
    return e;
}

// A TCP flow conntrack made known is counted by its socket from the first read that
// names it: conntrack no longer moves it or ends it, its counters never go back where
// the two sources differ, and it ends at its close or when a whole read no longer shows
// it; handed back, conntrack counts it on from where it was.
TEST(flow_table, a_flow_counted_by_its_socket)
{
    const auto e = entry(1, a4(1), 40000, a4(2), 443);
    auto start = [&](flow_table_t& t) {
        t.begin_dump();
        t.seen(with_bytes(e, 120, 300), host_is_1);  // conntrack's estimate: above the socket's
        t.end_dump();
        read_all(t);
        std::vector<ct_key_t> taken;
        t.socket_counts({counts(40000, 443, 100, 290), counts(40001, 443, 5, 5)}, true, taken);
        EXPECT_EQ(taken, std::vector<ct_key_t>{ct_key_of(e)}) << "conntrack need not read it again";
        EXPECT_EQ(t.counted_count(), 1u);
    };
    {
        flow_table_t t;
        start(t);
        EXPECT_TRUE(read_all(t).empty()) << "nothing moved: the socket's lower counters are its base";
        std::vector<ct_key_t> taken;
        t.socket_counts({counts(40000, 443, 150, 390)}, true, taken);
        EXPECT_TRUE(taken.empty());
        auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].bytes_sent, 170u) << "120 + the 50 the socket counted since";
        EXPECT_EQ(r[0].bytes_received, 400u);
        EXPECT_EQ(r[0].flow_state, dev::flow_state_open);

        // Conntrack's dumps leave it be: no counters, no end while its entry shows closed
        // or does not show at all.
        t.begin_dump();
        auto closed = with_bytes(e, 9999, 9999);
        closed.tcp_state = ct_tcp_time_wait;
        EXPECT_FALSE(t.seen(closed, host_is_1)) << "not watched by conntrack";
        t.end_dump();
        dump(t, {});
        t.vanished(ct_key_of(e));
        EXPECT_TRUE(read_all(t).empty());

        t.socket_counts({counts(40000, 443, 160, 395, true)}, true, taken);
        r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
        EXPECT_EQ(r[0].bytes_sent, 180u);
        EXPECT_EQ(r[0].bytes_received, 405u);
        EXPECT_EQ(t.live_count(), 0u);
        dump(t, {with_bytes(e, 9999, 9999)});
        EXPECT_TRUE(read_all(t).empty()) << "its entry waiting out its time-out is no new flow";
    }
    {
        flow_table_t t;
        start(t);
        std::vector<ct_key_t> taken;
        t.socket_counts({}, false, taken);
        EXPECT_TRUE(read_all(t).empty()) << "a read that was not whole ends nothing";
        t.socket_counts({}, true, taken);
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u) << "its close was lost: it ends with what it had";
        EXPECT_EQ(r[0].flow_state, dev::flow_state_ended);
        EXPECT_EQ(r[0].bytes_sent, 120u);
        EXPECT_TRUE(t.owner_queries().empty()) << "a closed connection made here is not looked up";
    }
    {
        flow_table_t t;
        start(t);
        t.uncount_all();
        EXPECT_EQ(t.counted_count(), 0u);
        t.begin_dump();
        EXPECT_TRUE(t.seen(with_bytes(e, 110, 280), host_is_1)) << "watched by conntrack again";
        t.end_dump();
        EXPECT_TRUE(read_all(t).empty()) << "conntrack's counters become the base";
        dump(t, {with_bytes(e, 150, 300)});
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].bytes_sent, 160u);
        EXPECT_EQ(r[0].bytes_received, 320u);
        EXPECT_EQ(r[0].flow_state, dev::flow_state_open) << "not taken for a new entry";
    }
    {
        // Counted before any record of it went out: the socket's counters alone.
        flow_table_t t;
        t.begin_dump();
        t.seen(with_bytes(e, 120, 300), host_is_1);
        t.end_dump();
        std::vector<ct_key_t> taken;
        t.socket_counts({counts(40000, 443, 100, 290)}, true, taken);
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].bytes_sent, 100u);
        EXPECT_EQ(r[0].bytes_received, 290u);
    }
}

// A new connection on the ends of one that ended and whose last record is not out yet:
// the sockets' counters go to the newest, also once the old one has left the table, and
// many flows' ends in one index each find their own.
TEST(flow_table, the_sockets_counters_go_to_the_newest_flow_on_their_ends)
{
    flow_table_t t;
    const auto old_e = entry(1, a4(1), 40000, a4(2), 443);
    const auto new_e = entry(2, a4(1), 40000, a4(2), 443);
    t.begin_dump();
    t.seen(with_bytes(old_e, 100, 100), host_is_1);
    for (std::uint16_t port = 41000; port < 43000; ++port)
        t.seen(with_bytes(entry(port, a4(1), port, a4(2), 443), 10, 10), host_is_1);
    t.end_dump();
    std::vector<ct_key_t> taken;
    std::vector<so::socket_counts_t> all{counts(40000, 443, 90, 90, true)};
    for (std::uint16_t port = 41000; port < 43000; ++port)
        all.push_back(counts(port, 443, 8, 8));
    t.socket_counts(all, true, taken);
    EXPECT_EQ(taken.size(), 2001u);
    // The old one ended, its last record waits; the new one comes on the same ends.
    t.begin_dump();
    EXPECT_TRUE(t.seen(with_bytes(new_e, 200, 200), host_is_1));
    t.end_dump();
    std::uint64_t old_id = 0, new_id = 0;
    for (const auto& r : read_all(t)) {
        if (r.local_port != 40000)
            EXPECT_EQ(r.bytes_sent, 8u);
        else if (r.flow_state == dev::flow_state_ended)
            old_id = r.flow_id;
        else
            new_id = r.flow_id;
    }
    ASSERT_NE(old_id, 0u);
    ASSERT_NE(new_id, 0u);
    taken.clear();
    all[0] = counts(40000, 443, 300, 400, true);
    for (std::size_t i = 1; i < all.size(); ++i)
        all[i].sent = all[i].received = 20;
    t.socket_counts(all, true, taken);
    EXPECT_EQ(taken, std::vector<ct_key_t>{ct_key_of(new_e)});
    const auto last = read_all(t);
    ASSERT_EQ(last.size(), 2001u);
    for (const auto& r : last) {
        ASSERT_NE(r.flow_id, old_id);
        if (r.flow_id == new_id) {
            EXPECT_EQ(r.flow_state, dev::flow_state_ended);
            EXPECT_EQ(r.bytes_sent, 300u);
        } else {
            EXPECT_EQ(r.bytes_sent, 20u) << r.local_port;
            EXPECT_EQ(r.flow_state, dev::flow_state_open);
        }
    }
    EXPECT_EQ(t.live_count(), 2000u);
}

// The connections there when the device opened (the service restarted, or was killed
// and started again) count only what moves after the first complete dump: their past
// was counted before, or by nobody, and is never counted again.
TEST(flow_table, connections_there_at_open_count_from_their_baseline)
{
    const auto e = entry(1, a4(1), 40000, a4(2), 443);
    const auto u = entry(2, a4(1), 40001, a4(2), 53, 17);
    auto closed = with_bytes(e, 5000, 7000);
    closed.tcp_state = ct_tcp_time_wait;
    struct step_t {
        std::vector<ct_entry_t> dump;  // a complete dump
        bool destroy_first = false;    // the first entry's destroy event comes before it
        std::size_t records;
        std::uint64_t sent, received;  // of the first record
        std::uint32_t state = dev::flow_state_open;
    };
    struct case_t {
        const char* name;
        bool fresh = false;  // an event or a report told of it since the open
        bool reported = false;
        std::vector<step_t> steps;
    } cases[] = {
        {"an open connection counts what moves after the baseline",
         false,
         false,
         {{{with_bytes(e, 1'000'000, 9'000'000)}, false, 0, 0, 0},
          {{with_bytes(e, 1'000'200, 9'000'500)}, false, 1, 200, 500},
          {{with_bytes(e, 1'000'300, 9'000'500)}, false, 1, 300, 500},
          {{}, false, 1, 300, 500, dev::flow_state_ended}}},
        {"udp alike",
         false,
         false,
         {{{with_bytes(u, 80'000, 120'000)}, false, 0, 0, 0}, {{with_bytes(u, 80'100, 120'000)}, false, 1, 100, 0}}},
        {"a connection already closed is never a flow",
         false,
         false,
         {{{closed}, false, 0, 0, 0}, {{closed}, false, 0, 0, 0}, {{}, false, 0, 0, 0}}},
        {"one that ends with nothing moved is never told",
         false,
         false,
         {{{with_bytes(e, 1000, 1000)}, false, 0, 0, 0}, {{}, false, 0, 0, 0}}},
        {"a destroy event before the first dump is no flow", false, false, {{{}, true, 0, 0, 0}, {{}, false, 0, 0, 0}}},
        {"a connection an event told of counts whole",
         true,
         false,
         {{{with_bytes(e, 1000, 2000)}, false, 1, 1000, 2000}}},
        {"a connection a report named counts whole",
         false,
         true,
         {{{with_bytes(e, 1000, 2000)}, false, 1, 1000, 2000}}},
        {"a new entry on a baselined tuple counts whole",
         false,
         false,
         {{{with_bytes(e, 50'000, 50'000)}, false, 0, 0, 0}, {{with_bytes(e, 10, 20)}, false, 1, 10, 20}}},
        {"after the baseline every new connection counts whole",
         false,
         false,
         {{{}, false, 0, 0, 0}, {{with_bytes(e, 1000, 2000)}, false, 1, 1000, 2000}}},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        t.take_baseline();
        if (c.reported) {
            std::vector<owner_report_t> r = {report(a4(1), 40000, a4(2), 443, 77, 6)};
            t.owner_reports(r);
        }
        bool told = false;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step_t& s = c.steps[i];
            told = told || s.records > 0;
            if (s.destroy_first)
                t.destroyed(with_bytes(e, 1000, 1000), host_is_1, c.fresh);
            t.begin_dump();
            for (const auto& x : s.dump)
                t.seen(x, host_is_1, c.fresh);
            t.end_dump();
            EXPECT_FALSE(t.baselining()) << c.name;
            const auto r = read_all(t);
            ASSERT_EQ(r.size(), s.records) << c.name << ", step " << i;
            if (r.empty())
                continue;
            EXPECT_EQ(r[0].bytes_sent, s.sent) << c.name << ", step " << i;
            EXPECT_EQ(r[0].bytes_received, s.received) << c.name << ", step " << i;
            EXPECT_EQ(r[0].flow_state, s.state) << c.name << ", step " << i;
        }
        if (!told) {
            EXPECT_EQ(t.take_unowned().flows, 0u) << c.name << ": nothing ended unowned that was never told";
        }
    }
}

// A stopped device's records carried what each connection's source had counted, and the
// service stored that with the rows of its bytes: a connection still open at the next
// open counts on from there, so what moved after the stored record (before the kill,
// while nothing ran) counts once. Each record carries its source's counters for the next.
TEST(flow_table, connections_counted_before_a_stop_count_on_from_their_stored_counters)
{
    const auto e = entry(1, a4(1), 40000, a4(2), 443);
    const auto u = entry(2, a4(1), 40001, a4(2), 53, 17);
    const auto stored = [](const ct_entry_t& x, std::uint64_t sent, std::uint64_t received, bool socket) {
        dev::start_count_t s;
        s.l4 = x.l4;
        s.family = dev::family_ipv4;
        s.local = x.orig_src;
        s.remote = x.orig_dst;
        s.local_port = x.orig_sport;
        s.remote_port = x.orig_dport;
        s.counts = {sent, received, socket, x.ct_id};
        return s;
    };
    struct case_t {
        const char* name;
        ct_entry_t at_open;
        std::vector<dev::start_count_t> stored;
        bool sockets = false;                   // this device counts TCP by its sockets
        std::vector<so::socket_counts_t> read;  // the socket read after the first dump
        std::size_t records;
        std::uint64_t sent = 0, received = 0;
        dev::source_counts_t carried{};
    } cases[] = {
        {"an entry counts on from its stored counters",
         with_bytes(e, 5000, 90'000),
         {stored(e, 4000, 60'000, false)},
         false,
         {},
         1,
         1000,
         30'000,
         {5000, 90'000, false, 1}},
        // UDP takes off 28 bytes of headers a packet where with_bytes() put 40.
        {"udp alike",
         with_bytes(u, 700, 900),
         {stored(u, 100, 200, false)},
         false,
         {},
         1,
         612,
         712,
         {712, 912, false, 2}},
        {"nothing moved since: nothing told",
         with_bytes(e, 4000, 60'000),
         {stored(e, 4000, 60'000, false)},
         false,
         {},
         0},
        {"lower counters are a new connection on the same ends: it counts whole",
         with_bytes(e, 300, 500),
         {stored(e, 4000, 60'000, false)},
         false,
         {},
         1,
         300,
         500,
         {300, 500, false, 1}},
        {"another entry on the same ends is a connection made since: it counts whole",
         with_bytes(entry(9, a4(1), 40000, a4(2), 443), 5000, 90'000),
         {stored(e, 4000, 60'000, false)},
         false,
         {},
         1,
         5000,
         90'000,
         {5000, 90'000, false, 9}},
        {"a row stored without counts leaves the baseline",
         with_bytes(e, 5000, 90'000),
         {[&] {
             auto s = stored(e, 4000, 60'000, false);
             s.counts.known = false;
             return s;
         }()},
         false,
         {},
         0},
        {"an entry not stored counts from the baseline",
         with_bytes(e, 5000, 90'000),
         {stored(u, 1, 1, false)},
         false,
         {},
         0},
        {"a socket counts on from its stored counters, conntrack's are not taken",
         with_bytes(e, 9000, 99'000),
         {stored(e, 4000, 60'000, true)},
         true,
         {counts(40000, 443, 4500, 70'000)},
         1,
         500,
         10'000,
         {4500, 70'000, true, 1}},
        {"a lower socket is a new connection: it counts whole",
         with_bytes(e, 9000, 99'000),
         {stored(e, 4000, 60'000, true)},
         true,
         {counts(40000, 443, 100, 200)},
         1,
         100,
         200,
         {100, 200, true, 1}},
        {"socket counters are not taken where sockets do not count",
         with_bytes(e, 9000, 99'000),
         {stored(e, 4000, 60'000, true)},
         false,
         {},
         0},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        t.take_baseline();
        t.start_counts(c.stored, c.sockets);
        t.begin_dump();
        t.seen(c.at_open, host_is_1);
        t.end_dump();
        if (!c.read.empty()) {
            std::vector<ct_key_t> taken;
            t.socket_counts(c.read, true, taken);
        }
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), c.records) << c.name;
        // Found among the stored: the same ends and entry, with counts of a source that counts.
        const auto& s = c.stored[0];
        const bool found = s.local_port == c.at_open.orig_sport && s.l4 == c.at_open.l4 && s.counts.known &&
                           s.counts.ct_id == c.at_open.ct_id && (!s.counts.socket || c.sockets);
        EXPECT_EQ(t.resumed_at_start(), found ? 1u : 0u) << c.name;
        if (r.empty())
            continue;
        EXPECT_EQ(r[0].bytes_sent, c.sent) << c.name;
        EXPECT_EQ(r[0].bytes_received, c.received) << c.name;
        EXPECT_EQ(dev::read_source_counts(r[0].reserved), c.carried) << c.name;
    }
}

// The source's counters and the entry's id in a record's reserved bytes; counters past
// 47 bits, and a record with zeros there, carry none.
TEST(flow_table, source_counts_are_carried_in_the_reserved_bytes)
{
    const dev::source_counts_t none{0, 0, false, 0, false};
    const struct {
        dev::source_counts_t put, read;
    } cases[] = {
        {{1, 2, false, 7}, {1, 2, false, 7}},
        {{0, 0, true, 0xFFFFFFFFu}, {0, 0, true, 0xFFFFFFFFu}},
        {{dev::source_counts_max, dev::source_counts_max, true, 3},
         {dev::source_counts_max, dev::source_counts_max, true, 3}},
        {{dev::source_counts_max + 1, 0, false, 3}, none},
        {{0, dev::source_counts_max + 1, true, 3}, none},
        {{5, 6, false, 1, false}, none},
    };
    for (const auto& c : cases) {
        dev::address_t reserved;
        reserved.fill(0xAB);
        dev::put_source_counts(reserved, c.put);
        EXPECT_EQ(dev::read_source_counts(reserved), c.read) << c.put.sent << " " << c.put.received;
    }
    EXPECT_EQ(dev::read_source_counts(dev::address_t{}), none) << "a record of another driver";
}

// A table of a hundred thousand entries at open: the baseline is one dump, quick, tells
// nothing, and each entry's later bytes are counted once.
TEST(flow_table, a_large_table_at_open_is_baselined_at_once)
{
    constexpr std::uint32_t n = 100'000;
    std::vector<ct_entry_t> live;
    live.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        dev::address_t remote = a4(2);
        remote[2] = static_cast<std::uint8_t>(i >> 16);
        live.push_back(with_bytes(entry(i + 1, a4(1), static_cast<std::uint16_t>(1024 + i % 60000), remote,
                                        static_cast<std::uint16_t>(1 + i / 60000)),
                                  1'000'000 + i, 2'000'000 + i));
    }
    flow_table_t t;
    t.take_baseline();
    // The processor time of this thread: the machine may be busy with others.
    const auto cpu_ns = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    };
    const std::int64_t t0 = cpu_ns();
    t.begin_dump();
    for (const auto& e : live)
        t.seen(e, host_is_1);
    t.end_dump();
    const auto r0 = read_all(t);
    const std::int64_t took_ns = cpu_ns() - t0;
    EXPECT_TRUE(r0.empty());
    EXPECT_LT(took_ns, 1'000'000'000) << "the baseline of a large table";
    std::printf("baseline of %u entries: %.1f ms of processor time\n", n, static_cast<double>(took_ns) / 1e6);
    EXPECT_EQ(t.live_count(), n);
    // Every hundredth entry moves 7 bytes out and 11 in, twice.
    std::uint64_t sent = 0, received = 0;
    for (int round = 1; round <= 2; ++round) {
        t.begin_dump();
        for (std::uint32_t i = 0; i < n; ++i) {
            const bool moves = i % 100 == 0;
            t.seen(moves ? with_bytes(live[i], 1'000'000 + i + 7 * round, 2'000'000 + i + 11 * round) : live[i],
                   host_is_1);
        }
        t.end_dump();
        std::uint64_t s = 0, rcv = 0;
        for (const auto& rec : read_all(t)) {
            s = std::max(s, rec.bytes_sent);
            rcv = std::max(rcv, rec.bytes_received);
            sent += rec.bytes_sent;
            received += rec.bytes_received;
        }
        EXPECT_EQ(s, 7u * round);
        EXPECT_EQ(rcv, 11u * round);
    }
    // The records are cumulative: 1,000 flows at 7 then 14 bytes.
    EXPECT_EQ(sent, 1000u * (7 + 14));
    EXPECT_EQ(received, 1000u * (11 + 22));
}

// A short connection, over before the first read that names it, is counted by its
// socket to the byte: conntrack's estimate holds the TCP options of every packet (about
// 80 bytes a direction for a few packets), whether conntrack shows it closed already or
// its last counters come a read before conntrack made it known.
TEST(flow_table, a_short_connection_is_counted_by_its_socket_to_the_byte)
{
    const auto e = entry(1, a4(1), 40000, a4(2), 443);
    auto closed = with_bytes(e, 281, 581);
    closed.tcp_state = ct_tcp_time_wait;
    struct case_t {
        const char* name;
        ct_entry_t seen;
        std::vector<std::vector<so::socket_counts_t>> before;  // socket reads before conntrack shows it
        std::vector<so::socket_counts_t> after;                // the read of the pull that shows it
    } cases[] = {
        {"closed at first sight, its close in the same read", closed, {}, {counts(40000, 443, 200, 500, true)}},
        {"closed at first sight, open and closed in the same read",
         closed,
         {},
         {counts(40000, 443, 150, 500), counts(40000, 443, 200, 500, true)}},
        {"its close a read before conntrack showed it", closed, {{counts(40000, 443, 200, 500, true)}}, {}},
        {"open at first sight, its close in the same read",
         with_bytes(e, 281, 581),
         {},
         {counts(40000, 443, 200, 500, true)}},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        std::vector<ct_key_t> taken;
        for (const auto& b : c.before)
            t.socket_counts(b, true, taken);
        t.begin_dump();
        t.seen(c.seen, host_is_1);
        t.end_dump();
        t.socket_counts(c.after, true, taken);
        const auto r = read_all(t);
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].bytes_sent, 200u) << c.name;
        EXPECT_EQ(r[0].bytes_received, 500u) << c.name;
        EXPECT_EQ(r[0].flow_state, dev::flow_state_ended) << c.name;
        EXPECT_EQ(t.live_count(), 0u) << c.name;
    }
}

namespace memory {

using zorvane::libplatform::os::heap_usage;

// `n` TCP connections of this host, each with its owner's report, the ports spread over
// a few peers.
std::vector<ct_entry_t> connections(std::uint32_t first_id, std::uint32_t n, std::vector<owner_report_t>& reports,
                                    std::uint8_t first_peer)
{
    std::vector<ct_entry_t> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto port = static_cast<std::uint16_t>(1024 + i % 60000);
        const dev::address_t peer = a4(static_cast<std::uint8_t>(first_peer + i / 60000));
        out.push_back(entry(first_id + i, a4(1), port, peer, 443));
        reports.push_back(report(a4(1), port, peer, 443, 1000 + i % 4));
    }
    return out;
}

void seen_all(flow_table_t& t, const std::vector<ct_entry_t>& live, const std::vector<ct_entry_t>& more = {})
{
    t.begin_dump();
    for (const auto& e : live)
        t.seen(e, host_is_1);
    for (const auto& e : more)
        t.seen(e, host_is_1);
    t.end_dump();
}

}  // namespace memory

// A burst of connections that come and go: once they are over and their keys have aged,
// the table holds what it held before, not the room the burst took.
TEST(flow_table, a_burst_of_flows_leaves_no_room_behind)
{
    struct case_t {
        const char* name;
        bool owners_reported;
        bool ended_by_dump;  // TIME_WAIT in a dump, else the destroy event
    } cases[] = {
        {"reported owners, closed in a dump", true, true},
        {"reported owners, destroyed", true, false},
        {"no reports, closed in a dump", false, true},
    };
    for (const auto& c : cases) {
        flow_table_t t;
        t.expect_reports(c.owners_reported);
        std::vector<owner_report_t> warm_reports;
        auto warm = memory::connections(1, 100, warm_reports, 2);
        t.owner_reports(warm_reports);
        memory::seen_all(t, warm);
        read_all(t);
        read_all(t);
        const std::size_t before = memory::heap_usage().in_use;

        std::vector<owner_report_t> reports;
        auto burst = memory::connections(1000, 60'000, reports, 100);
        if (c.owners_reported)
            t.owner_reports(reports);
        std::vector<owner_report_t>().swap(reports);
        memory::seen_all(t, warm, burst);
        read_all(t, 1 << 24);
        read_all(t, 1 << 24);
        EXPECT_EQ(t.live_count(), warm.size() + burst.size()) << c.name;
        t.begin_dump();
        for (const auto& e : warm)
            t.seen(e, host_is_1);
        for (auto& e : burst) {
            e.tcp_state = ct_tcp_time_wait;
            if (c.ended_by_dump)
                t.seen(e, host_is_1);
            else
                t.destroyed(e, host_is_1);
        }
        t.end_dump();
        EXPECT_EQ(read_all(t, 1 << 24).size(), burst.size()) << c.name;
        std::vector<ct_entry_t>().swap(burst);
        // The closed entries leave conntrack; their keys and the reports age out.
        for (int i = 0; i < 8; ++i)
            memory::seen_all(t, warm);
        read_all(t);
        EXPECT_EQ(t.live_count(), warm.size()) << c.name;
        EXPECT_EQ(t.pending_count(), 0u) << c.name;
        EXPECT_EQ(t.report_count(), 0u) << c.name;
        const std::size_t after = memory::heap_usage().in_use;
        EXPECT_LT(after, before + 64 * 1024) << c.name << ": " << (after - before) / 1024 << " KiB kept";
    }
}

// An open flow costs the table its record and its indexes; its owner's path is held
// once for all the flows of its program.
TEST(flow_table, an_open_flow_costs_a_few_hundred_bytes)
{
    for (const bool reports : {true, false}) {
        flow_table_t t;
        t.expect_reports(reports);
        const std::size_t before = memory::heap_usage().in_use;
        std::vector<owner_report_t> owners;
        auto open = memory::connections(1, 10'000, owners, 2);
        for (auto& r : owners)
            r.owner.path =
                "/usr/lib/firefox-esr/firefox-esr-with-a-long-path/program" + std::to_string(r.owner.pid % 4);
        const std::size_t with_inputs = memory::heap_usage().in_use;
        if (reports)
            t.owner_reports(owners);
        memory::seen_all(t, open);
        if (!reports) {
            for (const auto& q : t.owner_queries()) {
                const owner_t o{1000 + q.flow_id % 4, owners[0].owner.path};
                t.set_owner(q.flow_id, &o);
            }
        }
        read_all(t, 1 << 24);
        read_all(t, 1 << 24);
        // The reports age out as the dumps go on; the flows stay open.
        for (std::uint64_t i = 0; i <= flow_table_t::report_keep_dumps + 1; ++i)
            memory::seen_all(t, open);
        read_all(t, 1 << 24);
        ASSERT_EQ(t.live_count(), open.size());
        const std::size_t held = memory::heap_usage().in_use - with_inputs;
        EXPECT_LT(held / open.size(), 400u)
            << (reports ? "reported owners" : "owners looked up") << ": " << held / open.size()
            << " bytes a flow, inputs " << (with_inputs - before) / open.size();
    }
}
