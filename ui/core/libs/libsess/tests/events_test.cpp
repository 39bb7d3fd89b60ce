// The "SESSEVT" thread: order, empty members, failing callbacks, rounds, clean-up.
// Its rounds are paced by the manual clock, which the tests step.
#include <libcore/testing/log_capture.h>

#include <libcore/time/clock.h>
#include <libsess/events/event_mng.h>
#include <libsess/states/states.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvane::libsess::test {

using libcore::testing::log_capture_t;
namespace {

namespace clock = libcore::clock;

// Gathers one line of text per callback. The delivering thread writes while the test thread waits
// and reads, so the list is reached only under the mutex.
class recorder_t {
public:
    void add(std::string s)
    {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(std::move(s));
        cv.notify_all();
    }
    // Real-time wait for the thread that delivers; the manual clock paces its rounds.
    bool wait_for(std::size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        // Satisfied by n or more lines. False means that five seconds passed without them, which
        // the tests treat as a failure.
        return cv.wait_for(l, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    }
    std::vector<std::string> get()
    {
        // Returns a copy, so the test compares it without holding the lock.
        std::lock_guard<std::mutex> g(m);
        return seen;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
};

// The callbacks keep a reference to the recorder, so it has to outlive the manager; the tests
// declare it first for that reason.
std::shared_ptr<event_handlers_t> recording_handlers(recorder_t& r, bool with_lookup)
{
    auto h = std::make_shared<event_handlers_t>();
    h->on_session_created = [&r](const session_ptr_t& s) { r.add("created " + std::to_string(s->get_sid())); };
    h->on_session_removed = [&r](const session_ptr_t& s) { r.add("removed " + std::to_string(s->get_sid())); };
    h->on_state_changed = [&r](const session_ptr_t& s, session::sess_state_e st, const state_info_ptr_t& info) {
        // Null is tested first, then the class of the details. The error code itself is not
        // written.
        std::string d = !info ? "none" : std::dynamic_pointer_cast<states::error_info_t>(info) ? "error" : "other";
        r.add("state " + std::to_string(s->get_sid()) + " " + std::to_string(st) + " " + d);
    };
    h->on_message = [&r](const session_ptr_t& s, const message_ptr_t&, libpkt::types::pkt_type_e t) {
        // A message may come without a session, so the handle is checked before it is used.
        r.add("message " + std::string(s ? std::to_string(s->get_sid()) : "none") + " " + std::to_string(t));
    };
    // Otherwise the lookup member stays empty, which is the case empty_member_drops_its_events
    // needs.
    if (with_lookup)
        h->on_nslookup_done = [&r](const addr_hostnames_t& a, const boost::system::error_code& ec) {
            r.add("lookup " + a.addr.to_string() + " " + std::to_string(a.hostnames.size()) + " " +
                  std::to_string(ec.value()));
        };
    return h;
}

session_ptr_t make_session(int sid)
{
    // Only the sid is set; the other fields keep their defaults, since the callbacks read nothing
    // else from the record.
    auto s = std::make_shared<session_t>();
    s->sess = std::make_shared<session::sess_t>();
    s->sess->set_sid(sid);
    return s;
}

class events_test : public ::testing::Test {
protected:
    // A member of the fixture, so it is there before a test starts its manager and is still there
    // when that manager is destroyed.
    clock::manual_clock_t manual;

    // Started and asleep: what is posted now waits for the first stepped round.
    void start(events::event_mng_t& em)
    {
        em.startup();
        // Stepping the clock before the thread sleeps on it could leave the step without effect,
        // so the start is waited out.
        ASSERT_TRUE(clock::wait_for_sleepers(1));
    }
    // One delivery round: the thread is asleep between rounds; wake it once.
    void run_round()
    {
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        manual.step(100);
    }
};

TEST_F(events_test, delivers_every_kind_in_queue_order)
{
    recorder_t r;
    events::event_mng_t em(recording_handlers(r, true));
    start(em);
    auto a = make_session(0);
    auto b = make_session(1);
    em.post_session_created(a);
    em.post_state_changed(a, session::connecting_k);
    em.post_session_created(b);
    em.post_message(a, nullptr, 110);
    // Recorded as "state 1 100 error": sid 1, error_k as 100, and details of the error class. The
    // 12 does not show.
    em.post_state_changed(b, session::error_k, std::make_shared<states::error_info_t>(12));
    em.post_message(nullptr, nullptr, 300);
    addr_hostnames_t names(boost::asio::ip::make_address("10.1.2.3"));
    names.hostnames = {"a.example", "b.example"};
    em.post_nslookup(names, {});
    em.post_session_removed(a);
    run_round();
    // Eight posts were made, one line is expected for each.
    ASSERT_TRUE(r.wait_for(8));
    // Stops the thread before the comparison, so the list no longer changes.
    em.cleanup();
    EXPECT_EQ(r.get(),
              (std::vector<std::string>{"created 0", "state 0 1 none", "created 1", "message 0 110",
                                        "state 1 100 error", "message none 300", "lookup 10.1.2.3 2 0", "removed 0"}));
}

TEST_F(events_test, empty_member_drops_its_events)
{
    recorder_t r;
    events::event_mng_t em(recording_handlers(r, false));
    start(em);
    // Posted ahead of the session event: when "created 4" arrives, the queue has already moved
    // past the lookup.
    em.post_nslookup(addr_hostnames_t(boost::asio::ip::make_address("10.0.0.1")), {});
    em.post_session_created(make_session(4));
    run_round();
    ASSERT_TRUE(r.wait_for(1));
    em.cleanup();
    EXPECT_EQ(r.get(), (std::vector<std::string>{"created 4"}));
}

TEST_F(events_test, a_throwing_callback_is_logged_and_the_round_goes_on)
{
    log_capture_t log;
    recorder_t r;
    auto h = recording_handlers(r, false);
    h->on_session_created = [&r](const session_ptr_t& s) {
        // Sid 1 throws a standard exception and sid 2 a plain int, so a handler fails once with a
        // text to log and once without.
        if (s->get_sid() == 1)
            throw std::runtime_error("host fault");
        if (s->get_sid() == 2)
            throw 42;
        r.add("created " + std::to_string(s->get_sid()));
    };
    events::event_mng_t em(h);
    start(em);
    for (int sid = 0; sid < 4; ++sid)
        em.post_session_created(make_session(sid));
    run_round();
    // Of the four sessions only 0 and 3 get as far as a line.
    ASSERT_TRUE(r.wait_for(2));
    // A further round shows that the thread outlived both failures.
    em.post_session_removed(make_session(3));
    run_round();
    ASSERT_TRUE(r.wait_for(3));
    em.cleanup();
    EXPECT_EQ(r.get(), (std::vector<std::string>{"created 0", "created 3", "removed 3"}));
    EXPECT_TRUE(log.has("zorvane::libsess::events::event_mng_t::deliver: event handler failed (kind 1): host fault"));
    // The newline right after the kind keeps this from matching the line above, which goes on with
    // the exception's text.
    EXPECT_TRUE(log.has("zorvane::libsess::events::event_mng_t::deliver: event handler failed (kind 1)\n"));
}

TEST_F(events_test, events_posted_during_a_round_wait_for_the_next)
{
    recorder_t r;
    // The callback needs the manager, which is built from the callbacks, so the pointer is filled
    // in after construction and before the thread starts.
    events::event_mng_t* self = nullptr;
    auto h = recording_handlers(r, false);
    h->on_session_created = [&](const session_ptr_t& s) {
        r.add("created " + std::to_string(s->get_sid()));
        // Posts from the delivering thread itself, while "created 1" of the same round is still to
        // come.
        if (s->get_sid() == 0)
            self->post_session_removed(s);
    };
    events::event_mng_t em(h);
    self = &em;
    start(em);
    em.post_session_created(make_session(0));
    em.post_session_created(make_session(1));
    run_round();
    ASSERT_TRUE(r.wait_for(2));
    // The removal is queued, not delivered, until the clock lets the next round run.
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    // The thread is asleep again, so the round is over; a removal delivered within it would have
    // made three lines.
    EXPECT_EQ(r.get().size(), 2u);
    manual.step(100);
    ASSERT_TRUE(r.wait_for(3));
    em.cleanup();
    EXPECT_EQ(r.get(), (std::vector<std::string>{"created 0", "created 1", "removed 0"}));
}

TEST_F(events_test, an_event_after_a_long_quiet_time_is_delivered_a_round_after_its_post)
{
    recorder_t r;
    events::event_mng_t em(recording_handlers(r, false));
    start(em);
    // Quiet for longer than the thread's wait without events: it sleeps until a post.
    for (const std::uint64_t quiet : {std::uint64_t{10 * 60 * 1000}, std::uint64_t{2 * 3600 * 1000}}) {
        // Steps ten minutes and then two hours with nothing queued, then waits until the thread is
        // asleep again, so that the post finds it sleeping.
        manual.step(quiet);
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        const std::size_t seen = r.get().size();
        // The number of lines so far serves as sid: 0 in the first pass and 1 in the second.
        em.post_session_created(make_session(static_cast<int>(seen)));
        run_round();
        ASSERT_TRUE(r.wait_for(seen + 1)) << quiet;
    }
    em.cleanup();
    EXPECT_EQ(r.get(), (std::vector<std::string>{"created 0", "created 1"}));
}

TEST_F(events_test, events_still_queued_at_cleanup_are_never_delivered)
{
    recorder_t r;
    {
        events::event_mng_t em(recording_handlers(r, false));
        start(em);
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        // The clock is not stepped between this post and the cleanup, so no round comes due for
        // the event.
        em.post_session_created(make_session(9));
        em.cleanup();
    }
    // Checked after the block has destroyed the manager, when nothing can deliver any more.
    EXPECT_TRUE(r.get().empty());
}

TEST_F(events_test, thread_is_named_and_described)
{
    // Set up before the manager, so that the line logged at the thread's start is captured.
    log_capture_t log;
    recorder_t r;
    events::event_mng_t em(recording_handlers(r, false));
    start(em);
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    // Ends the thread, so its closing line is in the log before it is looked for.
    em.cleanup();
    EXPECT_TRUE(log.has("Thread STARTED: SESSEVT (Session events notification thread)"));
    EXPECT_TRUE(log.has("Thread STOPPED: SESSEVT (Session events notification thread)"));
}

}  // namespace
}  // namespace zorvane::libsess::test
