/*
 * Serves reads from a stored table under one mutex, so a test may change the table or the failure
 * flag while another thread reads; a failing read is counted too and empties the vector.
 */
#include <libplatform/neighbours/fake/fake_neighbours.h>

namespace zorvane::libplatform::neighbours {

bool fake_neighbours_t::read(std::vector<neighbour_t>& neighbours)
{
    std::lock_guard lock(mutex_);
    ++reads_;
    neighbours.clear();
    if (fail_)
        return false;
    neighbours = neighbours_;
    return true;
}

void fake_neighbours_t::set(std::vector<neighbour_t> neighbours)
{
    std::lock_guard lock(mutex_);
    neighbours_ = std::move(neighbours);
}

void fake_neighbours_t::fail(bool fail)
{
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

int fake_neighbours_t::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace zorvane::libplatform::neighbours
