/*
 * Holds scripted socket reports and connection counters in memory under one lock and hands them
 * out through the socket_owners_t calls. Reports wait in a queue that a take empties, while open
 * counters stay for later reads. Neither path checks whether start succeeded.
 */
#include <libplatform/socket_owners/fake/fake_socket_owners.h>

#include <cerrno>

namespace zorvane::libplatform::socket_owners {

bool fake_socket_owners_t::start(error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    ++starts;
    // A failed start still counts in starts, and leaves _started as an earlier call set it.
    if (fail_start) {
        error = error_t::of(EPERM);
        return false;
    }
    _started = true;
    return true;
}

void fake_socket_owners_t::stop()
{
    libcore::threads::lock_guard_t g(lock_);
    _started = false;
}

void fake_socket_owners_t::take(std::vector<socket_owner_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    ++takes;
    // Reports count once taken, not when queued: after three reports and no take, counters() still
    // gives reported as 0.
    reported_ += queue_.size();
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
}

counters_t fake_socket_owners_t::counters() const
{
    libcore::threads::lock_guard_t g(lock_);
    counters_t c;
    c.reported = reported_;
    c.dropped = dropped;
    return c;
}

bool fake_socket_owners_t::read_counts(std::vector<socket_counts_t>& out, error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    ++count_reads;
    // Failing here leaves counts_ alone, so a closed entry waits for the next read that succeeds.
    if (!counting || fail_counts) {
        error = error_t::of(EOPNOTSUPP);
        return false;
    }
    // Open ones, then the closed ones once.
    std::vector<socket_counts_t> open, closed;
    for (const auto& c : counts_)
        (c.closed ? closed : open).push_back(c);
    counts_ = open;
    out.insert(out.end(), open.begin(), open.end());
    out.insert(out.end(), closed.begin(), closed.end());
    return true;
}

void fake_socket_owners_t::set_counts(const socket_counts_t& counts)
{
    libcore::threads::lock_guard_t g(lock_);
    // The closed flag is not compared, so closing a connection replaces its open entry instead of
    // adding a second.
    auto same = [&](const socket_counts_t& c) {
        return c.l3 == counts.l3 && c.l4 == counts.l4 && c.local == counts.local && c.remote == counts.remote &&
               c.local_port == counts.local_port && c.remote_port == counts.remote_port;
    };
    for (auto& c : counts_) {
        if (same(c)) {
            c = counts;
            return;
        }
    }
    counts_.push_back(counts);
}

void fake_socket_owners_t::report(const socket_owner_t& owner)
{
    libcore::threads::lock_guard_t g(lock_);
    queue_.push_back(owner);
}

}  // namespace zorvane::libplatform::socket_owners
