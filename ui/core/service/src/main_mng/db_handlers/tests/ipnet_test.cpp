/*
 * Checks the node store against a real database file. The fixture builds the handler on the shared
 * storage, load() posts a select and waits for the database thread before it reads what the
 * callback recorded, and the timer test counts rows in the file itself, so a node still in the
 * handler's queue does not show there.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/ipnet/db_ipnet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
using node_t = db_ipnet_t::node_t;

node_t node(const std::string& mac)
{
    node_t n;
    n.set_mac(mac);
    n.set_first_seen(3'000'000'000u);
    return n;
}

class ipnet_test : public db_fixture_t {
protected:
    ipnet_test() { make(); }
    // Closing here, not only in the base destructor, runs queued requests while ipnet still
    // exists; the base's later close() finds no storage and returns.
    ~ipnet_test() override { close(); }

    void make() { ipnet = std::make_unique<db_ipnet_t>(*storage); }

    std::vector<std::vector<std::string>> load(std::uint32_t request_id = 0)
    {
        recorder_t<std::vector<std::string>> calls;
        ipnet->select_nodes(request_id, [&](std::uint32_t id, std::vector<node_t>& nodes) {
            EXPECT_EQ(id, request_id);
            std::vector<std::string> macs;
            for (const auto& n : nodes) {
                macs.push_back(n.mac());
            }
            // One entry per callback, so an empty result shows as {{}} and a missing callback as
            // {}.
            calls.add(macs);
        });
        drain();
        return calls.take();
    }

    std::unique_ptr<db_ipnet_t> ipnet;
};

TEST_F(ipnet_test, an_empty_table_gives_one_empty_load)
{
    EXPECT_EQ(load(7), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(ipnet_test, stored_nodes_come_back_in_the_same_load_and_twice_when_stored_twice)
{
    ipnet->store_node(node("a"));
    ipnet->store_node(node("a"));
    ipnet->store_node(node("b"));
    EXPECT_EQ(load(), (std::vector<std::vector<std::string>>{{"a", "a", "b"}}));
}

TEST_F(ipnet_test, nodes_queued_at_stop_are_written_and_loaded_after_a_restart)
{
    ipnet->store_node(node("c"));
    ipnet->cleanup();
    // Order matters: the old handler stays alive while close() runs its queued write, and make()
    // must follow open() because it dereferences the new storage.
    close();
    ipnet.reset();
    open();
    make();
    exec("INSERT INTO network_nodes (node) VALUES (x'ff');");
    const auto loaded = load();
    EXPECT_EQ(loaded, (std::vector<std::vector<std::string>>{{"c"}}));
    EXPECT_TRUE(contains(errors.lines(), "stored nodes that do not read skipped"));
}

TEST_F(ipnet_test, periodic_pass_runs_once_a_minute)
{
    // This first pass has nothing to write and starts the minute: at 59,999 ms the node still
    // waits, at 60,000 ms it is stored.
    ipnet->on_timer();
    ipnet->store_node(node("d"));
    step_ms(59999);
    ipnet->on_timer();
    drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM network_nodes;"), "0");
    step_ms(1);
    ipnet->on_timer();
    drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM network_nodes;"), "1");
}

}  // namespace
