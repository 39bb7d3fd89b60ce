// The PULLER's one-second grid, the WORKER's timed steps and the records made of
// captured DNS replies.
#include <main_mng/main_mng.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using zorvane::service::main_mng_t;
using params_t = main_mng_t::pull_data_params_t;

// Grid times in these tests are offsets from t0, while sample stamps are offsets from unix0.
// Keeping the two bases far apart makes a mix-up of milliseconds and Unix seconds show up at once.
constexpr std::uint64_t t0 = 13'000'000'000'000ull;  // a now_ms reading
constexpr std::int64_t unix0 = 1'700'000'000;

// Gives a params_t that has taken its first step at t0: last pull t0, next grid point t0 + 1000,
// next stamp unix0 + 1. The checks are EXPECT because gtest's ASSERT macros need a function that
// returns void.
params_t on_grid()
{
    params_t p;
    // Starts as true so that the check below proves pace_pull clears the flag itself.
    bool pull = true;
    EXPECT_EQ(main_mng_t::pace_pull(p, t0, unix0, pull), 700u);
    EXPECT_FALSE(pull);
    return p;
}

TEST(pull_pacing, first_step_restarts_without_a_pull)
{
    const params_t p = on_grid();
    EXPECT_EQ(p.last_pull_ms, t0);
    EXPECT_EQ(p.next_pull_ms, t0 + 1000);
    EXPECT_EQ(p.sample_time, unix0 + 1);
}

// The wait depends on the distance to the grid point: above 800 ms it is 500, above 150 ms it is
// 100, and from 150 ms down it is exactly the rest. With 801 ms to go, a 500 ms sleep still leaves
// 301 ms, so the long waits never step over the point.
TEST(pull_pacing, waits_before_a_grid_point)
{
    struct case_t {
        const char* what;
        std::uint64_t to_grid;
        std::uint64_t wait;
    };
    const case_t cases[] = {
        {"801 ms early waits 500", 801, 500}, {"800 ms early waits 100", 800, 100},
        {"151 ms early waits 100", 151, 100}, {"150 ms early waits exactly the rest", 150, 150},
        {"1 ms early waits 1", 1, 1},
    };
    for (const auto& c : cases) {
        params_t p = on_grid();
        bool pull = true;
        EXPECT_EQ(main_mng_t::pace_pull(p, p.next_pull_ms - c.to_grid, unix0, pull), c.wait) << c.what;
        EXPECT_FALSE(pull) << c.what;
        // Waiting must leave the grid point where it was, otherwise repeated early looks would
        // push the pull further away.
        EXPECT_EQ(p.next_pull_ms, t0 + 1000) << c.what;
    }
}

// A pull that is up to 999 ms late still belongs to its own second. At 1000 ms the following grid
// point has been reached as well, so the grid restarts from now with no pull and the 700 ms wait
// of a first step.
TEST(pull_pacing, due_pulls_until_a_whole_second_late)
{
    struct case_t {
        const char* what;
        std::uint64_t late;
        bool pulls;
        std::uint64_t wait;
    };
    const case_t cases[] = {
        {"on the grid point", 0, true, 100},
        {"999 ms late still pulls", 999, true, 100},
        {"1000 ms late restarts", 1000, false, 700},
    };
    for (const auto& c : cases) {
        params_t p = on_grid();
        bool pull = false;
        const std::uint64_t now = p.next_pull_ms + c.late;
        EXPECT_EQ(main_mng_t::pace_pull(p, now, unix0 + 5, pull), c.wait) << c.what;
        EXPECT_EQ(pull, c.pulls) << c.what;
        if (!c.pulls) {
            EXPECT_EQ(p.last_pull_ms, now) << c.what;
            // The restart takes its stamp from the wall time passed in, plus one second: unix0 + 5
            // gives unix0 + 6, not the unix0 + 1 held before.
            EXPECT_EQ(p.sample_time, unix0 + 6) << c.what;
        }
    }
}

TEST(pull_pacing, pulls_carry_one_more_second_each_also_after_a_failed_pull)
{
    params_t p = on_grid();
    std::vector<std::int64_t> stamps;
    bool pull = false;
    for (int i = 0; i < 3; ++i) {
        // Each look comes 10 ms late and with the same unix0, so the stamps can grow only through
        // pulled(). ASSERT stops the test here because the later rounds build on this one.
        ASSERT_EQ(main_mng_t::pace_pull(p, p.next_pull_ms + 10, unix0, pull), 100u);
        ASSERT_TRUE(pull);
        stamps.push_back(p.sample_time);
        // Whatever the device answered, the grid moves on.
        main_mng_t::pulled(p);
    }
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{unix0 + 1, unix0 + 2, unix0 + 3}));
    // Three pulls, each 10 ms late, still end on t0 + 3000: pulled() advances from the grid point
    // and not from the actual time, so lateness does not add up.
    EXPECT_EQ(p.last_pull_ms, t0 + 3000);
    EXPECT_EQ(p.next_pull_ms, t0 + 4000);
}

// A now_ms below last_pull_ms cannot be measured against the old grid. Waiting for the old point
// would stall the pulls for as long as the clock was set back, so the grid starts again at the new
// time.
TEST(pull_pacing, clock_set_back_restarts_the_grid)
{
    params_t p = on_grid();
    bool pull = true;
    EXPECT_EQ(main_mng_t::pace_pull(p, t0 - 1, unix0 - 60, pull), 700u);
    EXPECT_FALSE(pull);
    EXPECT_EQ(p.last_pull_ms, t0 - 1);
    EXPECT_EQ(p.sample_time, unix0 - 59);
}

namespace clk = zorvane::libcore::clock;

// WORKER cycles of 100 ms for `total_ms`, with the wall clock set back an hour (or
// on, with `back_ms` negative) after `change_at_ms`: how often each timed step ran.
std::pair<int, int> worker_runs(std::uint64_t total_ms, std::uint64_t change_at_ms, std::int64_t back_ms)
{
    main_mng_t::worker_pace_t pace;
    int timers = 0;
    int pulls = 0;
    for (std::uint64_t t = 0; t <= total_ms; t += 100) {
        if (t > 0)
            clk::step(100);
        if (t == change_at_ms)
            clk::set_wall(clk::wall_ms() - back_ms);
        bool timer = false;
        bool dns = false;
        main_mng_t::pace_worker(pace, timer, dns);
        timers += timer;
        pulls += dns;
    }
    return {timers, pulls};
}

// A fresh pace runs both steps at once, and a second look at the same instant runs neither.
TEST(worker_pacing, first_cycle_runs_both_then_every_second_and_every_five)
{
    clk::manual_clock_t mc;
    main_mng_t::worker_pace_t pace;
    bool timer = false;
    bool dns = false;
    main_mng_t::pace_worker(pace, timer, dns);
    EXPECT_TRUE(timer);
    EXPECT_TRUE(dns);
    main_mng_t::pace_worker(pace, timer, dns);
    EXPECT_FALSE(timer);
    EXPECT_FALSE(dns);
    // 0 s through 20 s: timer steps at every whole second, DNS pulls every five.
    EXPECT_EQ(worker_runs(20'000, 0, 0), std::make_pair(21, 5));
}

// The steps must follow monotonic time. Paced by wall time, an hour set back would silence them
// for that hour. Ten minutes give 600 + 1 timer steps and 120 + 1 DNS pulls, whatever the change.
TEST(worker_pacing, wall_clock_set_back_or_on_changes_nothing)
{
    struct case_t {
        const char* what;
        std::int64_t back_ms;
    };
    const case_t cases[] = {
        {"set back an hour", 3'600'000},
        {"set on a day", -86'400'000},
        {"set back a second", 1'000},
    };
    for (const auto& c : cases) {
        clk::manual_clock_t mc;
        // Ten minutes of cycles, the clock changed after the first 2.5 seconds.
        EXPECT_EQ(worker_runs(600'000, 2'500, c.back_ms), std::make_pair(601, 121)) << c.what;
    }
}

TEST(worker_pacing, the_wait_runs_to_the_next_timed_step)
{
    clk::manual_clock_t mc;
    main_mng_t::worker_pace_t pace;
    EXPECT_EQ(main_mng_t::worker_due_ms(pace, clk::mono_ms()), 0u) << "nothing ran yet";
    bool timer = false;
    bool dns = false;
    main_mng_t::pace_worker(pace, timer, dns);
    ASSERT_TRUE(timer && dns);
    // (ms stepped before the look, wait after it): a cycle woken between two
    // seconds sleeps out the rest of the second, not a whole one.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1000}, {250, 750}, {749, 1}, {1, 1000}};
    for (const auto& [step, wait] : cases) {
        clk::step(step);
        main_mng_t::pace_worker(pace, timer, dns);
        EXPECT_EQ(main_mng_t::worker_due_ms(pace, clk::mono_ms()), wait) << "after " << step;
    }
    EXPECT_TRUE(timer) << "the look at the second's end ran the timer step";
    clk::step(10'000);  // a stalled worker: both overdue, no negative wait
    EXPECT_EQ(main_mng_t::worker_due_ms(pace, clk::mono_ms()), 0u);
}

// ---- DNS replies

class dns_msg_t {
public:
    dns_msg_t(std::uint16_t flags, const std::string& qname)
    {
        put16(0x1234);
        put16(flags);
        put16(1);
        put16(0);  // answers, set by answer()
        put16(0);
        put16(0);
        put_name(qname);
        // Type A, then class IN, for the question.
        put16(1);
        put16(1);
    }
    // Appends one class IN record and returns the message, so calls can be chained in the order
    // the records should have.
    dns_msg_t& answer(const std::string& name, std::uint16_t type, const std::vector<std::uint8_t>& rdata)
    {
        put_name(name);
        put16(type);
        put16(1);
        // The TTL is 32 bits wide, written as a high half of 0 and a low half of 60.
        put16(0);
        put16(60);
        put16(static_cast<std::uint16_t>(rdata.size()));
        bytes.insert(bytes.end(), rdata.begin(), rdata.end());
        // Bytes 6 and 7 of the header hold the answer count, high byte first. It is read back,
        // raised by one and stored again, so the count matches the records appended so far.
        const std::uint16_t n = static_cast<std::uint16_t>((bytes[6] << 8 | bytes[7]) + 1);
        bytes[6] = static_cast<std::uint8_t>(n >> 8);
        bytes[7] = static_cast<std::uint8_t>(n);
        return *this;
    }
    dns_msg_t& a(const std::string& name, std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3)
    {
        return answer(name, 1, {a0, a1, a2, a3});
    }
    dns_msg_t& cname(const std::string& name, const std::string& target)
    {
        std::vector<std::uint8_t> rdata;
        encode(target, rdata);
        return answer(name, 5, rdata);
    }

    std::vector<std::uint8_t> bytes;

private:
    // Writes each label behind its length and ends with a zero byte: "a.test" becomes 1, a, 4, t,
    // e, s, t, 0. An empty name gives just the zero. Labels must stay within the 63 bytes DNS
    // allows, as the length is not checked here.
    static void encode(const std::string& name, std::vector<std::uint8_t>& out)
    {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            out.push_back(static_cast<std::uint8_t>(dot - start));
            out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
            // After the last label this lies past the end of the name, which ends the loop.
            start = dot + 1;
        }
        out.push_back(0);
    }
    void put_name(const std::string& name) { encode(name, bytes); }
    // High byte first, the network order DNS uses.
    void put16(std::uint16_t v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
};

// A response with recursion desired and available and RCODE 0. The cases below vary it: 0x8183
// carries RCODE 3, and 0x0100 lacks the response bit.
constexpr std::uint16_t response = 0x8180;

// Flattens records to "name=address" so that one comparison covers names, addresses and order, and
// a failure prints readably.
std::vector<std::string> texts(const std::vector<main_mng_t::dns_record_t>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.name + "=" + r.address.to_string());
    return out;
}

TEST(dns_records, answers_of_responses_become_records_in_order)
{
    struct case_t {
        const char* what;
        std::vector<std::vector<std::uint8_t>> packets;
        std::vector<std::string> expected;
    };
    // Three bytes, shorter than the 12-byte DNS header.
    const std::vector<std::uint8_t> garbage = {1, 2, 3};
    const case_t cases[] = {
        {"one A answer",
         {dns_msg_t(response, "example.org").a("example.org", 93, 184, 216, 34).bytes},
         {"example.org=93.184.216.34"}},
        {"CNAME then A: named by the A answer's owner",
         {dns_msg_t(response, "www.example.org")
              .cname("www.example.org", "edge.example.net")
              .a("edge.example.net", 10, 1, 2, 3)
              .bytes},
         {"edge.example.net=10.1.2.3"}},
        {"two A answers give two records",
         {dns_msg_t(response, "a.test").a("a.test", 10, 0, 0, 1).a("a.test", 10, 0, 0, 2).bytes},
         {"a.test=10.0.0.1", "a.test=10.0.0.2"}},
        {"RCODE 3 yields nothing", {dns_msg_t(0x8183, "nx.test").bytes}, {}},
        {"a query yields nothing", {dns_msg_t(0x0100, "q.test").a("q.test", 10, 0, 0, 9).bytes}, {}},
        {"0.0.0.0 is skipped",
         {dns_msg_t(response, "z.test").a("z.test", 0, 0, 0, 0).a("z.test", 10, 9, 9, 9).bytes},
         {"z.test=10.9.9.9"}},
        {"an AAAA answer gives no record",
         {dns_msg_t(response, "six.test").answer("six.test", 28, std::vector<std::uint8_t>(16, 1)).bytes},
         {}},
        {"an A answer outside the question's chain names nothing",
         {dns_msg_t(response, "example.org").a("example.org", 10, 0, 0, 1).a("bank.example", 10, 6, 6, 6).bytes},
         {"example.org=10.0.0.1"}},
        {"a CNAME that does not start at the question names nothing",
         {dns_msg_t(response, "example.org")
              .cname("bank.example", "evil.example")
              .a("evil.example", 10, 6, 6, 6)
              .bytes},
         {}},
        {"an unparsable packet is dropped and the batch goes on",
         {garbage, dns_msg_t(response, "b.test").a("b.test", 192, 0, 2, 1).bytes},
         {"b.test=192.0.2.1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(main_mng_t::dns_records(c.packets)), c.expected) << c.what;
}

}  // namespace
