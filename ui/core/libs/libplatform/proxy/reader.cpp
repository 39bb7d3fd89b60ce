/*
 * Runs the two kinds of proxy read on two threads that share one state_t under one mutex and one
 * condition variable. request marks a lane as wanted, run wakes up, reads with the lock released
 * and stores the result, and take hands that result over once. The destructor sets stop and joins
 * a thread only when its lane has ended.
 */
#include <libplatform/proxy/reader.h>

#include <libcore/threads/mutex.h>
#include <libcore/time/clock.h>

#include <chrono>
#include <condition_variable>

namespace zorvane::libplatform::proxy {

struct proxy_reader_t::state_t {
    explicit state_t(std::shared_ptr<proxy_source_t> s) : source(std::move(s)) {}

    // One kind of read: asked for, running, finished.
    struct lane_t {
        bool wanted = false;
        bool running = false;
        bool ended = false;  // its thread has returned
        std::uint64_t started_ms = 0;
        std::uint64_t finished = 0;
    };

    // The thread of a lane stays in this loop until stop is set. stop is looked at before wanted,
    // so a read asked for but not yet begun is dropped at the end.
    template <typename Read>
    void run(lane_t state_t::*lane, Read read)
    {
        libcore::threads::unique_lock_t g(lock);
        for (;;) {
            changed.wait(g.native(), [&]() REQUIRES(lock) { return stop || (this->*lane).wanted; });
            if (stop)
                break;
            (this->*lane).wanted = false;
            (this->*lane).running = true;
            (this->*lane).started_ms = libcore::clock::mono_ms();
            // The read may hang, and it takes the lock itself to store its result, so the lock
            // must not be held here.
            g.unlock();
            read();
            g.lock();
            (this->*lane).running = false;
            // Counted after read has stored its result, so a caller of wait_finished that sees the
            // new count can take the result.
            ++(this->*lane).finished;
            changed.notify_all();
        }
        (this->*lane).ended = true;
        changed.notify_all();
    }

    const std::shared_ptr<proxy_source_t> source;
    mutable libcore::threads::mutex_t lock;
    mutable std::condition_variable changed;
    bool stop GUARDED_BY(lock) = false;
    lane_t machine_lane GUARDED_BY(lock);
    lane_t users_lane GUARDED_BY(lock);
    bool machine_new GUARDED_BY(lock) = false;
    bool users_new GUARDED_BY(lock) = false;
    machine_read_t machine GUARDED_BY(lock);
    users_read_t users GUARDED_BY(lock);
};

proxy_reader_t::proxy_reader_t(std::shared_ptr<proxy_source_t> source)
    : st(std::make_shared<state_t>(std::move(source)))
{
    // Each thread holds the state, so a thread left hanging at the end reads nothing freed.
    machine_thread = std::thread([s = st] {
        s->run(&state_t::machine_lane, [&] {
            machine_read_t r;
            r.ok = s->source->machine_proxy(r.values, r.error);
            libcore::threads::lock_guard_t g(s->lock);
            s->machine = std::move(r);
            s->machine_new = true;
        });
    });
    users_thread = std::thread([s = st] {
        s->run(&state_t::users_lane, [&] {
            users_read_t r;
            r.ok = s->source->user_proxies(r.users, r.errors, r.error);
            libcore::threads::lock_guard_t g(s->lock);
            s->users = std::move(r);
            s->users_new = true;
        });
    });
}

proxy_reader_t::~proxy_reader_t()
{
    libcore::threads::unique_lock_t g(st->lock);
    st->stop = true;
    st->changed.notify_all();
    st->changed.wait_for(g.native(), std::chrono::seconds(1),
                         [&]() REQUIRES(st->lock) { return st->machine_lane.ended && st->users_lane.ended; });
    // Copied under the lock, because a thread left running may still change its lane after the
    // unlock.
    const bool machine_ended = st->machine_lane.ended;
    const bool users_ended = st->users_lane.ended;
    g.unlock();
    for (auto [t, ended] : {std::pair{&machine_thread, machine_ended}, {&users_thread, users_ended}}) {
        // ended is set in the last step of run, so join returns promptly; joining a thread that
        // hangs would block for as long as its read does.
        if (ended)
            t->join();
        else
            t->detach();
    }
}

void proxy_reader_t::request()
{
    libcore::threads::lock_guard_t g(st->lock);
    // A running lane is passed over and nothing is queued for it, so the caller has to ask again
    // once that read has finished. Asking twice before a read begins gives one read.
    for (auto* lane : {&st->machine_lane, &st->users_lane})
        if (!lane->running)
            lane->wanted = true;
    st->changed.notify_all();
}

bool proxy_reader_t::take(machine_read_t& out)
{
    libcore::threads::lock_guard_t g(st->lock);
    if (!st->machine_new)
        return false;
    // After the move the stored result is of no use until the next read; the flag keeps it from
    // being handed out.
    out = std::move(st->machine);
    st->machine_new = false;
    return true;
}

bool proxy_reader_t::take(users_read_t& out)
{
    libcore::threads::lock_guard_t g(st->lock);
    if (!st->users_new)
        return false;
    out = std::move(st->users);
    st->users_new = false;
    return true;
}

bool proxy_reader_t::users_running(std::uint64_t& for_ms) const
{
    libcore::threads::lock_guard_t g(st->lock);
    if (!st->users_lane.running)
        return false;
    const std::uint64_t now = libcore::clock::mono_ms();
    // A start at 5000 and a clock at 5250 give 250; the comparison keeps the unsigned subtraction
    // from wrapping.
    for_ms = now > st->users_lane.started_ms ? now - st->users_lane.started_ms : 0;
    return true;
}

bool proxy_reader_t::wait_finished(std::uint64_t n, int timeout_ms) const
{
    libcore::threads::unique_lock_t g(st->lock);
    return st->changed.wait_for(g.native(), std::chrono::milliseconds(timeout_ms), [&]() REQUIRES(st->lock) {
        return st->machine_lane.finished >= n && st->users_lane.finished >= n;
    });
}

}  // namespace zorvane::libplatform::proxy
