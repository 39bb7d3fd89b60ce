// The pulls on a scripted device: buffer sizes chosen from earlier replies, results and failures.
#include "records_util.h"

#include <libio/io.h>
#include <libplatform/device/fake/fake_device.h>
#include <libplatform/os/heap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
using namespace zorvane::libio::testing;

// The library owns the device, so the returned pointer is good only until the next install().
// Replacing the device also puts both factors back to 4, which is why each case starts from a
// request of (4 + 1) * 1024 = 5120 bytes.
dev::fake_device_t* install(bool open = true)
{
    auto d = std::make_unique<dev::fake_device_t>();
    auto* raw = d.get();
    io::use_device(std::move(d));
    std::uint32_t e = 0;
    if (open) {
        EXPECT_TRUE(io::open_driver(e));
    }
    return raw;
}

// 0 means no request has reached the device yet.
std::uint32_t last_size(const dev::fake_device_t& d)
{
    const auto r = d.requests();
    return r.empty() ? 0 : r.back().size;
}

struct step_t {
    std::uint32_t reply_bytes;
    std::uint32_t expected_request;  // size of the buffer offered for this reply
};

// The steps run in order on one device; next_request is the buffer offered by one more pull after
// them, which shows the factor the last step left.
struct factor_case_t {
    const char* name;
    std::vector<step_t> steps;
    std::uint32_t next_request;
};

// Each request is (factor + 1) * 1024, and each reply multiplies the factor by 2 / q, with q the
// truncated size / used. A whole buffer gives q 1, so 4 becomes 8 and the request 9216. For 1706
// bytes q is 3, the factor 2.67 and the request 3754; for 1280 bytes q is 4, the factor 2 and the
// request 3072.
TEST(get_flows, buffer_follows_the_factor_table)
{
    const factor_case_t cases[] = {
        {"empty reply leaves the factor", {{0, 5120}}, 5120},
        {"whole buffer doubles", {{5120, 5120}}, 9216},
        {"whole buffer twice", {{5120, 5120}, {9216, 9216}}, 17408},
        {"half the buffer keeps it", {{2560, 5120}}, 5120},
        {"just over half doubles", {{2561, 5120}}, 9216},
        {"a third: two thirds", {{1706, 5120}}, 3754},
        {"a quarter halves", {{1280, 5120}}, 3072},
        {"1000 bytes: q 5, factor 1.6", {{1000, 5120}}, 2662},
    };
    for (const auto& c : cases) {
        auto* d = install();
        for (const auto& s : c.steps) {
            // Zero bytes hold no record, since a record length of 0 ends the walk at once, yet
            // they count as used space. The sizes can thus be tested without building flows.
            d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(s.reply_bytes, 0));
            std::vector<io::flow_info_t> out;
            EXPECT_EQ(io::get_flows(out), io::result_ok) << c.name;
            EXPECT_EQ(last_size(*d), s.expected_request) << c.name;
        }
        // The size is chosen before the reply is read, so this pull reveals the new factor
        // whatever the device answers.
        std::vector<io::flow_info_t> out;
        io::get_flows(out);
        EXPECT_EQ(last_size(*d), c.next_request) << c.name;
    }
}

TEST(get_flows, buffer_stays_between_1k_and_16m)
{
    auto* d = install();
    std::vector<io::flow_info_t> out;
    // Tiny replies shrink the buffer; it must not fall under 1 KiB nor lose the
    // ability to grow again.
    for (int i = 0; i < 200; ++i) {
        // One byte of 5120 would scale the factor by 2/5120, so it hits its lower bound of 0.125
        // on the first pull and the request settles at 1152 bytes.
        d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(1, 0));
        io::get_flows(out);
        ASSERT_GE(last_size(*d), 1024u);
    }
    const std::uint32_t smallest = last_size(*d);
    // A full reply doubles the factor from 0.125 to 0.25. The first pull below still asks for 1152
    // bytes; the second asks for 1280.
    d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(smallest, 0));
    io::get_flows(out);
    io::get_flows(out);
    EXPECT_GT(last_size(*d), smallest);

    for (int i = 0; i < 40; ++i) {
        // The reply is as long as the previous request, not the coming one, but still more than
        // half of it: 5120 bytes in a buffer of 9216 give q 1. The factor therefore doubles on
        // each pull until it reaches its bound, where the request is exactly 16 MiB.
        d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(last_size(*d) ? last_size(*d) : 1, 0));
        io::get_flows(out);
        ASSERT_LE(last_size(*d), 16u << 20);
    }
    EXPECT_GE(last_size(*d), 8u << 20);
}

TEST(get_flows, records_are_appended_in_reply_order)
{
    auto* d = install();
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(5), flow(6)}));
    // One element is there beforehand; get_flows must leave it at index 0 and add behind it.
    std::vector<io::flow_info_t> out(1);
    ASSERT_EQ(io::get_flows(out), io::result_ok);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].flow_id, 5u);
    EXPECT_EQ(out[2].flow_id, 6u);
    EXPECT_EQ(out[2].application_path, u"/usr/bin/curl");
}

// Pull after pull into one vector: each pull's records alone, whatever the last one left.
TEST(get_flows, in_place_holds_each_pull_alone)
{
    // The pulls shrink, grow and empty the vector, so elements get reused in different slots. In
    // the second pull the pathless flow lands where flow 1 had a path, and the loopback flow is
    // decoded into slot 1, rejected, and overwritten by flow 4.
    auto* d = install();
    auto longer = flow(7);
    longer.application_path = u"/opt/a/program/with/a/long/path/name";
    auto loopback = flow(8);
    loopback.remote_address = v4(127, 0, 0, 1);
    auto pathless = flow(9);
    pathless.application_path.clear();
    struct pull_t {
        std::vector<std::uint8_t> reply;
        std::vector<std::uint64_t> ids;
    };
    const std::vector<pull_t> pulls = {
        {flows_reply({flow(1), longer, flow(3)}), {1, 7, 3}},
        {flows_reply({pathless, loopback, flow(4)}), {9, 4}},
        {flows_reply({longer, flow(5), flow(6), pathless}), {7, 5, 6, 9}},
        {{}, {}},
    };
    // Starts with two elements that belong to no pull; the first pull must write over them.
    std::vector<io::flow_info_t> out(2);
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        d->push_bytes(dev::ioctl_get_flows, pulls[i].reply);
        ASSERT_EQ(io::get_flows_in_place(out), io::result_ok) << "pull " << i;
        ASSERT_EQ(out.size(), pulls[i].ids.size()) << "pull " << i;
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::uint64_t id = pulls[i].ids[k];
            EXPECT_EQ(out[k].flow_id, id) << "pull " << i;
            EXPECT_EQ(out[k].process_id, 1000 + id) << "pull " << i;
            // Catches a path left over from the slot's previous owner, in both directions: a long
            // path over a short one and an empty one over either.
            EXPECT_EQ(out[k].application_path, id == 7   ? longer.application_path
                                               : id == 9 ? std::u16string()
                                                         : std::u16string(u"/usr/bin/curl"))
                << "pull " << i;
        }
    }
    // The failing reply carries a valid record, so the empty result shows both that it was not
    // parsed and that the three old elements were cleared.
    d->push_reply(dev::ioctl_get_flows, {false, EIO, flows_reply({flow(1)})});
    out.resize(3);
    EXPECT_EQ(io::get_flows_in_place(out), io::result_request_failed);
    EXPECT_TRUE(out.empty());
}

TEST(get_flows, failures)
{
    {
        // A closed device must be refused before any request goes out, for flows and DNS alike.
        auto* d = install(false);
        std::vector<io::flow_info_t> out;
        EXPECT_EQ(io::get_flows(out), io::result_not_delivered);
        std::vector<std::vector<std::uint8_t>> dns;
        EXPECT_EQ(io::get_dns_packets(dns), io::result_not_delivered);
        EXPECT_TRUE(d->requests().empty());
    }
    {
        auto* d = install();
        // The record in the failing reply must not show up in `out`: a failed request returns
        // before parsing.
        d->push_reply(dev::ioctl_get_flows, {false, EIO, flows_reply({flow(1)})});
        d->push_bytes(dev::ioctl_get_flows, {});
        std::vector<io::flow_info_t> out;
        EXPECT_EQ(io::get_flows(out), io::result_request_failed);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(io::get_flows(out), io::result_ok);
        EXPECT_EQ(last_size(*d), 5120u);  // the failure did not touch the factor
    }
    {
        // A malformed reply delivers what came before the bad record and still counts as read.
        auto* d = install();
        auto bytes = flows_reply({flow(1), flow(2)});
        // A record here is 99 fixed bytes plus 26 for the 13 UTF-16 units of its path, so offset
        // 125 is the second record's length field. A length of 0 is under the fixed size and ends
        // the walk there.
        dev::put_u32(bytes.data() + 99 + 26, 0);
        d->push_bytes(dev::ioctl_get_flows, bytes);
        std::vector<io::flow_info_t> out;
        EXPECT_EQ(io::get_flows(out), io::result_ok);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].flow_id, 1u);
    }
}

TEST(open_driver, open_close_and_errors)
{
    auto* d = install(false);
    // A failed open leaves the library closed, so the next open_driver asks the device again; that
    // makes two open calls by the count below, the third call being answered without the device.
    d->set_open_error(EBUSY);
    std::uint32_t error = 0;
    EXPECT_FALSE(io::open_driver(error));
    EXPECT_EQ(error, std::uint32_t(EBUSY));

    d->set_open_error(0);
    // A value no open returns here, to tell a code that was written from one left alone.
    error = 77;
    EXPECT_TRUE(io::open_driver(error));
    EXPECT_EQ(error, 0u);
    error = 77;
    EXPECT_TRUE(io::open_driver(error));  // already open: nothing done, code untouched
    EXPECT_EQ(error, 77u);
    EXPECT_EQ(d->open_calls(), 2);

    // The factors outlive a close and reopen.
    d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(5120, 0));
    std::vector<io::flow_info_t> out;
    io::get_flows(out);
    // The second close finds the library already closed and does not reach the device, hence one
    // close call.
    io::close_driver();
    io::close_driver();
    EXPECT_EQ(d->close_calls(), 1);
    EXPECT_EQ(io::get_flows(out), io::result_not_delivered);
    EXPECT_TRUE(io::open_driver(error));
    // The full reply before the close doubled the factor to 8, and only use_device resets it, so
    // the reopened device is asked for 9216 bytes.
    io::get_flows(out);
    EXPECT_EQ(last_size(*d), 9216u);
}

// A DNS reply of exactly four bytes carries no message: get_dns_packets reads it as a number h and
// scales the factor by calc_buffer_factor(h + 1, h).
std::vector<std::uint8_t> hint(std::uint32_t h)
{
    std::vector<std::uint8_t> b(4);
    dev::put_u32(b.data(), h);
    return b;
}

// For hint 3000, 3001 / 3000 truncates to 1 and doubles the factor; hint 1 gives 2 / 1 = 2 and
// keeps it. Hint 0 takes the branch for nothing used and doubles; 0xFFFFFFFF wraps to 0 offered
// and keeps it. Replies of under four bytes touch nothing.
TEST(get_dns_packets, hints_short_replies_and_messages)
{
    struct dns_case_t {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::uint8_t result;
        std::size_t messages;
        std::uint32_t next_request;
    };
    // Two items of 4 + 12 bytes make 32 in all. 5120 / 32 is 160, which would bring the factor to
    // 0.05; the lower bound of 0.125 holds it, so the next request is 1152 bytes.
    std::vector<std::uint8_t> two;
    dev::append_dns_item(two, reinterpret_cast<const std::uint8_t*>("abcdefghijkl"), 12);
    dev::append_dns_item(two, reinterpret_cast<const std::uint8_t*>("mnopqrstuvwx"), 12);
    const dns_case_t cases[] = {
        {"hint 3000 doubles", hint(3000), io::result_not_delivered, 0, 9216},
        {"hint 0 doubles", hint(0), io::result_not_delivered, 0, 9216},
        {"hint 1 keeps", hint(1), io::result_not_delivered, 0, 5120},
        {"hint 0xFFFFFFFF keeps", hint(0xFFFFFFFFu), io::result_not_delivered, 0, 5120},
        {"3 bytes deliver nothing", {1, 2, 3}, io::result_not_delivered, 0, 5120},
        {"no reply", {}, io::result_not_delivered, 0, 5120},
        {"two messages, small reply shrinks", two, io::result_ok, 2, 1152},
    };
    for (const auto& c : cases) {
        auto* d = install();
        d->push_bytes(dev::ioctl_get_dns_packets, c.reply);
        std::vector<std::vector<std::uint8_t>> out;
        EXPECT_EQ(io::get_dns_packets(out), c.result) << c.name;
        EXPECT_EQ(out.size(), c.messages) << c.name;
        io::get_dns_packets(out);
        EXPECT_EQ(last_size(*d), c.next_request) << c.name;
    }
    auto* d = install();
    // A failed request must leave the DNS factor alone, so the following pull asks for 5120 bytes
    // again.
    d->push_reply(dev::ioctl_get_dns_packets, {false, EIO, {}});
    std::vector<std::vector<std::uint8_t>> out;
    EXPECT_EQ(io::get_dns_packets(out), io::result_request_failed);
    io::get_dns_packets(out);
    EXPECT_EQ(last_size(*d), 5120u);
}

// Records with ids from `next` on, as many as fill `bytes` (a whole reply of that buffer).
std::vector<std::uint8_t> records_filling(std::uint32_t bytes, std::uint64_t& next)
{
    std::vector<std::uint8_t> out;
    for (;;) {
        std::vector<std::uint8_t> one;
        dev::append_flow_record(one, flow(next));
        // `next` moves on only for a record that fitted, so on return it is the first unused id
        // and the following reply can carry on from it. With 125-byte records, 5120 bytes hold 40
        // and 9216 hold 73.
        if (out.size() + one.size() > bytes)
            return out;
        out.insert(out.end(), one.begin(), one.end());
        ++next;
    }
}

std::vector<std::uint64_t> ids_of(const std::vector<io::flow_info_t>& out)
{
    std::vector<std::uint64_t> ids;
    for (const auto& f : out)
        ids.push_back(f.flow_id);
    return ids;
}

// Counts from 1 to n inclusive; n of 0 gives an empty list.
std::vector<std::uint64_t> one_to(std::uint64_t n)
{
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 1; i <= n; ++i)
        ids.push_back(i);
    return ids;
}

// A burst that outgrows the buffer comes whole in one pull, not a buffer a second.
TEST(drain_flows, asks_again_while_replies_fill_their_buffer)
{
    // The first two replies take 5000 of 5120 and 9125 of 9216 bytes, each over half, so the drain
    // goes on. The third takes 250 of 17408 and ends it, leaving flow 900 queued for the next
    // drain.
    auto* d = install();
    std::uint64_t next = 1;
    d->push_bytes(dev::ioctl_get_flows, records_filling(5120, next));
    d->push_bytes(dev::ioctl_get_flows, records_filling(9216, next));
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(next), flow(next + 1)}));
    const std::uint64_t last = next + 1;
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(900)}));
    // Stale elements: the first reply of a drain replaces them, while later replies are added
    // behind what the drain has gathered.
    std::vector<io::flow_info_t> out(3);
    ASSERT_EQ(io::drain_flows(out), io::result_ok);
    EXPECT_EQ(ids_of(out), one_to(last));
    EXPECT_EQ(d->requests().size(), 3u) << "a reply under half its buffer ends the pull";
    ASSERT_EQ(io::drain_flows(out), io::result_ok);
    EXPECT_EQ(ids_of(out), std::vector<std::uint64_t>{900});
    EXPECT_TRUE(d->stopping_calls().empty()) << "no stop is near";
}

TEST(drain_flows, is_bounded_and_keeps_what_came_before_a_failure)
{
    {
        auto* d = install();
        // Each reply fills its buffer, which doubles up to its bound of 16 MiB.
        for (int i = 0; i < io::max_drain_pulls + 4; ++i) {
            // Repeats the library's own arithmetic, doubling from 4 with a cap of 16383, so each
            // reply exactly fills the buffer offered for it. From the thirteenth reply on that is
            // 16 MiB.
            const float factor = std::min(4.0f * static_cast<float>(1u << std::min(i, 20)), 16383.0f);
            d->push_bytes(dev::ioctl_get_flows,
                          std::vector<std::uint8_t>(static_cast<std::size_t>((factor + 1.0f) * 1024.0f), 0));
        }
        std::vector<io::flow_info_t> out;
        ASSERT_EQ(io::drain_flows(out), io::result_ok);
        // The replies never drop under half, so only the pull limit ends the loop; four of them
        // stay unread.
        EXPECT_EQ(d->requests().size(), static_cast<std::size_t>(io::max_drain_pulls));
    }
    {
        auto* d = install();
        std::uint64_t next = 1;
        d->push_bytes(dev::ioctl_get_flows, records_filling(5120, next));
        // Once the first reply is in, a failure ends the drain but not its result: the records so
        // far are returned with result_ok, and flow 800 is not among them.
        d->push_reply(dev::ioctl_get_flows, {false, EIO, flows_reply({flow(800)})});
        std::vector<io::flow_info_t> out;
        ASSERT_EQ(io::drain_flows(out), io::result_ok);
        EXPECT_EQ(ids_of(out), one_to(next - 1));
    }
    {
        auto* d = install();
        // With the first request failing there is nothing to keep, so the error is returned and
        // the old elements are dropped.
        d->push_reply(dev::ioctl_get_flows, {false, EIO, flows_reply({flow(1)})});
        std::vector<io::flow_info_t> out(2);
        EXPECT_EQ(io::drain_flows(out), io::result_request_failed);
        EXPECT_TRUE(out.empty());
    }
}

// After a burst the replies are empty, which leaves the factor and the buffer large: the
// pages the burst's last reply wrote go back, and the next reply is read whole.
TEST(drain_flows, a_burst_leaves_no_written_pages_behind_once_replies_are_empty)
{
    auto* d = install();
    // Whole buffers up to 4 MiB, then one that fills 40% of 8 MiB: the drain ends there.
    std::uint32_t size = 5120;
    // Pushes eleven full replies, factors 4 to 4096, and leaves `size` at 4097 * 1024. With the
    // partial reply below that makes twelve pulls, within the limit of 16.
    for (float factor = 4.0f; size < (4u << 20); factor *= 2) {
        size = static_cast<std::uint32_t>((factor + 1.0f) * 1024.0f);
        d->push_bytes(dev::ioctl_get_flows, std::vector<std::uint8_t>(size, 0));
    }
    std::uint64_t next = 1;
    // The next buffer is 8193 * 1024 bytes, or 2 * size - 1024. Two fifths of that is over a
    // quarter of the buffer but under half: the drain stops, and q is 2, so the factor stays at
    // 8192.
    const std::uint32_t burst_bytes = 2 * size * 2 / 5;
    d->push_bytes(dev::ioctl_get_flows, records_filling(burst_bytes, next));
    std::vector<io::flow_info_t> out;
    ASSERT_EQ(io::drain_flows(out), io::result_ok);
    ASSERT_EQ(out.size(), next - 1);
    const std::size_t with_burst = zorvane::libplatform::os::heap_usage().anon_resident;
    // An empty reply leaves the factor and the buffer as they are. With more than 64 KiB written
    // and none of it used now, buffer_t::took gives the written pages back.
    d->push_bytes(dev::ioctl_get_flows, {});
    ASSERT_EQ(io::drain_flows(out), io::result_ok);
    EXPECT_TRUE(out.empty());
    const std::size_t after = zorvane::libplatform::os::heap_usage().anon_resident;
    // Resident memory has to fall by more than three quarters of the burst's reply bytes, about
    // 2.5 of 3.4 million.
    EXPECT_GT(with_burst, after + burst_bytes * 3 / 4)
        << "with the burst " << (with_burst >> 10) << " KiB, after " << (after >> 10) << " KiB";
    EXPECT_EQ(last_size(*d), 2 * size - 1024) << "the factor stays";
    // The buffer whose pages went is the one used again here, so this shows it can still be
    // written and read.
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(next), flow(next + 1)}));
    ASSERT_EQ(io::drain_flows(out), io::result_ok);
    EXPECT_EQ(ids_of(out), (std::vector<std::uint64_t>{next, next + 1}));
}

// The last pull before a stop: until the device has nothing more, however little each
// reply holds (a record the device held back for its owner comes at the next request).
TEST(drain_flows, to_the_end_asks_until_a_reply_is_empty)
{
    // Each one-record reply takes well under half its buffer and would end an ordinary drain; with
    // `to_the_end` only the empty third reply does. Flow 3 sits behind it and must stay unread,
    // which gives three requests.
    auto* d = install();
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(1)}));
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(2)}));
    d->push_bytes(dev::ioctl_get_flows, {});
    d->push_bytes(dev::ioctl_get_flows, flows_reply({flow(3)}));
    std::vector<io::flow_info_t> out;
    ASSERT_EQ(io::drain_flows(out, true), io::result_ok);
    EXPECT_EQ(ids_of(out), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(d->requests().size(), 3u);
    // The last pulls before a stop: the device hears so before the first.
    EXPECT_EQ(d->stopping_calls(), std::vector<std::size_t>{0});
}

}  // namespace
