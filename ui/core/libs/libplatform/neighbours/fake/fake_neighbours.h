#pragma once
// A scriptable neighbour table for tests: the next reads return what was set,
// or fail; the number of reads is counted.
#include <libplatform/neighbours/neighbours.h>

#include <mutex>

namespace zorvane::libplatform::neighbours {

class fake_neighbours_t : public neighbour_reader_t {
public:
    bool read(std::vector<neighbour_t>& neighbours) override;

    void set(std::vector<neighbour_t> neighbours);
    void fail(bool fail);
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::vector<neighbour_t> neighbours_;
    bool fail_ = false;
    int reads_ = 0;
};

}  // namespace zorvane::libplatform::neighbours
