/*
 * Supplies wall and monotonic time, real or manual, and sleeps that can be ended early. Each
 * sleeper lists itself with its own condition variable under one mutex, so an abort wakes just the
 * threads waiting on that flag, while a change of the clock wakes them all. A woken sleeper checks
 * its flag and deadline again before it returns or waits on.
 */
#include <libcore/time/clock.h>

#include <libcore/threads/mutex.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace zorvane::libcore::clock {
namespace {

std::atomic<bool> g_manual{false};
std::atomic<std::int64_t> g_wall{0};
std::atomic<std::uint64_t> g_mono{0};
threads::mutex_t g_mutex;
// Kept beside the list so that the count can be read without the mutex.
std::atomic<int> g_sleepers{0};

// One thread inside sleep_for, woken alone: by abort() of its own flag, or with the
// others by a change of the clock.
struct sleeper_t {
    explicit sleeper_t(const std::atomic<bool>* abort_) REQUIRES(g_mutex) : abort(abort_)
    {
        g_list.push_back(this);
        ++g_sleepers;
    }
    ~sleeper_t() REQUIRES(g_mutex)
    {
        g_list.erase(std::find(g_list.begin(), g_list.end(), this));
        --g_sleepers;
    }
    sleeper_t(const sleeper_t&) = delete;
    sleeper_t& operator=(const sleeper_t&) = delete;

    const std::atomic<bool>* abort;
    std::condition_variable cv;
    static inline std::vector<sleeper_t*> g_list GUARDED_BY(g_mutex);
};

// A change of the clock, made under the sleepers' lock and told to them all.
template <typename F>
void change(F apply)
{
    // A sleeper holds this mutex from its checks until it waits, so a change cannot slip in
    // between and its notification be lost.
    threads::lock_guard_t lk(g_mutex);
    apply();
    for (sleeper_t* s : sleeper_t::g_list)
        s->cv.notify_one();
}

}  // namespace

std::int64_t wall_ms()
{
    if (g_manual.load())
        return g_wall.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t wall_seconds()
{
    std::int64_t ms = wall_ms();
    // Rounds down before 1970 as well, where plain division would round towards zero: -1 gives -1,
    // and -1001 gives -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::uint64_t mono_ms()
{
    if (g_manual.load())
        return g_mono.load();
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool sleep_for(std::uint64_t ms, const std::atomic<bool>* abort)
{
    threads::unique_lock_t lk(g_mutex);
    const std::uint64_t start = mono_ms();
    // Held at the maximum when the sum would wrap, as a wrapped deadline would already have
    // passed.
    const std::uint64_t deadline = ms > UINT64_MAX - start ? UINT64_MAX : start + ms;
    // Declared after the lock, so it is destroyed first and leaves the list with the mutex still
    // held.
    sleeper_t self(abort);
    for (;;) {
        // Looked at before the deadline: a flag already set gives false even for a wait of 0 ms.
        if (abort && abort->load())
            return false;
        const std::uint64_t now = mono_ms();
        if (now >= deadline)
            return true;
        if (g_manual.load()) {
            // Only tests run here: a flag set without abort() is still seen.
            self.cv.wait_for(lk.native(), std::chrono::milliseconds(10));
            continue;
        }
        // Real time: asleep until the deadline, unless abort() or a clock change wakes it.
        constexpr std::uint64_t day_ms = 86'400'000;
        // Waits of at most a day keep a huge remainder from overflowing the time arithmetic; the
        // loop then goes on with what is left.
        self.cv.wait_for(lk.native(), std::chrono::milliseconds(std::min(deadline - now, day_ms)));
    }
}

void abort(std::atomic<bool>& flag, bool value)
{
    threads::lock_guard_t lk(g_mutex);
    flag.store(value);
    for (sleeper_t* s : sleeper_t::g_list)
        if (s->abort == &flag)
            s->cv.notify_one();
}

void use_manual(std::int64_t wall_ms_1970, std::uint64_t mono)
{
    change([&] {
        g_wall.store(wall_ms_1970);
        g_mono.store(mono);
        // Stored last, so a reader without the mutex that sees manual mode finds both readings in
        // place.
        g_manual.store(true);
    });
}

void step(std::uint64_t ms)
{
    change([&] {
        g_wall.fetch_add(static_cast<std::int64_t>(ms));
        g_mono.fetch_add(ms);
    });
}

void set_wall(std::int64_t wall_ms_1970)
{
    // Sleepers wake here too, but their deadlines are monotonic, so they go back to waiting.
    change([&] { g_wall.store(wall_ms_1970); });
}

void step_mono(std::uint64_t ms)
{
    change([&] { g_mono.fetch_add(ms); });
}

void use_real()
{
    change([] { g_manual.store(false); });
}

bool is_manual() { return g_manual.load(); }

int sleepers() { return g_sleepers.load(); }

bool wait_for_sleepers(int n, int timeout_ms)
{
    // Read from the steady clock directly, because a frozen manual clock would never reach the
    // timeout.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (g_sleepers.load() < n) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zorvane::libcore::clock
