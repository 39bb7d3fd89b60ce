#pragma once
// Scriptable login sessions and launcher for tests: the sessions to list (or a
// failure), and a launcher that records every request and hands out processes
// whose end the test controls.
#include <libcore/threads/mutex.h>
#include <libplatform/logins/logins.h>

#include <optional>

namespace zorvane::libplatform::logins::fake {

class fake_session_source_t : public session_source_t {
public:
    bool list_sessions(std::vector<login_session_t>& out, error_t& error) override;

    void set_sessions(std::vector<login_session_t> sessions);
    // Every list fails with this error until cleared.
    void set_failure(std::optional<error_t> failure);
    int list_count();

private:
    libcore::threads::mutex_t lock_;
    std::vector<login_session_t> sessions_ GUARDED_BY(lock_);
    std::optional<error_t> failure_ GUARDED_BY(lock_);
    int lists GUARDED_BY(lock_) = 0;
};

// What the test sees of a handed-out process.
struct fake_process_state_t {
    int pid = 0;
    bool running = true;
    int terminate_calls = 0;
    int kill_calls = 0;
    bool reaped = false;
    // Off: the process stays after SIGTERM and only a kill ends it.
    bool ends_on_terminate = true;
};

class fake_launcher_t : public launcher_t {
public:
    std::unique_ptr<process_t> launch(const process::start_options_t& request, launch_error_t& error) override;

    // Every launch fails with this error until cleared.
    void set_failure(std::optional<launch_error_t> failure);
    void set_ends_on_terminate(bool ends);
    std::vector<process::start_options_t> requests();
    std::vector<std::shared_ptr<fake_process_state_t>> processes();
    // The process ends by itself (its connection closed, it crashed).
    void end(int pid);

private:
    libcore::threads::mutex_t lock_;
    std::optional<launch_error_t> failure_ GUARDED_BY(lock_);
    bool ends_on_terminate_ GUARDED_BY(lock_) = true;
    int next_pid GUARDED_BY(lock_) = 40000;
    std::vector<process::start_options_t> requests_ GUARDED_BY(lock_);
    std::vector<std::shared_ptr<fake_process_state_t>> processes_ GUARDED_BY(lock_);
    friend class fake_process_t;
};

}  // namespace zorvane::libplatform::logins::fake
