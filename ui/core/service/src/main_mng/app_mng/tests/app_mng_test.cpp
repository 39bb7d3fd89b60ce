// The application register fed with scripted device batches: processes, applications
// and flows added, updated and closed; byte deltas in the traffic block; actions
// handed over in order; flow-list and check requests (checks on their own worker,
// while flows and new applications go on); bad and colliding input.
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/app_mng/flow_records.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libio/io.h>
#include <libplatform/device/fake/fake_device.h>
#include <libplatform/device/records.h>
#include <libplatform/package/fake/fake_package_db.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
namespace pkt = zorvane::libpkt::data;
namespace flows = zorvane::service::manager::flows;
using zorvane::service::manager::app_mng_t;
using zorvane::service::manager::app_stores_t;

// Base time in whole seconds. The fixture's manual clock starts at this value times 1000, so batch
// times and the manager's wall time agree: after clock.step(5000) a check is stamped t0 + 5.
constexpr std::int64_t t0 = 1'700'000'000;

// A second of traffic as recorded: one line per sample.
struct sample_t {
    std::uint64_t flow_id;
    std::uint32_t app_id;
    // Growth of the received counter since the flow's previous record, in 32 bits; b is the same
    // for the sent counter. Received bytes going from 100 to 300 give a = 200.
    std::uint32_t a;
    std::uint32_t b;
    // Member-wise equality lets a test compare a block's whole sample list, order included, with
    // one expected vector.
    bool operator==(const sample_t&) const = default;
};

// Replaces the block's own summing by a plain list of the calls. The override does not pass them
// on to block_t, so a test reads samples here and finds nothing in the base's totals.
class recording_block_t : public app_stores_t::block_t {
public:
    explicit recording_block_t(std::int64_t time) : block_t(time) {}
    void add_sample(const pkt::flow_t& flow, const pkt::application_info_t& info, const std::uint32_t& a,
                    const std::uint32_t& b) override
    {
        samples.push_back({flow.id(), info.app().id(), a, b});
    }
    std::vector<sample_t> samples;
};

// The applications register in memory, keyed by path hash as the database handler is.
class memory_stores_t : public app_stores_t {
public:
    // Checks reach the store from their own worker.
    std::recursive_mutex lock;

    // Answers true when the hash is already stored and then overwrites info with the stored row,
    // even if that row has another path: comparing the paths is left to the caller. False means
    // the application is new and info now holds its id.
    bool add_app(info_t& info) override
    {
        std::lock_guard g(lock);
        auto found = by_hash.find(info.nt_path_hash());
        if (found != by_hash.end() && (info.app().type().type() & 2) == 0) {
            info = by_id[found->second];
            return true;
        }
        // The type bit 2 marks the system application. It gets the fixed id 1 and is not put into
        // the maps, so update_app and find_app answer false for it here.
        if ((info.app().type().type() & 2) != 0) {
            info.mutable_app()->set_id(1);
            return false;
        }
        info.mutable_app()->set_id(next_id++);
        by_hash[info.nt_path_hash()] = info.app().id();
        by_id[info.app().id()] = info;
        return false;
    }
    // Replaces a row that exists and refuses an unknown id without creating one. Successful writes
    // alone are counted, which lets a test check that a resolution was stored exactly once.
    bool update_app(const info_t& info) override
    {
        std::lock_guard g(lock);
        if (by_id.count(info.app().id()) == 0)
            return false;
        by_id[info.app().id()] = info;
        ++updates;
        return true;
    }
    // The caller puts the id into info. A hit overwrites the whole message with the stored one; a
    // miss leaves it as it was.
    bool find_app(info_t& info) override
    {
        std::lock_guard g(lock);
        auto found = by_id.find(info.app().id());
        if (found == by_id.end())
            return false;
        info = found->second;
        return true;
    }
    // With refuse_blocks set, the pointer stays as the caller passed it, which is how the storage
    // tells the manager that there is no block for this batch.
    void begin_block(std::shared_ptr<block_t>& block, std::int64_t time) override
    {
        if (refuse_blocks)
            return;
        block = std::make_shared<recording_block_t>(time);
    }
    void insert_block(std::shared_ptr<block_t>& block) override { keep(block, 1); }
    void update_block(std::shared_ptr<block_t>& block) override { keep(block, 2); }

    void keep(std::shared_ptr<block_t>& block, int kind)
    {
        // The cast is valid because begin_block creates every block as a recording_block_t. The
        // kind, 1 for insert and 2 for update, records which of the two calls handed the block
        // over.
        blocks.push_back({kind, std::static_pointer_cast<recording_block_t>(block)});
        // The caller's pointer is emptied, so nothing can be added through it once the block
        // counts as handed over.
        block.reset();
    }

    struct kept_t {
        int kind;
        std::shared_ptr<recording_block_t> block;
    };
    std::map<std::uint64_t, std::uint32_t> by_hash;
    std::map<std::uint32_t, info_t> by_id;
    // Ids start at 2 because 1 belongs to the system application. The first ordinary program a
    // test shows is therefore application 2, which the expected lines below rely on.
    std::uint32_t next_id = 2;
    std::vector<kept_t> blocks;
    int updates = 0;
    bool refuse_blocks = false;
};

// Every hand-over in call order, as "<kind><action>:<id>" (a app, p process,
// f flow, b blocked flow; the id is the app id, the pid or the flow id).
struct recorder_t {
    // One entry for each callback call, against one in lines for each action. Comparing both shows
    // whether a pass handed its actions over together or in pieces.
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    std::vector<pkt::application_action_t> apps;
    std::vector<pkt::flow_action_t> flows;
    bool whole = true;  // what whole_flow_updates answers
    // Counts how often the manager asked. clear() leaves it and whole alone, so the count runs on
    // over a whole test.
    int whole_asked = 0;

    // Builds callbacks that copy what they are handed into this recorder. They hold its address,
    // so the recorder must not move while a manager may still call them.
    std::shared_ptr<app_mng_t::complete_handlers_t> handlers()
    {
        auto h = std::make_shared<app_mng_t::complete_handlers_t>();
        h->whole_flow_updates = [this] {
            ++whole_asked;
            return whole;
        };
        h->on_app_actions = [this](std::vector<pkt::application_action_t>& v) {
            calls.push_back("apps");
            for (auto& a : v) {
                lines.push_back("a" + std::to_string(a.action()) + ":" + std::to_string(a.info().app().id()));
                apps.push_back(a);
            }
        };
        h->on_process_actions = [this](std::vector<pkt::process_action_t>& v) {
            calls.push_back("processes");
            for (auto& a : v)
                lines.push_back("p" + std::to_string(a.action()) + ":" + std::to_string(a.info().pid()));
        };
        h->on_flow_actions = [this](std::vector<pkt::flow_action_t>& v) {
            calls.push_back("flows");
            for (auto& a : v) {
                lines.push_back("f" + std::to_string(a.action()) + ":" + std::to_string(a.info().flow().id()));
                flows.push_back(a);
            }
        };
        // A blocked flow is written down by its application id. The test for blocked connections
        // gives all its records the flow id 77, so that id could not tell them apart.
        h->on_blocked_flow_actions = [this](std::vector<pkt::blocked_flow_action_t>& v) {
            calls.push_back("blocked");
            for (auto& a : v)
                lines.push_back("b" + std::to_string(a.action()) + ":" + std::to_string(a.info().app_id()));
        };
        return h;
    }
    void clear()
    {
        calls.clear();
        lines.clear();
        apps.clear();
        flows.clear();
    }
};

dev::flow_record_t rec(std::uint64_t flow, std::uint64_t pid, const std::string& path, std::uint64_t a = 0,
                       std::uint64_t b = 0, std::uint32_t state = dev::flow_state_open)
{
    dev::flow_record_t r;
    r.flow_id = flow;
    r.process_id = pid;
    r.ip_protocol = 6;
    r.address_family = dev::family_ipv4;
    r.direction = dev::direction_outbound;
    r.flow_state = state;
    r.local_address = {192, 0, 2, 10};
    r.local_port = 40000;
    r.remote_address = {198, 51, 100, 7};
    r.remote_port = 443;
    r.bytes_received = a;
    r.bytes_sent = b;
    r.application_path = zorvane::libcore::str_to_wstr(path);
    return r;
}

// Runs the manager against a scripted device, an in-memory store and a manual clock. batch() does
// the pull and queues work; mng.process() hands the queues to the recorder. Tests call the two
// separately, so they can look at the register between them or let several pulls pile up.
class app_mng_test : public ::testing::Test {
protected:
    app_mng_test()
    {
        auto d = std::make_unique<dev::fake_device_t>();
        // The plain pointer is taken before ownership moves to io. It is used to push bytes and is
        // good only as long as io keeps the device.
        device = d.get();
        io::use_device(std::move(d));
        std::uint32_t error = 0;
        EXPECT_TRUE(io::open_driver(error));
        // No scanner unless a test brings one, whatever this machine has installed.
        mng.startup(rec_.handlers(), std::make_shared<app_mng_t::app_resolver_t>(
                                         packages, app_mng_t::app_resolver_t::scanner_t{"/nonexistent/clamscan"}));
    }
    // The device is held by io and not by this object, so it is closed here before the next test
    // installs its own.
    ~app_mng_test() override { io::close_driver(); }

    // One pull of the scripted device, handed to the manager as PULLER does.
    void batch(const std::vector<dev::flow_record_t>& records, std::int64_t time = t0)
    {
        // The records are packed into the device's byte format and read back through
        // io::get_flows, so each batch also goes through the real decoding instead of being handed
        // to the manager as structs.
        std::vector<std::uint8_t> bytes;
        for (const auto& r : records)
            dev::append_flow_record(bytes, r);
        device->push_bytes(dev::ioctl_get_flows, bytes);
        std::vector<io::flow_info_t> out;
        ASSERT_EQ(io::get_flows(out), io::result_ok);
        // Decoding may drop a record, for example one with an unknown address family. Without this
        // check a test would go on with fewer flows than it wrote.
        ASSERT_EQ(out.size(), records.size());
        // This fills the block and the queues. No recorder callback is due until process() runs,
        // unless a test has hooked on_posted to call it.
        mng.on_driver_flows(time, out);
    }

    // Samples of the latest block alone. An empty result can mean a batch without growth or that
    // no block was ever handed over.
    std::vector<sample_t> last_samples() const
    {
        return stores->blocks.empty() ? std::vector<sample_t>{} : stores->blocks.back().block->samples;
    }

    // The check worker has answered everything posted: a positive signal, not a fixed wait.
    void wait_for_checks()
    {
        // The limit is taken from the real steady clock. The manual clock stands still unless a
        // test steps it, so a limit measured with it would not run out if the worker hung.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (mng.pending_checks() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(mng.pending_checks(), 0u) << "the checks were not answered";
    }

    // Asks for the open flows and runs process(), which must answer in that same pass. The pass
    // also hands over whatever was queued, so calling this between a batch and a check of rec_
    // delivers that batch's actions.
    std::vector<pkt::flow_info_t> flow_list()
    {
        std::vector<pkt::flow_info_t> got;
        int calls = 0;
        mng.post_flows_info_request(7, [&](std::uint32_t value, std::vector<pkt::flow_info_t>& list) {
            EXPECT_EQ(value, 7u);
            ++calls;
            got = list;
        });
        mng.process();
        EXPECT_EQ(calls, 1);
        return got;
    }

    // Stands before the manager so that it exists when the manager is built and is destroyed after
    // it. Stepping it moves both the wall time used for stamps and the monotonic time used for
    // expiry.
    zorvane::libcore::clock::manual_clock_t clock{t0 * 1000};
    dev::fake_device_t* device = nullptr;
    std::shared_ptr<memory_stores_t> stores = std::make_shared<memory_stores_t>();
    // Start time by pid, as the manager would read it from the system. A pid that is not listed
    // reads as 0, the answer for a process that is gone or cannot be read.
    std::map<std::uint64_t, std::uint64_t> start_times;
    // Number of start-time reads for each pid, kept to show that one batch reads a pid once
    // however many flows it brings.
    std::map<std::uint64_t, int> start_reads;
    std::shared_ptr<zorvane::libplatform::package::fake_package_db_t> packages =
        std::make_shared<zorvane::libplatform::package::fake_package_db_t>();
    // The start-time reader is replaced by a lookup in the maps above, so tests can reuse a pid or
    // let its process vanish without real processes. It uses find, so asking about an unknown pid
    // does not add it to start_times.
    app_mng_t mng{stores, [this](std::uint64_t pid) {
                      ++start_reads[pid];
                      auto found = start_times.find(pid);
                      return found == start_times.end() ? 0 : found->second;
                  }};
    recorder_t rec_;
};

// Follows two flows through three batches. In the recorded lines, action 1 is added for every
// kind; 2 is changed for an application, removed for a process and updated for a flow; 3 is a
// closed flow.
TEST_F(app_mng_test, replay_adds_updates_and_closes)
{
    start_times[100] = 5000;
    batch({rec(1, 100, "/nonexistent/bin/curl", 100, 50)});
    // A flow's first record counts from zero, so its whole 100 and 50 are new traffic. The sample
    // is already in the block before process() runs.
    EXPECT_EQ(last_samples(), (std::vector<sample_t>{{1, 2, 100, 50}}));
    mng.process();
    // Applications go out before processes and processes before flows, so a new flow's owner is
    // known to the receiver when the flow arrives.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"apps", "processes", "flows"}));
    // The resolution pass runs first: the file does not exist (bit 0x8).
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"a1:2", "a2:2", "p1:100", "f1:1", "f2:1"}));
    ASSERT_EQ(rec_.apps.size(), 2u);
    // 0x109 is the 0x101 of the first announcement with bit 0x8 added by the failed read.
    EXPECT_EQ(rec_.apps[1].info().app().type().type(), 0x109u);
    const auto& app = rec_.apps[0].info();
    EXPECT_EQ(zorvane::libcore::le_bytes_to_wstr(app.nt_path()), u"/nonexistent/bin/curl");
    EXPECT_EQ(zorvane::libcore::le_bytes_to_wstr(app.app().filename()), u"curl");
    EXPECT_EQ(app.app().type().type(), 0x101u);
    EXPECT_EQ(app.nt_path_hash(), flows::make_path_key(u"/nonexistent/bin/curl"));

    // A second flow of the same process, the first one grows, an unchanged record.
    rec_.clear();
    batch({rec(1, 100, "/nonexistent/bin/curl", 300, 50), rec(2, 100, "/nonexistent/bin/curl"),
           rec(2, 100, "/nonexistent/bin/curl")},
          t0 + 1);
    // 300 - 100 = 200 and 50 - 50 = 0: growth on one side is enough for a sample. Flow 2 has
    // counters of 0, so neither its first record nor the repeated one adds anything.
    EXPECT_EQ(last_samples(), (std::vector<sample_t>{{1, 2, 200, 0}}));
    EXPECT_EQ(stores->blocks.back().block->_time, t0 + 1);

    auto list = flow_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].flow().id(), 1u);
    EXPECT_EQ(list[0].bytes_a(), 300u);
    EXPECT_EQ(list[0].pid(), 100u);
    EXPECT_EQ(list[0].app_id(), 2u);
    EXPECT_EQ(list[0].flow().remote().port(), 443u);
    EXPECT_EQ(list[0].flow().remote().host().addr().ipv4(), 0x07'64'33'C6u);
    EXPECT_EQ(list[0].flow().protocol(), pkt::flow_t::tcp_k);
    EXPECT_EQ(list[0].flow().direction(), pkt::flow_t::outbound_k);
    EXPECT_EQ(list[1].flow().id(), 2u);
    // These were delivered by the process() inside flow_list(). Flow 2 has a single line although
    // it came twice in the batch, and its process and application, already known, are not
    // announced again.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"f2:1", "f1:2"}));

    rec_.clear();
    batch({rec(1, 100, "/nonexistent/bin/curl", 300, 50, dev::flow_state_ended),
           rec(2, 100, "/nonexistent/bin/curl", 0, 10, dev::flow_state_ended)},
          t0 + 2);
    mng.process();
    // Flow 1 ends with unchanged counters and gives just its close; flow 2 grew by 10, so an
    // update comes before its close. The process removal precedes both closes because processes
    // are handed over before flows.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"p2:100", "f3:1", "f2:2", "f3:2"}));
    EXPECT_EQ(mng.process_count(), 0u);
    EXPECT_TRUE(flow_list().empty());
    // The application outlives its process.
    EXPECT_EQ(mng.app_count(), 1u);
}

// Moves the whole_flow_updates answer from true to false and back. It affects updates alone: added
// and closed flows and the flow list stay complete under either answer.
TEST_F(app_mng_test, updates_carry_the_whole_record_only_while_someone_reads_it)
{
    start_times[100] = 5000;
    const std::string path = "/nonexistent/bin/curl";
    batch({rec(1, 100, path, 100, 50), rec(2, 100, path, 7, 0)});
    mng.process();
    const std::uint32_t type = rec_.flows.at(0).info().flow().type().type();
    // The batch brought two flows but the question was put once, so the answer holds for the batch
    // and not for single flows.
    EXPECT_EQ(rec_.whole_asked, 1);

    // Nobody reads them whole: an update is the flow's id, type, owner and counters.
    rec_.whole = false;
    rec_.clear();
    batch({rec(1, 100, path, 300, 60), rec(2, 100, path, 7, 0), rec(3, 100, path, 5, 5)}, t0 + 1);
    mng.process();
    EXPECT_EQ(rec_.whole_asked, 2);
    // Flow 2 came with the same counters and gives no line. Flow 3 is new with 5 and 5, so it is
    // added and then updated, like any flow first seen with traffic.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"f2:1", "f1:3", "f2:3"}));
    const auto& light = rec_.flows.at(0);
    ASSERT_TRUE(app_mng_t::counters_only(light));
    EXPECT_EQ(light.info().flow().id(), 1u);
    EXPECT_EQ(light.info().flow().type().type(), type);
    EXPECT_FALSE(light.info().flow().has_remote());
    EXPECT_EQ(light.info().pid(), 100u);
    EXPECT_EQ(light.info().app_id(), 2u);
    EXPECT_EQ(light.info().bytes_a(), 300u);
    EXPECT_EQ(light.info().bytes_b(), 60u);
    // A new flow is added whole, and its first counters follow as an update.
    EXPECT_FALSE(app_mng_t::counters_only(rec_.flows.at(1)));
    EXPECT_EQ(rec_.flows.at(1).info().flow().remote().port(), 443u);
    EXPECT_TRUE(app_mng_t::counters_only(rec_.flows.at(2)));
    EXPECT_EQ(last_samples(), (std::vector<sample_t>{{1, 2, 200, 10}, {3, 2, 5, 5}}));
    // The list a console asks for still holds whole records with the counters.
    const auto list = flow_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].bytes_a(), 300u);
    EXPECT_EQ(list[0].flow().remote().port(), 443u);

    // Read whole again (a console signed in), and a close is always whole.
    rec_.whole = true;
    rec_.clear();
    batch({rec(1, 100, path, 400, 60), rec(2, 100, path, 7, 0, dev::flow_state_ended)}, t0 + 2);
    mng.process();
    // Flow 2 closes without an update because it stayed at 7 and 0. No process removal is
    // involved, since flows 1 and 3 are still open under pid 100.
    ASSERT_EQ(rec_.lines, (std::vector<std::string>{"f2:1", "f3:2"}));
    EXPECT_FALSE(app_mng_t::counters_only(rec_.flows.at(0)));
    EXPECT_EQ(rec_.flows.at(0).info().flow().local().port(), 40000u);
    EXPECT_EQ(rec_.flows.at(0).info().bytes_a(), 400u);
    EXPECT_EQ(rec_.flows.at(1).info().flow().remote().port(), 443u);
}

// A flow's record is kept apart from its messages: each one a client gets of it (added,
// listed, updated whole, closed) holds the same ends, region and type as the first, and
// counters only once the device gave some.
TEST_F(app_mng_test, every_message_of_a_flow_holds_the_record_it_was_added_with)
{
    struct case_t {
        const char* name;
        std::uint8_t protocol;
        std::uint16_t family;
        std::uint32_t direction;
        dev::address_t local, remote;
    };
    const case_t cases[] = {
        {"IPv4 TCP out", 6, dev::family_ipv4, dev::direction_outbound, {192, 0, 2, 10}, {198, 51, 100, 7}},
        {"IPv4 UDP in", 17, dev::family_ipv4, dev::direction_inbound, {10, 0, 0, 1}, {8, 8, 8, 8}},
        {"IPv6 TCP out",
         6,
         dev::family_ipv6,
         dev::direction_outbound,
         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0x2a, 0x00, 0x14, 0x50, 0x40, 0x01, 0x08, 0x0e, 0, 0, 0, 0, 0, 0, 0x20, 0x0e}},
    };
    start_times[100] = 5000;
    const std::string path = "/nonexistent/bin/curl";
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rec(++id, 100, path);
        r.ip_protocol = c.protocol;
        r.address_family = c.family;
        r.direction = c.direction;
        r.local_address = c.local;
        r.remote_address = c.remote;
        rec_.clear();
        batch({r});
        mng.process();
        ASSERT_EQ(rec_.flows.size(), 1u);
        const pkt::flow_info_t added = rec_.flows[0].info();
        // Counters of zero are left unset in the added message rather than sent as 0, so a reader
        // has to test for presence.
        EXPECT_FALSE(added.has_bytes_a() || added.has_bytes_b());
        EXPECT_EQ(added.pid(), 100u);
        EXPECT_EQ(added.flow().remote().port(), 443u);
        EXPECT_TRUE(added.flow().remote().has_region());
        // The flow part is kept in serialized form: comparing the bytes also catches a field that
        // is set in one message and missing in another, which comparing single values would not.
        const std::string record = added.flow().SerializeAsString();
        // Returns a copy, because the list it searches is a temporary. If the flow is missing, the
        // failure is reported and an empty message returned, so the comparison that follows fails
        // as well.
        const auto listed = [&] {
            for (const auto& f : flow_list())
                if (f.flow().id() == id)
                    return f;
            ADD_FAILURE() << "not listed";
            return pkt::flow_info_t{};
        };
        EXPECT_EQ(listed().SerializeAsString(), added.SerializeAsString());

        // Counters come (one side only: the other is sent as 0).
        r.bytes_received = 1500;
        rec_.clear();
        batch({r}, t0 + 1);
        mng.process();
        ASSERT_EQ(rec_.flows.size(), 1u);
        const pkt::flow_info_t update = rec_.flows[0].info();
        EXPECT_EQ(update.flow().SerializeAsString(), record);
        EXPECT_TRUE(update.has_bytes_a() && update.has_bytes_b());
        EXPECT_EQ(update.bytes_a(), 1500u);
        EXPECT_EQ(update.bytes_b(), 0u);
        EXPECT_EQ(listed().SerializeAsString(), update.SerializeAsString());

        r.flow_state = dev::flow_state_ended;
        rec_.clear();
        batch({r}, t0 + 2);
        mng.process();
        // The close is searched for by its action instead of by position, so this step says
        // nothing about which other actions the batch gave.
        const auto closed = std::find_if(rec_.flows.begin(), rec_.flows.end(), [](const pkt::flow_action_t& a) {
            return a.action() == pkt::flow_action_t::closed_k;
        });
        ASSERT_NE(closed, rec_.flows.end());
        // The counters did not change between the update and the end, so the complete messages,
        // counters included, must be the same bytes.
        EXPECT_EQ(closed->info().SerializeAsString(), update.SerializeAsString());
    }
}

// Actions the alerts engine gives back are filled again by the next batches: what they
// held before leaves no trace in the records, whole or counters only.
TEST_F(app_mng_test, given_back_actions_carry_the_same_records)
{
    start_times[100] = 5000;
    // The second manager gets its own store, so both hand out ids from 2 on and the same program
    // has the same id on either side. With a shared store, one would find what the other had just
    // added.
    auto fresh_stores = std::make_shared<memory_stores_t>();
    app_mng_t fresh{fresh_stores, [this](std::uint64_t pid) {
                        auto found = start_times.find(pid);
                        return found == start_times.end() ? 0 : found->second;
                    }};
    recorder_t fresh_rec;
    fresh.startup(fresh_rec.handlers(), std::make_shared<app_mng_t::app_resolver_t>(
                                            packages, app_mng_t::app_resolver_t::scanner_t{"/nonexistent/clamscan"}));
    const std::string path = "/nonexistent/bin/curl";
    // The five pulls mix new, growing, unchanged, missing and ended flows. Flow 2 is absent from
    // the third pull and must simply stay open, and flow 4 arrives and ends in one record.
    const std::vector<std::vector<dev::flow_record_t>> pulls = {
        {rec(1, 100, path, 100, 50), rec(2, 100, path, 7, 0)},
        {rec(1, 100, path, 300, 60), rec(2, 100, path, 7, 0), rec(3, 100, path, 5, 5)},
        {rec(1, 100, path, 400, 60), rec(3, 100, path, 9, 5, dev::flow_state_ended)},
        {rec(1, 100, path, 500, 70), rec(2, 100, path, 8, 1), rec(4, 100, path, 1, 1, dev::flow_state_ended)},
        {rec(1, 100, path, 600, 70, dev::flow_state_ended), rec(2, 100, path, 9, 1)},
    };
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        // Even pulls use whole updates and odd ones counters only, on both managers alike, so used
        // actions get refilled in both forms.
        rec_.whole = fresh_rec.whole = i % 2 == 0;
        // Each used action is filled with values that do not occur in the pulls, ends and type
        // included. A counters-only update that forgot to clear one of them would differ from the
        // fresh manager's bytes.
        std::vector<pkt::flow_action_t> used(6);
        for (auto& a : used) {
            a.set_action(pkt::flow_action_t::closed_k);
            auto* info = a.mutable_info();
            info->set_pid(9);
            info->set_app_id(99);
            info->set_bytes_a(1234);
            auto* f = info->mutable_flow();
            f->set_id(77);
            f->mutable_local()->set_port(1);
            f->mutable_remote()->mutable_host()->mutable_addr()->set_ipv4(5);
            f->mutable_type()->set_type(0x55);
        }
        mng.recycle_flow_actions(std::move(used));
        std::vector<std::uint8_t> bytes;
        for (const auto& r : pulls[i])
            dev::append_flow_record(bytes, r);
        device->push_bytes(dev::ioctl_get_flows, bytes);
        std::vector<io::flow_info_t> out;
        ASSERT_EQ(io::get_flows(out), io::result_ok);
        // Both managers get the same decoded records. batch() is not used here because it feeds a
        // single manager.
        mng.on_driver_flows(t0 + static_cast<std::int64_t>(i), out);
        fresh.on_driver_flows(t0 + static_cast<std::int64_t>(i), out);
        mng.process();
        fresh.process();
    }
    ASSERT_EQ(rec_.flows.size(), fresh_rec.flows.size());
    // The pulls give 4 + 3 + 3 + 5 + 3 = 18 actions. The limit keeps the comparison below from
    // passing on two lists that are nearly empty.
    ASSERT_GT(rec_.flows.size(), 10u);
    for (std::size_t i = 0; i < rec_.flows.size(); ++i)
        EXPECT_EQ(rec_.flows[i].SerializeAsString(), fresh_rec.flows[i].SerializeAsString()) << "action " << i;
}

// The actions a burst of new flows gave back are kept for the next pulls only while
// something moves: a pull with no record lets them go, and later pulls fill new ones.
TEST_F(app_mng_test, spare_actions_go_at_a_pull_with_nothing_moved)
{
    start_times[100] = 5000;
    const std::string path = "/nonexistent/bin/curl";
    std::vector<dev::flow_record_t> burst;
    for (std::uint64_t id = 1; id <= 30; ++id)
        burst.push_back(rec(id, 100, path));
    batch(burst);
    mng.process();
    ASSERT_EQ(rec_.flows.size(), 30u);
    // The recorder's copies play the used actions: thirty new flows without traffic gave thirty
    // added actions, and all of them become spares.
    mng.recycle_flow_actions(std::move(rec_.flows));
    rec_.clear();
    EXPECT_EQ(mng.spare_flow_actions(), 30u);

    // The flows stay open and idle.
    mng.on_driver_flows(t0 + 1, {});
    EXPECT_EQ(mng.spare_flow_actions(), 0u);
    EXPECT_EQ(mng.flow_count(), 30u);
    batch({rec(1, 100, path, 10, 20)}, t0 + 2);
    mng.process();
    ASSERT_EQ(rec_.flows.size(), 1u);
    EXPECT_EQ(rec_.flows[0].info().bytes_a(), 10u);
    EXPECT_EQ(rec_.flows[0].info().flow().remote().port(), 443u);
}

TEST_F(app_mng_test, flow_new_and_closed_in_one_record)
{
    batch({rec(9, 300, "/usr/bin/dig", 40, 60, dev::flow_state_ended)});
    mng.process();
    // One record passes through every stage in one process() call: added, updated with its 40 and
    // 60 bytes, closed. The application is still announced and resolved although nothing holds it
    // any more.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"a1:2", "a2:2", "p1:300", "p2:300", "f1:9", "f2:9", "f3:9"}));
    // The close carries the whole record, as the update before it did.
    ASSERT_EQ(rec_.flows.size(), 3u);
    const auto& ended = rec_.flows[2].info();
    EXPECT_EQ(ended.SerializeAsString(), rec_.flows[1].info().SerializeAsString());
    EXPECT_EQ(ended.pid(), 300u);
    EXPECT_EQ(ended.app_id(), 2u);
    EXPECT_EQ(ended.bytes_a(), 40u);
    EXPECT_EQ(ended.bytes_b(), 60u);
    EXPECT_EQ(ended.flow().id(), 9u);
    EXPECT_EQ(ended.flow().remote().port(), 443u);
    // Created and ended by the same record: the application entry goes with it.
    EXPECT_EQ(mng.app_count(), 0u);
    EXPECT_EQ(mng.process_count(), 0u);

    // Unless another live process of the same program still holds it.
    batch({rec(10, 301, "/usr/bin/dig"), rec(11, 302, "/usr/bin/dig", 1, 1, dev::flow_state_ended)});
    // Flow 10 is open and keeps process 301, and through it the application. The end of flow 11
    // takes away process 302 alone.
    EXPECT_EQ(mng.app_count(), 1u);
    EXPECT_EQ(mng.process_count(), 1u);
}

TEST_F(app_mng_test, callbacks_run_without_the_register_lock)
{
    // A fresh manager: the first set of callbacks is kept, later sets are ignored.
    app_mng_t own{stores, [](std::uint64_t) { return 0; }};
    auto first = std::make_shared<app_mng_t::complete_handlers_t>();
    std::size_t seen = 0;
    first->on_flow_actions = [&](std::vector<pkt::flow_action_t>& v) {
        // Reading the register from a callback must not wait for its own lock.
        seen = v.size() + own.flow_count();
    };
    auto second = std::make_shared<app_mng_t::complete_handlers_t>();
    second->on_flow_actions = [](std::vector<pkt::flow_action_t>&) { ADD_FAILURE() << "replaced callbacks"; };
    auto resolver = std::make_shared<app_mng_t::app_resolver_t>(packages);
    ASSERT_TRUE(own.startup(first, resolver));
    // Calling startup again succeeds although its callbacks are not taken, so the return value
    // does not tell which set is in use.
    ASSERT_TRUE(own.startup(second, resolver));
    zorvane::libio::flow_info_t r;
    r.flow_id = 1;
    r.process_id = 55;
    r.address_family = 2;
    r.application_path = u"/nonexistent/x";
    own.on_driver_flows(t0, {r});
    own.process();
    // One added action plus one open flow. The count shows that the callback ran and could read
    // the register from inside.
    EXPECT_EQ(seen, 2u);
}

TEST_F(app_mng_test, deltas_are_low_32_bits_modulo)
{
    // The delta is the difference of the low 32 bits, modulo 2^32. From 0xFFFFFFF0 to 0x100000010
    // the low words give 0x10 - 0xFFFFFFF0 = 0x20, the true growth. From 100 back to 90 they give
    // -10, which is 0xFFFFFFF6.
    struct case_t {
        const char* name;
        std::uint64_t before_a, before_b, after_a, after_b;
        bool sample;
        std::uint32_t delta_a, delta_b;
    };
    const case_t cases[] = {
        {"plain growth", 10, 20, 15, 21, true, 5, 1},
        {"unchanged counters add nothing", 10, 20, 10, 20, false, 0, 0},
        {"low word wraps", 0xFFFFFFF0ull, 0, 0x100000010ull, 0, true, 0x20, 0},
        {"change above 32 bits only is no delta", 5, 5, 0x100000005ull, 5, false, 0, 0},
        {"counter going back wraps too", 100, 0, 90, 0, true, 0xFFFFFFF6u, 0},
    };
    std::uint64_t flow = 100;
    for (const auto& c : cases) {
        ++flow;
        // Every case has a flow of its own, and its first record sets the starting counters. That
        // sample is ignored: the second batch brings a new block, and last_samples() reads that
        // one.
        batch({rec(flow, 400, "/usr/bin/wget", c.before_a, c.before_b)});
        mng.process();
        rec_.clear();
        batch({rec(flow, 400, "/usr/bin/wget", c.after_a, c.after_b)});
        mng.process();
        if (c.sample) {
            EXPECT_EQ(last_samples(), (std::vector<sample_t>{{flow, 2, c.delta_a, c.delta_b}})) << c.name;
            EXPECT_EQ(rec_.lines, (std::vector<std::string>{"f2:" + std::to_string(flow)})) << c.name;
        } else {
            // The low word decides whether anything is reported at all. From 5 to 0x100000005
            // there is neither a sample nor an update, exactly as for unchanged counters.
            EXPECT_TRUE(last_samples().empty()) << c.name;
            EXPECT_TRUE(rec_.lines.empty()) << c.name;
        }
        rec_.clear();
    }
}

TEST_F(app_mng_test, bad_input_is_tracked_without_misattribution)
{
    auto odd = rec(1, 500, "/opt/x");
    odd.address_family = 7;  // neither IPv4 nor IPv6
    auto udp = rec(6, 506, "/opt/udp");
    udp.ip_protocol = 17;
    udp.address_family = dev::family_ipv6;
    udp.remote_address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    udp.direction = dev::direction_inbound;
    batch({rec(2, 0, ""), rec(3, 501, ""), rec(4, 502, "/usr/bin/Tool"), rec(5, 503, "/usr/bin/tool"), udp});
    // The device layer drops unknown families; the register must still cope.
    io::flow_info_t direct;
    direct.flow_id = odd.flow_id;
    direct.process_id = odd.process_id;
    direct.address_family = odd.address_family;
    direct.remote_port = odd.remote_port;
    direct.application_path = odd.application_path;
    // Handed over directly because batch() would lose this record in decoding. Its default flow
    // state counts as open, so the flow is listed further down.
    mng.on_driver_flows(t0, {direct});
    mng.process();

    std::map<std::uint64_t, pkt::flow_info_t> by_flow;
    for (const auto& f : flow_list())
        by_flow[f.flow().id()] = f;
    ASSERT_EQ(by_flow.size(), 6u);
    // An unknown family leaves the address unset but keeps the port, so the flow can still be told
    // apart and listed.
    EXPECT_FALSE(by_flow[1].flow().remote().host().has_addr());
    EXPECT_EQ(by_flow[1].flow().remote().port(), 443u);
    // pid 0 is the system: application id 1, no path, no resolution.
    EXPECT_EQ(by_flow[2].app_id(), 1u);
    // An owner without a path is no application of its own: it stays the system's.
    EXPECT_EQ(by_flow[3].app_id(), 1u);
    // The reported pid 501 is replaced by 0 along with the application. The flow joins the
    // system's process instead of making one without a program.
    EXPECT_EQ(by_flow[3].pid(), 0u);
    // Tool and tool differ in case alone and are two applications: paths are compared as they are
    // written.
    EXPECT_NE(by_flow[4].app_id(), by_flow[5].app_id());
    EXPECT_EQ(by_flow[6].flow().protocol(), pkt::flow_t::udp_k);
    EXPECT_EQ(by_flow[6].flow().direction(), pkt::flow_t::inbound_k);
    EXPECT_EQ(by_flow[6].flow().remote().host().addr().family(), pkt::ip_addr_t::ipv6_k);
    EXPECT_EQ(by_flow[6].flow().remote().host().addr().ipv6().size(), 16u);

    std::map<std::uint32_t, pkt::application_info_t> apps;
    for (const auto& a : rec_.apps)
        apps[a.info().app().id()] = a.info();
    EXPECT_EQ(apps.at(1).app().type().type(), 2u);
    EXPECT_TRUE(apps.at(1).nt_path().empty());
    // Distinct programs: the system, two spellings of one name.
    EXPECT_EQ(mng.app_count(), 5u);
    for (const auto& a : rec_.apps)
        if (a.info().app().id() != 1u) {
            EXPECT_FALSE(a.info().app().path().empty()) << "no application without a path";
        }
    for (const auto& a : rec_.apps) {
        if (a.action() == pkt::application_action_t::changed_k) {
            EXPECT_NE(a.info().app().id(), 1u) << "the system application is never resolved";
        }
    }
}

TEST_F(app_mng_test, flow_whose_owner_is_found_later_moves_to_its_process)
{
    struct case_t {
        const char* name;
        std::uint64_t before, after;
        std::vector<sample_t> samples;
    };
    const case_t cases[] = {
        {"counters grew: only the growth is new traffic", 100, 150, {{1, 2, 50, 0}}},
        {"counters unchanged: nothing new, the counters listed again", 100, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner is not known at first: the device reports pid 0.
        batch({rec(1, 0, "", c.before, 10)});
        mng.process();
        rec_.clear();
        batch({rec(1, 1400, "/usr/bin/server", c.after, 10)}, t0 + 1);
        // The first batch charged its 100 bytes to the system, so the move must not count them
        // again: 150 - 100 = 50 goes to application 2, and unchanged counters give no sample.
        EXPECT_EQ(last_samples(), c.samples);
        mng.process();
        // A change of owner is told as a close under the old process and an addition under the new
        // one, both with the same flow id. The update after them carries the running totals.
        const std::vector<std::string> want_flows{"f3:1", "f1:1", "f2:1"};
        std::vector<std::string> got_flows;
        for (const auto& l : rec_.lines)
            if (l[0] == 'f')
                got_flows.push_back(l);
        EXPECT_EQ(got_flows, want_flows);
        ASSERT_FALSE(rec_.flows.empty());
        // The message has the flow's total, 150 in the first case, while the block got only the
        // growth of 50.
        EXPECT_EQ(rec_.flows.back().info().bytes_a(), c.after);
        EXPECT_EQ(rec_.flows.back().info().pid(), 1400u);
        const auto list = flow_list();
        ASSERT_EQ(list.size(), 1u) << "listed once";
        EXPECT_EQ(list[0].pid(), 1400u);
        EXPECT_EQ(list[0].app_id(), 2u);
        EXPECT_EQ(list[0].bytes_a(), c.after);
        // End it for the next case.
        batch({rec(1, 1400, "/usr/bin/server", c.after, 10, dev::flow_state_ended)}, t0 + 2);
        mng.process();
        rec_.clear();
        // Zero also shows that the system's process entry went when its only flow moved away.
        EXPECT_EQ(mng.process_count(), 0u);
    }
}

TEST_F(app_mng_test, key_held_by_another_path_does_not_take_its_identity)
{
    // A stored application whose path hashes to the same key as ours.
    const std::uint64_t key = flows::make_path_key(u"/usr/bin/ours");
    pkt::application_info_t other;
    other.set_nt_path(zorvane::libcore::wstr_to_le_bytes(u"/usr/bin/theirs"));
    // The other program is stored under our key by hand, which stands for a hash collision without
    // the need to find two colliding paths.
    other.set_nt_path_hash(key);
    other.mutable_app()->mutable_type()->set_type(0x100);
    stores->add_app(other);

    batch({rec(1, 600, "/usr/bin/ours")});
    mng.process();
    ASSERT_FALSE(rec_.apps.empty());
    const auto ours = rec_.apps[0].info();
    EXPECT_EQ(rec_.apps[0].action(), pkt::application_action_t::added_k);
    EXPECT_NE(ours.app().id(), other.app().id());
    // The store returned a row with a different path, so the register went on to the next key
    // instead of taking that row. The next lookup has to take the same step to find this
    // application again.
    EXPECT_EQ(ours.nt_path_hash(), key + 1);
    EXPECT_EQ(zorvane::libcore::le_bytes_to_wstr(ours.nt_path()), u"/usr/bin/ours");

    // The next process of the same program finds the same application again.
    rec_.clear();
    batch({rec(2, 601, "/usr/bin/ours")});
    mng.process();
    // Process 601 is new but its application is known, so there is no a1:3. The resolution still
    // runs for it and gives a2:3.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"a2:3", "p1:601", "f1:2"}));
    EXPECT_EQ(flow_list().back().app_id(), ours.app().id());
}

TEST_F(app_mng_test, reused_pid_is_a_new_process)
{
    start_times[700] = 1000;
    batch({rec(1, 700, "/usr/bin/old")});
    start_times[700] = 2000;  // the old program ended, another took its pid
    batch({rec(2, 700, "/usr/bin/new"), rec(1, 700, "/usr/bin/old", 5, 0)});
    mng.process();
    // Both entries have pid 700. A process is told apart by its start time as well, and the older
    // entry lives on because flow 1 is still open under it.
    EXPECT_EQ(mng.process_count(), 2u);
    const auto list = flow_list();
    ASSERT_EQ(list.size(), 2u);
    // Key order: the older start time first; each flow keeps its own program.
    EXPECT_EQ(list[0].flow().id(), 1u);
    EXPECT_EQ(list[1].flow().id(), 2u);
    EXPECT_NE(list[0].app_id(), list[1].app_id());
    EXPECT_EQ(list[0].bytes_a(), 5u);
}

// The device names each connection by the program that made it. Where the start time
// cannot tell two programs under one pid apart (a process that ran another program after
// connecting keeps its start time; one gone by the pull has none), each flow stays with
// the program the device named, never with the other.
TEST_F(app_mng_test, two_programs_under_one_pid_and_start_keep_their_own_flows)
{
    struct case_t {
        const char* name;
        std::uint64_t start;  // 0: the process is gone or unreadable
    } cases[] = {{"ran another program after connecting", 3000}, {"gone by the pull", 0}};
    std::uint64_t pid = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own pid, and its flow ids are built from it: pid 901 has flows 9011,
        // 9012 and 9013. Nothing left open by the first case can match in the second.
        ++pid;
        start_times[pid] = c.start;
        batch({rec(pid * 10 + 1, pid, "/usr/bin/python3", 100, 0)});
        batch({rec(pid * 10 + 2, pid, "/usr/bin/sleep", 7, 0), rec(pid * 10 + 1, pid, "/usr/bin/python3", 300, 0),
               rec(pid * 10 + 3, pid, "/usr/bin/python3", 11, 0)});
        mng.process();
        std::map<std::uint64_t, std::uint32_t> app_of;
        for (const auto& f : flow_list())
            app_of[f.flow().id()] = f.app_id();
        // The first case's flows stay open, so the list holds three flows and then six. A flow
        // that was lost or listed under a new id would break the multiple of three.
        ASSERT_EQ(app_of.size() % 3, 0u);
        EXPECT_NE(app_of[pid * 10 + 1], app_of[pid * 10 + 2]);
        EXPECT_EQ(app_of[pid * 10 + 1], app_of[pid * 10 + 3]);
        for (const auto& smp : last_samples()) {
            if (smp.flow_id == pid * 10 + 2) {
                EXPECT_EQ(smp.app_id, app_of[pid * 10 + 2]);
                EXPECT_EQ(smp.a, 7u);
            }
        }
    }
}

TEST_F(app_mng_test, short_connections_of_one_batch_are_one_process)
{
    // A program that made many short connections since the last pull, each ended
    // before the next began: one /proc read and one process for the batch, and the
    // next batch reads again (its pid may be another's by then).
    start_times[710] = 1000;
    start_times[711] = 1000;
    std::vector<dev::flow_record_t> first;
    // The two programs alternate in the batch, and each flow of 710 ends in its own record.
    // Process 710 could thus be dropped and created again sixteen times; the counts below require
    // that it is not.
    for (std::uint64_t f = 1; f <= 16; ++f) {
        first.push_back(rec(f, 710, "/usr/bin/many", 10, 10, dev::flow_state_ended));
        first.push_back(rec(100 + f, 711, "/usr/bin/other", 10, 10));
    }
    batch(first);
    EXPECT_EQ(start_reads, (std::map<std::uint64_t, int>{{710, 1}, {711, 1}}));
    EXPECT_EQ(mng.flow_count(), 16u);
    // The one left is 711, whose sixteen flows are open. The ended flows of 710 took their process
    // with them.
    EXPECT_EQ(mng.process_count(), 1u);
    mng.process();
    auto count = [&](const std::string& line) { return std::count(rec_.lines.begin(), rec_.lines.end(), line); };
    EXPECT_EQ(count("p1:710"), 1);
    EXPECT_EQ(count("p2:710"), 1);
    EXPECT_EQ(count("p1:711"), 1);
    EXPECT_EQ(count("a1:2"), 1);  // the application of 710 is added once, not per connection
    EXPECT_EQ(count("f3:1") + count("f3:16"), 2);
    // Created in the batch and ended with it: the application entry went too.
    EXPECT_EQ(mng.app_count(), 1u);
    rec_.clear();

    start_times[710] = 2000;
    batch({rec(50, 710, "/usr/bin/again"), rec(51, 710, "/usr/bin/again"), rec(101, 711, "/usr/bin/other", 20, 20)});
    EXPECT_EQ(start_reads[710], 2);
    EXPECT_EQ(start_reads[711], 1);  // a known flow asks nothing
    mng.process();
    const auto list = flow_list();
    // Sixteen flows of 711 from the first batch and two new ones of 710. The list is ordered by
    // process, so the lower pid comes first although its flows are the newest.
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list.front().pid(), 710u);
    EXPECT_EQ(list.front().flow().id(), 50u);
}

TEST_F(app_mng_test, flows_that_never_close_expire)
{
    batch({rec(1, 800, "/usr/bin/idle"), rec(2, 801, "/usr/bin/busy")});
    mng.process();
    rec_.clear();
    // After both steps flow 1 has been idle for exactly the limit and flow 2 for 1000 ms, so the
    // limit itself already counts as expired.
    clock.step(app_mng_t::flow_idle_limit_ms - 1000);
    batch({rec(2, 801, "/usr/bin/busy", 1, 1)});
    clock.step(1000);
    mng.process();
    // The update of flow 2 was queued by the batch, and the sweep in process() added the close of
    // flow 1 behind it. Expiry also removes process 800, which had no other flow.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"p2:800", "f2:2", "f3:1"}));
    EXPECT_EQ(mng.process_count(), 1u);
    EXPECT_EQ(mng.flow_count(), 1u);
}

TEST_F(app_mng_test, work_for_the_helper_wakes_it_once_a_batch)
{
    int wakes = 0;
    mng.on_posted = [&] { ++wakes; };
    // Many flows of a pull fill the queues at once: one wake a queue, not one a flow.
    std::vector<dev::flow_record_t> pull;
    for (std::uint64_t f = 1; f <= 30; ++f)
        pull.push_back(rec(f, 900, "/usr/bin/many"));
    batch(pull);
    const int first = wakes;
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 4) << "one a queue at most: applications, resolutions, processes, flows";
    batch(pull, t0 + 1);  // the queues still hold the first pull's work
    EXPECT_EQ(wakes, first);
    mng.process();

    struct case_t {
        const char* what;
        std::function<void()> post;
    };
    const case_t cases[] = {
        {"a pull with a changed flow", [&] { batch({rec(1, 900, "/usr/bin/many", 10, 0)}, t0 + 2); }},
        {"a flow list request",
         [&] { mng.post_flows_info_request(3, [](std::uint32_t, std::vector<pkt::flow_info_t>&) {}); }},
        {"a new program's first flow", [&] { batch({rec(60, 901, "/usr/bin/other")}, t0 + 3); }},
    };
    // Every round ends with process(), so each case begins with empty queues and its wake comes
    // from its own work.
    for (const auto& c : cases) {
        wakes = 0;
        c.post();
        EXPECT_GE(wakes, 1) << c.what;
        mng.process();
    }
}

TEST_F(app_mng_test, a_woken_helper_takes_a_pull_whole)
{
    std::vector<dev::flow_record_t> pull;
    for (std::uint64_t f = 1; f <= 30; ++f)
        pull.push_back(rec(f, 900, "/usr/bin/many"));
    batch(pull);
    mng.process();
    rec_.clear();
    // The helper hands the queues over as soon as it is woken, as its thread does.
    int wakes = 0;
    // process() is called from inside on_driver_flows here. This works only if the wake comes
    // after the batch is complete and without the register's lock held.
    mng.on_posted = [&] {
        ++wakes;
        mng.process();
    };
    for (auto& r : pull)
        r.bytes_received = 100;
    batch(pull, t0 + 1);
    // A wake at the first queued flow would let the helper take that one and be woken again for
    // the rest. One wake and one flows call with all thirty updates show that the pull is queued
    // as a whole.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"flows"}));
    EXPECT_EQ(rec_.flows.size(), pull.size());
}

TEST_F(app_mng_test, the_helper_sleeps_to_its_stale_flow_sweep)
{
    mng.process();  // the first sweep runs at once
    // The answer is the time left until the next sweep. Right after one it is the full interval,
    // and once the sweep is due it is 0 and not a negative number.
    EXPECT_EQ(mng.next_due_ms(zorvane::libcore::clock::mono_ms()), app_mng_t::expiry_interval_ms);
    clock.step(app_mng_t::expiry_interval_ms - 5);
    EXPECT_EQ(mng.next_due_ms(zorvane::libcore::clock::mono_ms()), 5u);
    clock.step(5);
    EXPECT_EQ(mng.next_due_ms(zorvane::libcore::clock::mono_ms()), 0u);
}

TEST_F(app_mng_test, storage_flag_picks_insert_or_update)
{
    struct case_t {
        const char* name;
        pkt::traffic_modifier_t_types_e type;
        std::uint32_t stop;
        int kind;
    };
    // The order of the rows matters, because the flag carries over from one to the next: set, left
    // set, cleared, left cleared. Kind 1 is an inserted block and kind 2 an updated one.
    const case_t cases[] = {
        {"type 2 with stop 0 sets the flag", pkt::traffic_modifier_t::incognito_k, 0, 1},
        {"other types leave it", pkt::traffic_modifier_t::idle_k, 5, 1},
        {"type 2 with a stop clears it", pkt::traffic_modifier_t::incognito_k, 5, 2},
        {"other types leave it cleared", pkt::traffic_modifier_t::idle_k, 0, 2},
    };
    batch({rec(1, 900, "/usr/bin/a")});
    EXPECT_EQ(stores->blocks.back().kind, 2) << "cleared at start";
    for (const auto& c : cases) {
        pkt::traffic_modifier_t m;
        m.set_type(c.type);
        m.set_stop(c.stop);
        mng.on_traffic_modifier(m);
        // The record is unchanged, yet the block is handed over: every batch gives one, with or
        // without samples, and the flag decides which call it goes through.
        batch({rec(1, 900, "/usr/bin/a")});
        EXPECT_EQ(stores->blocks.back().kind, c.kind) << c.name;
    }
    // No block from the storage: the batch is dropped.
    stores->refuse_blocks = true;
    batch({rec(5, 901, "/usr/bin/b")});
    // The one process is pid 900 from before. The refused batch added neither process 901 nor its
    // flow.
    EXPECT_EQ(mng.process_count(), 1u);
}

TEST_F(app_mng_test, blocked_connections)
{
    batch({rec(1, 1000, "/usr/bin/known")});
    mng.process();
    rec_.clear();

    auto blocked = [](std::uint64_t pid, const std::u16string& path) {
        zorvane::service::data::blocked_flow_info_t b;
        b.flow_info.set_pid(pid);
        b.flow_info.mutable_flow()->set_id(77);
        b.application_path = path;
        return b;
    };
    // In turn: the system, a known program under a new pid, a program not seen before, and an
    // owner without a path. The known one is found by its path, since pid 1001 has no process
    // here.
    std::vector<zorvane::service::data::blocked_flow_info_t> records{
        blocked(0, u""), blocked(1001, u"/usr/bin/known"), blocked(1002, u"/usr/bin/fresh"), blocked(1003, u"")};
    mng.on_blocked_flows(records);
    mng.process();
    // The system and an owner without a path are skipped; the known program gives only its blocked flow; the
    // fresh one is announced and resolved, then blocked.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"apps", "blocked"}));
    // Application 2 is already announced and gives just its blocked flow; the new program takes id
    // 3. No process action appears, so a receiver learns the owner from the application alone.
    EXPECT_EQ(rec_.lines, (std::vector<std::string>{"a1:3", "a2:3", "b1:2", "b1:3"}));
    EXPECT_EQ(mng.app_count(), 1u) << "blocked records are not kept in the register";
}

TEST_F(app_mng_test, modify_requests)
{
    batch({rec(1, 1100, "/usr/bin/checked")});
    mng.process();

    struct answer_t {
        std::uint32_t value;
        std::vector<pkt::application_action_t> applied, failed;
    };
    std::vector<answer_t> answers;
    auto post = [&](std::uint32_t value,
                    std::vector<std::pair<pkt::application_action_t_action_e, std::uint32_t>> list) {
        std::vector<pkt::application_action_t> actions;
        for (auto [action, id] : list) {
            pkt::application_action_t a;
            a.set_action(action);
            if (id != 0)
                a.mutable_info()->mutable_app()->set_id(id);
            actions.push_back(a);
        }
        mng.post_modify_request(value, actions, [&](std::uint32_t v, auto& applied, auto& failed) {
            answers.push_back({v, applied, failed});
        });
        // The manager takes the actions out of the caller's list, also when the request is empty
        // and gets no answer.
        EXPECT_TRUE(actions.empty());
    };
    clock.step(5000);
    post(1, {});
    post(2, {{pkt::application_action_t::added_k, 2}, {pkt::application_action_t::changed_k, 2}});
    post(3, {{pkt::application_action_t::verify_k, 99}, {pkt::application_action_t::verify_k, 2}});
    mng.process();
    wait_for_checks();

    ASSERT_EQ(answers.size(), 2u) << "no answer for a request without actions";
    EXPECT_EQ(answers[0].value, 2u);
    // Requests to add or change an application are neither applied nor reported as failed. The
    // answer still comes, with both lists empty.
    EXPECT_TRUE(answers[0].applied.empty());
    EXPECT_TRUE(answers[0].failed.empty());
    EXPECT_EQ(answers[1].value, 3u);
    EXPECT_TRUE(answers[1].applied.empty());
    // Failed actions keep the order of the request: the unknown id 99 first, then application 2.
    ASSERT_EQ(answers[1].failed.size(), 2u);
    EXPECT_FALSE(answers[1].failed[0].info().app().has_verification()) << "unknown id: no check";
    // No scanner on this system: the attempt is recorded with its time, not checked.
    const auto& checked = answers[1].failed[1].info();
    EXPECT_EQ(zorvane::libcore::le_bytes_to_wstr(checked.nt_path()), u"/usr/bin/checked");
    EXPECT_EQ(checked.app().verification().status(), pkt::application_t::verification_t::not_checked_k);
    EXPECT_EQ(checked.app().verification().timestamp(), static_cast<std::uint32_t>(t0 + 5));
}

TEST_F(app_mng_test, check_with_a_scanner_is_stored_and_answered_only_to_the_requester)
{
    const auto dir = std::filesystem::temp_directory_path() / ("app_mng_scan_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto prog = dir / "prog";
    std::ofstream(prog) << "#!/bin/sh\n";
    batch({rec(1, 1150, prog.string())});
    mng.process();
    const std::uint32_t id = rec_.apps.at(0).info().app().id();

    struct case_t {
        const char* name;
        const char* exit_code;
        pkt::application_t_verification_t_status_e status;
    };
    // Any exit code but 0 ends as failed_k, a scanner error just like a finding. The status alone
    // does not tell the two apart.
    const case_t cases[] = {
        {"clean", "0", pkt::application_t::verification_t::passed_k},
        {"infected", "1", pkt::application_t::verification_t::failed_k},
        {"scanner error", "2", pkt::application_t::verification_t::failed_k},
    };
    const auto scanner = dir / "scanner";
    for (const auto& c : cases) {
        std::ofstream(scanner, std::ios::trunc) << "#!/bin/sh\nexit " << c.exit_code << "\n";
        // The scanner runs as its own user, which must be able to start it.
        std::filesystem::permissions(scanner, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
        // The callbacks of the first start stay in use, but the new resolver is taken. Otherwise
        // the fixture's missing scanner would go on answering and the status would stay not
        // checked.
        mng.startup(rec_.handlers(), std::make_shared<app_mng_t::app_resolver_t>(
                                         packages, app_mng_t::app_resolver_t::scanner_t{scanner.string()}));
        rec_.clear();
        std::vector<pkt::application_action_t> actions(1);
        actions[0].set_action(pkt::application_action_t::verify_k);
        actions[0].mutable_info()->mutable_app()->set_id(id);
        std::vector<pkt::application_action_t> applied, failed;
        int calls = 0;
        // Each case moves the clock by a second, so a time stamp left from the case before cannot
        // pass for this one's.
        clock.step(1000);
        mng.post_modify_request(4, actions, [&](std::uint32_t, auto& a, auto& f) {
            ++calls;
            applied = a;
            failed = f;
        });
        mng.process();
        wait_for_checks();
        ASSERT_EQ(calls, 1) << c.name;
        // Applied means that the check was carried out, not that the program passed: an infected
        // file is in this list too, with its verdict in the status.
        EXPECT_TRUE(failed.empty()) << c.name;
        ASSERT_EQ(applied.size(), 1u) << c.name;
        const auto& info = applied[0].info();
        EXPECT_EQ(info.app().verification().status(), c.status) << c.name;
        EXPECT_EQ(info.app().verification().timestamp(),
                  static_cast<std::uint32_t>(zorvane::libcore::clock::wall_seconds()))
            << c.name;
        EXPECT_EQ(zorvane::libcore::le_bytes_to_wstr(info.nt_path()), zorvane::libcore::str_to_wstr(prog.string()))
            << c.name;
        EXPECT_EQ(stores->by_id.at(id).app().verification().status(), c.status) << c.name << ": stored";
        EXPECT_TRUE(rec_.apps.empty()) << c.name << ": no application action for a check";
    }
    std::filesystem::remove_all(dir);
}

TEST_F(app_mng_test, flows_and_new_applications_go_on_while_a_slow_check_runs)
{
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("app_mng_slow_scan_" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same pid could hold old scan lines, which
    // scans_begun() would count.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The scanner runs as its own user: it must reach the folder, note its start and
    // wait on the pipe.
    fs::permissions(dir, fs::perms::all);
    const auto prog = dir / "prog";
    std::ofstream(prog) << "#!/bin/sh\n";
    const auto started = dir / "started";
    const auto release = dir / "release";
    // The umask of the test process may take write or read bits from the mode given here, so the
    // mode is set again right after.
    ASSERT_EQ(::mkfifo(release.c_str(), 0666), 0);
    ::chmod(release.c_str(), 0666);
    // A stand-in scanner that runs until the test lets it go: one line per scan begun.
    const auto scanner = dir / "scanner";
    // The line is written before the script blocks on the pipe, so counting lines tells how many
    // scans have begun while they are still held. The read returns at the first newline and the
    // script then exits with 0, a clean result.
    std::ofstream(scanner) << "#!/bin/sh\necho begun >> '" << started.string() << "'\nread line < '" << release.string()
                           << "'\nexit 0\n";
    fs::permissions(scanner, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // Before the first scan the file does not exist; the stream then yields no lines and the
    // answer is 0.
    auto scans_begun = [&] {
        std::ifstream in(started);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    };
    auto wait_until = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    // Lets one waiting scan end; the pipe opens only while a scanner reads it.
    auto let_one_go = [&] {
        int fd = -1;
        // With O_NONBLOCK, opening a pipe for writing fails while nobody has it open for reading.
        // The open is repeated until the script has reached its read, so a scan that has begun but
        // is not yet waiting is no failure.
        wait_until([&] { return (fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        ASSERT_GE(fd, 0) << "no scanner waits";
        ASSERT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    };

    batch({rec(1, 1300, prog.string())});
    mng.process();
    ASSERT_FALSE(rec_.apps.empty());
    const std::uint32_t id = rec_.apps.at(0).info().app().id();
    mng.startup(rec_.handlers(), std::make_shared<app_mng_t::app_resolver_t>(
                                     packages, app_mng_t::app_resolver_t::scanner_t{scanner.string(), 60000}));
    rec_.clear();

    // The answers are given on the check worker's thread while the test looks at the same vectors,
    // so both sides take this lock.
    std::mutex answers_lock;
    std::vector<std::uint32_t> answered;
    std::vector<pkt::application_action_t> applied_first;
    for (std::uint32_t value : {21u, 22u}) {
        std::vector<pkt::application_action_t> actions(1);
        actions[0].set_action(pkt::application_action_t::verify_k);
        actions[0].mutable_info()->mutable_app()->set_id(id);
        mng.post_modify_request(value, actions, [&](std::uint32_t v, auto& applied, auto&) {
            std::lock_guard g(answers_lock);
            answered.push_back(v);
            if (v == 21)
                applied_first = applied;
        });
    }
    ASSERT_TRUE(wait_until([&] { return scans_begun() == 1; })) << "the first check did not start";

    // While the scanner runs: a new program's flow and application, and the flow list,
    // are handed on by the helper pass as ever.
    batch({rec(1, 1300, prog.string(), 10, 20), rec(2, 1301, "/usr/bin/newcomer", 5, 6)});
    mng.process();
    EXPECT_NE(std::find(rec_.lines.begin(), rec_.lines.end(), "f1:2"), rec_.lines.end()) << "new flow";
    bool new_app = false;
    for (const auto& a : rec_.apps)
        new_app |= a.action() == pkt::application_action_t::added_k &&
                   zorvane::libcore::le_bytes_to_wstr(a.info().nt_path()) == u"/usr/bin/newcomer";
    EXPECT_TRUE(new_app) << "new application";
    EXPECT_EQ(flow_list().size(), 2u);
    {
        std::lock_guard g(answers_lock);
        EXPECT_TRUE(answered.empty()) << "the scan is still running";
    }
    // The running check counts as pending until it is answered, so this is the one being scanned
    // plus the one waiting behind it.
    EXPECT_EQ(mng.pending_checks(), 2u);
    EXPECT_EQ(scans_begun(), 1) << "one scan at a time";

    let_one_go();
    ASSERT_TRUE(wait_until([&] { return scans_begun() == 2; })) << "the second check did not start";
    let_one_go();
    wait_for_checks();
    {
        std::lock_guard g(answers_lock);
        EXPECT_EQ(answered, (std::vector<std::uint32_t>{21, 22})) << "answered in the order posted";
        ASSERT_EQ(applied_first.size(), 1u);
        EXPECT_EQ(applied_first[0].info().app().verification().status(), pkt::application_t::verification_t::passed_k);
    }
    EXPECT_EQ(stores->by_id.at(id).app().verification().status(), pkt::application_t::verification_t::passed_k);
    fs::remove_all(dir);
}

TEST_F(app_mng_test, check_worker_refuses_requests_from_its_stop_to_the_next_start)
{
    batch({rec(1, 1400, "/usr/bin/checked")});
    mng.process();
    const std::uint32_t id = rec_.apps.at(0).info().app().id();
    int answers = 0;
    std::vector<pkt::application_action_t> actions(1);
    actions[0].set_action(pkt::application_action_t::verify_k);
    actions[0].mutable_info()->mutable_app()->set_id(id);
    // No process() follows: a check goes straight to its worker. Waiting until nothing is pending
    // is enough before the count is read.
    mng.post_modify_request(1, actions, [&](std::uint32_t, auto&, auto&) { ++answers; });
    wait_for_checks();
    EXPECT_EQ(answers, 1);
    mng.stop_checks();
    EXPECT_EQ(mng.pending_checks(), 0u);
    auto check = [&](std::uint32_t value) {
        std::vector<pkt::application_action_t> one(1);
        one[0].set_action(pkt::application_action_t::verify_k);
        one[0].mutable_info()->mutable_app()->set_id(id);
        mng.post_modify_request(value, one, [&](std::uint32_t, auto&, auto&) { ++answers; });
    };
    // Between the stop and the next start a request is dropped at once: nothing of the
    // manager may answer while the service stops.
    check(2);
    // Nothing is pending right after the post, so the request was dropped and not kept for the
    // next start.
    EXPECT_EQ(mng.pending_checks(), 0u);
    // The next start takes requests again.
    mng.startup(rec_.handlers(), std::make_shared<app_mng_t::app_resolver_t>(
                                     packages, app_mng_t::app_resolver_t::scanner_t{"/nonexistent/clamscan"}));
    check(3);
    wait_for_checks();
    // One answer from before the stop and one from after the new start. A third would mean that
    // request 2 had been kept and answered late.
    EXPECT_EQ(answers, 2);
}

TEST_F(app_mng_test, program_that_vanishes_before_its_resolution)
{
    const auto dir = std::filesystem::temp_directory_path() / ("app_mng_vanish_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto gone = dir / "gone";
    const auto kept = dir / "kept";
    std::ofstream(gone) << "12345";
    std::ofstream(kept) << "123";
    batch({rec(1, 1300, gone.string()), rec(2, 1301, kept.string())});
    // The file is removed between the batch that names it and the process() that reads it, so the
    // resolution of an application already registered has to fail.
    std::filesystem::remove(gone);
    mng.process();
    std::filesystem::remove_all(dir);

    std::map<std::string, pkt::application_info_t> changed;
    for (const auto& a : rec_.apps) {
        if (a.action() == pkt::application_action_t::changed_k)
            changed[zorvane::libcore::wstr_to_str(zorvane::libcore::le_bytes_to_wstr(a.info().nt_path()))] = a.info();
    }
    ASSERT_EQ(changed.size(), 2u);
    const auto& g = changed.at(gone.string());
    const auto& k = changed.at(kept.string());
    // 0x109 is 0x101 with bit 0x8 for the failed read. For the file that was read, the mask 0x9
    // shows that both 0x1 and 0x8 are clear.
    EXPECT_EQ(g.app().type().type(), 0x109u) << "read failed, still unresolved";
    EXPECT_FALSE(g.app().has_size());
    EXPECT_EQ(k.app().type().type() & 0x9u, 0u);
    EXPECT_EQ(k.app().size(), 3u) << "the other program's data is its own";
    const auto list = flow_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].app_id(), g.app().id());
    EXPECT_EQ(list[1].app_id(), k.app().id());
    EXPECT_NE(g.app().id(), k.app().id());
}

TEST_F(app_mng_test, resolution_of_a_readable_file)
{
    const auto dir = std::filesystem::temp_directory_path() / ("app_mng_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "prog";
    std::ofstream(file) << "#!/bin/sh\n";
    batch({rec(1, 1200, file.string())});
    mng.process();
    std::filesystem::remove_all(dir);

    ASSERT_EQ(rec_.apps.size(), 2u);
    EXPECT_EQ(rec_.apps[1].action(), pkt::application_action_t::changed_k);
    const auto& info = rec_.apps[1].info();
    // The file holds "#!/bin/sh" and a newline, 9 + 1 = 10 bytes.
    EXPECT_EQ(info.app().size(), 10u);
    EXPECT_EQ(info.app().type().type() & 0x9u, 0u) << "resolved, read";
    // The result of the resolution is written to the store once. The first insertion went through
    // add_app and is not counted here.
    EXPECT_EQ(stores->updates, 1);
    EXPECT_EQ(stores->by_id.at(info.app().id()).app().size(), 10u);
}

TEST(process_start_time, stat_text)
{
    struct case_t {
        const char* name;
        std::string stat;
        std::uint64_t want;
    };
    // In /proc/<pid>/stat the start time is field 22. The pid and the name are the first two, so
    // this filler supplies fields 3 to 21 and the next number is the one wanted.
    std::string tail;
    for (int field = 3; field <= 21; ++field)
        tail += " " + std::to_string(field);
    // A name may itself contain spaces and parentheses, so counting has to begin after the last
    // closing one: in "42 (a) (b c)" stopping at the first would shift every field. Text that is
    // too short, has no name or has trailing letters as in 12ab gives 0, the value for an unknown
    // start time.
    const case_t cases[] = {
        {"plain name", "42 (bash)" + tail + " 98765 4 5", 98765},
        {"name with spaces and parentheses", "42 (a) (b c)" + tail + " 777 1", 777},
        {"cut short", "42 (bash) S 1 2", 0},
        {"no name", "42 bash S", 0},
        {"not a number", "42 (x)" + tail + " 12ab", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flows::parse_stat_start_time(c.stat), c.want) << c.name;
    // The test's own process must be readable, which checks the parser against the real file of
    // the running kernel as well as against the texts above.
    EXPECT_NE(flows::read_process_start_time(static_cast<std::uint64_t>(::getpid())), 0u);
    EXPECT_EQ(flows::read_process_start_time(0), 0u);
}

}  // namespace
