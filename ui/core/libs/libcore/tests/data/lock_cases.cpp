// Compiled by thread_annotations_test.sh once per case with -DZV_CASE=<n>: case 0 must be
// accepted by clang's thread-safety analysis, every other case refused.
#include <libcore/common/cont/lockable_var.h>
#include <libcore/threads/mutex.h>

#include <condition_variable>

using zorvane::libcore::common::cont::lockable_var_t;
using zorvane::libcore::threads::lock_guard_t;
using zorvane::libcore::threads::mutex_t;
using zorvane::libcore::threads::unique_lock_t;

struct counter_t {
    void bump_locked() REQUIRES(lock) { ++n; }
    mutex_t lock;
    int n GUARDED_BY(lock) = 0;
};

lockable_var_t<int> shared;
counter_t counter;
std::condition_variable cv;

int use()
{
#if ZV_CASE == 0
    // Every access under an annotated lock, a wait included.
    int v = 0;
    {
        lock_guard_t lk(shared);
        v = shared.value;
    }
    unique_lock_t lk(counter.lock);
    counter.bump_locked();
    cv.wait(lk.native(), [&]() NO_THREAD_SAFETY_ANALYSIS { return counter.n > 0; });
    lk.unlock();
    if (!counter.lock.try_lock())
        return v;
    lock_guard_t adopted(counter.lock, std::adopt_lock);
    return v + counter.n;
#elif ZV_CASE == 1
    // A guarded value read with no lock.
    return shared.value;
#elif ZV_CASE == 2
    // The standard lock carries no attributes: the analysis cannot see it held.
    std::lock_guard<std::mutex> lk(shared);
    return shared.value;
#elif ZV_CASE == 3
    // A guarded member written with no lock.
    counter.n = 1;
    return 0;
#elif ZV_CASE == 4
    // A function that needs the lock, called without it.
    counter.bump_locked();
    return 0;
#elif ZV_CASE == 5
    // Read after the lock was let go.
    unique_lock_t lk(counter.lock);
    lk.unlock();
    return counter.n;
#elif ZV_CASE == 6
    // Taken twice.
    lock_guard_t a(counter.lock);
    lock_guard_t b(counter.lock);
    return 0;
#elif ZV_CASE == 7
    // A lock adopted that was never taken.
    lock_guard_t lk(counter.lock, std::adopt_lock);
    return counter.n;
#endif
}
