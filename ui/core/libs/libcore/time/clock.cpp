#include <libcore/time/clock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zorvane::libcore::clock {
namespace {

std::atomic<bool> g_manual{false};
std::atomic<std::int64_t> g_wall{0};
std::atomic<std::uint64_t> g_mono{0};
std::mutex g_mutex;
std::condition_variable g_stepped;
std::atomic<int> g_sleepers{0};

// A change of the manual clock, made under the sleepers' lock and told to them.
template <typename F>
void change(F apply)
{
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        apply();
    }
    g_stepped.notify_all();
}

struct sleeper_count_t {
    sleeper_count_t() { ++g_sleepers; }
    ~sleeper_count_t() { --g_sleepers; }
};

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
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::uint64_t mono_ms()
{
    if (g_manual.load())
        return g_mono.load();
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool sleep_for(std::uint64_t ms, const std::atomic<bool>* abort)
{
    std::unique_lock<std::mutex> lk(g_mutex);
    const std::uint64_t start = mono_ms();
    const std::uint64_t deadline = ms > UINT64_MAX - start ? UINT64_MAX : start + ms;
    sleeper_count_t counted;
    for (;;) {
        if (abort && abort->load())
            return false;
        const std::uint64_t now = mono_ms();
        if (now >= deadline)
            return true;
        if (g_manual.load()) {
            // Only tests run here: a flag set without abort() is still seen.
            g_stepped.wait_for(lk, std::chrono::milliseconds(10));
            continue;
        }
        // Real time: asleep until the deadline, unless abort() or a clock change wakes it.
        constexpr std::uint64_t day_ms = 86'400'000;
        g_stepped.wait_for(lk, std::chrono::milliseconds(std::min(deadline - now, day_ms)));
    }
}

void abort(std::atomic<bool>& flag, bool value)
{
    change([&] { flag.store(value); });
}

void use_manual(std::int64_t wall_ms_1970, std::uint64_t mono)
{
    change([&] {
        g_wall.store(wall_ms_1970);
        g_mono.store(mono);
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

bool is_manual()
{
    return g_manual.load();
}

int sleepers()
{
    return g_sleepers.load();
}

bool wait_for_sleepers(int n, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (g_sleepers.load() < n) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zorvane::libcore::clock
