#pragma once
// State in memory for tests: every write is recorded, and the next writes can be
// made to fail the way the file backend fails.
#include <libcore/threads/mutex.h>
#include <libplatform/state/state.h>

#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::state {

class fake_state_t : public state_store_t {
public:
    struct write_t {
        std::string section;
        std::string name;
        std::uint32_t value = 0;
    };

    result_e set_value(const std::string& section, const std::string& name, std::uint32_t value) override;
    bool get_value(const std::string& section, const std::string& name, std::uint32_t& value) override;

    // Every later write answers `result` (ok_k writes again) and stores nothing when it fails.
    void fail_with(result_e result);
    // Every attempted write, failed ones included, in order.
    std::vector<write_t> writes() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    result_e result_ GUARDED_BY(mutex_) = result_e::ok_k;
    std::map<std::string, std::map<std::string, std::uint32_t>> values_ GUARDED_BY(mutex_);
    std::vector<write_t> writes_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::libplatform::state
