// The manager on the real host-name store and a database file: a replay of DNS
// answers, flow actions and look-up answers, the updates pushed to clients,
// and the names a restart finds in the stored rows.
#include "support.h"

#include <main_mng/db_handlers/tests/support/db_fixture.h>
#include <main_mng/hostname_mng/hostname_update.h>

#include <gtest/gtest.h>

using namespace zorvane::service::manager;
using namespace zorvane::service::manager::testing;
using namespace zorvane::service::manager::db::testing;
using zorvane::service::manager::db::db_hostnames_t;

namespace {

constexpr std::int64_t P = 1'699'984'800;  // a period start (multiple of 21600)

// name -> addresses of one row or update.
using names_t = std::map<std::string, std::set<std::string>>;

names_t names_of(const pkt::hostname_data_t& data)
{
    names_t out;
    for (const auto& entry : data.names()) {
        auto& addrs = out[entry.hostname().name()];
        for (const auto& host : entry.hosts()) {
            addrs.insert(zorvane::iptools::from_pkt_addr(host.host().addr()).to_string());
        }
    }
    return out;
}

class hostname_store_test : public db_fixture_t {
protected:
    hostname_store_test()
    {
        set_seconds(P + 100);
        start();
    }

    ~hostname_store_test() override
    {
        if (hosts) {
            hosts->cleanup();
        }
        close();
    }

    void start()
    {
        hosts = std::make_unique<db_hostnames_t>(*storage);
        ASSERT_TRUE(hosts->start(make_hostname_update_sender(
            [this](const zorvane::libpkt::proto::hostname_data_update_t& u) { updates.push_back(u); })));
        drain();
        ASSERT_TRUE(hosts->is_enabled());

        hostname_mng_t::links_t l;
        l.request_name_lookup = [this](const address_t& a) { lookups.push_back(a.to_string()); };
        l.begin_block = [this](hostname_mng_t::block_ptr_t& b, std::int64_t t) { hosts->begin_block(b, t); };
        l.commit_block = [this](hostname_mng_t::block_ptr_t& b) { hosts->commit_block(b); };
        mng = std::make_unique<hostname_mng_t>(l);
        ASSERT_TRUE(mng->startup(reports.handlers()));
    }

    // Everything written so far reaches the file; the store and the manager go.
    // The store writes its period's row on its timer step (the clean-up alone
    // writes only when blocks came after its last pass).
    void stop()
    {
        mng->stop();
        hosts->process();
        hosts->on_timer();
        hosts->cleanup();
        drain();
        mng.reset();
        hosts.reset();
    }

    void dns(const std::string& name, const std::vector<std::string>& addrs)
    {
        std::vector<address_t> a;
        for (const auto& t : addrs) {
            a.push_back(ip(t));
        }
        std::vector<hostname_addrs_t> results{hostname_addrs_t(name, a)};
        mng->post_hostname_addrs(results);
    }

    void answer(const std::string& addr, std::vector<std::string> names)
    {
        std::vector<hostname_mng_t::addr_hostnames_t> results(1);
        results[0].addr = ip(addr);
        results[0].hostnames = std::move(names);
        mng->post_addr_hostnames(results);
    }

    names_t row(std::int64_t period)
    {
        pkt::hostname_data_t data;
        const auto bytes = blob("SELECT data FROM hostname_data WHERE timestamp = ?;", period);
        EXPECT_TRUE(data.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(data.timestamp(), static_cast<std::uint32_t>(period));
        return names_of(data);
    }

    names_t selected(std::int64_t start, std::int64_t stop)
    {
        names_t out;
        hosts->select_hosts(start, stop, 9, [&](unsigned, std::vector<pkt::hostname_data_t>& rows) {
            for (const auto& r : rows) {
                for (auto& [n, a] : names_of(r)) {
                    out[n].insert(a.begin(), a.end());
                }
            }
        });
        drain();
        return out;
    }

    std::unique_ptr<db_hostnames_t> hosts;
    std::unique_ptr<hostname_mng_t> mng;
    recording_reports_t reports;
    std::vector<std::string> lookups;
    std::vector<zorvane::libpkt::proto::hostname_data_update_t> updates;
};

TEST_F(hostname_store_test, a_replay_is_stored_pushed_and_found_again_after_a_restart)
{
    mng->post_flow_actions({flow_action(1, 1, "198.51.100.10"), flow_action(1, 2, "198.51.100.20"),
                            flow_action(1, 3, "198.51.100.10"), flow_action(2, 3, "198.51.100.10")});
    mng->process();
    EXPECT_EQ(lookups, (std::vector<std::string>{"198.51.100.10", "198.51.100.20"}));
    EXPECT_TRUE(reports.reports.empty());

    dns("www.example", {"198.51.100.10", "198.51.100.11"});
    mng->process();
    ASSERT_EQ(reports.reports.size(), 1u);
    const auto www = hostname_mng_t::hostname_hash("www.example");
    ASSERT_EQ(reports.reports[0].count(www), 1u);
    EXPECT_EQ(reports.reports[0].at(www).hostname.name(), "www.example");
    EXPECT_EQ(reports.reports[0].at(www).flows.size(), 2u);

    answer("198.51.100.20", {"ptr20.example"});
    answer("198.51.100.10", {"ptr10.example"});  // named by DNS meanwhile: dropped
    mng->post_flow_actions({flow_action(3, 1, ""), flow_action(3, 3, "")});
    mng->process();
    ASSERT_EQ(reports.reports.size(), 2u);
    const auto ptr20 = hostname_mng_t::hostname_hash("ptr20.example");
    EXPECT_EQ(reports.reports[1].at(ptr20).flows.count(2), 1u);
    EXPECT_EQ(reports.reports[1].at(ptr20).hostname.flags(), pkt::hostname_t::lookup_k);

    // The store's pass pushes what the blocks brought, as one update for the period.
    hosts->process();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].data().timestamp(), static_cast<std::uint32_t>(P));
    EXPECT_EQ(names_of(updates[0].data()),
              (names_t{{"www.example", {"198.51.100.10"}}, {"ptr20.example", {"198.51.100.20"}}}));
    hosts->process();
    EXPECT_EQ(updates.size(), 1u) << "nothing new, nothing sent";

    stop();
    const names_t stored{{"www.example", {"198.51.100.10"}}, {"ptr20.example", {"198.51.100.20"}}};
    EXPECT_EQ(row(P), stored);

    // A new service start: the manager's caches are empty, the rows keep the names.
    close();
    open();
    start();
    EXPECT_EQ(mng->name_count(), 0u);
    EXPECT_EQ(selected(P, P + 200), stored);

    mng->post_flow_actions({flow_action(1, 4, "198.51.100.30")});
    mng->process();
    dns("new.example", {"198.51.100.30"});
    mng->process();
    stop();
    EXPECT_EQ(row(P), (names_t{{"www.example", {"198.51.100.10"}},
                               {"ptr20.example", {"198.51.100.20"}},
                               {"new.example", {"198.51.100.30"}}}));
    EXPECT_TRUE(errors.lines().empty());
}

// A name learnt from DNS before the program connects reaches the clients, the row and a
// later client's request, as one learnt after the connection does.
TEST_F(hostname_store_test, a_name_learnt_before_the_first_flow_is_stored_and_found_by_a_later_request)
{
    dns("files.example", {"198.51.100.50"});
    mng->process();
    hosts->process();
    EXPECT_TRUE(updates.empty()) << "no program talks to it yet";

    mng->post_flow_actions({flow_action(1, 1, "198.51.100.50")});
    mng->process();
    hosts->process();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(names_of(updates[0].data()), (names_t{{"files.example", {"198.51.100.50"}}}));
    EXPECT_TRUE(lookups.empty());

    // A client that signs in later asks the store.
    const names_t named{{"files.example", {"198.51.100.50"}}};
    EXPECT_EQ(selected(P, P + 200), named);

    mng->post_flow_actions({flow_action(3, 1, "")});
    mng->process();
    stop();
    EXPECT_EQ(row(P), named);
    EXPECT_TRUE(errors.lines().empty());
}

TEST_F(hostname_store_test, bad_input_writes_nothing)
{
    mng->post_flow_actions({pkt::flow_action_t(), flow_action(1, 1, ""), flow_action(1, 2, "0.0.0.0"),
                            flow_action(1, 3, "198.51.100.40")});
    mng->process();
    EXPECT_EQ(lookups, std::vector<std::string>{"198.51.100.40"});
    dns("", {"198.51.100.40"});
    dns(std::string(254, 'a'), {"198.51.100.40"});
    answer("198.51.100.40", {""});
    mng->post_flow_actions({flow_action(3, 1, ""), flow_action(3, 2, "")});
    mng->process();
    hosts->process();
    // Only the fruitless look-up's address, in the nameless group.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(names_of(updates[0].data()), (names_t{{"", {"198.51.100.40"}}}));
    stop();
    EXPECT_EQ(row(P), (names_t{{"", {"198.51.100.40"}}}));
}

}  // namespace
