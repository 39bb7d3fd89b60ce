#pragma once
// Responses that learn how their statement ended. The database completes the
// response of a statement that ran and drops, without a word, the request of
// one that failed; the end of a response that was never completed is that
// failure.
#include <libdb/response.h>

#include <functional>
#include <utility>

namespace zorvane::service::manager::db {

class status_response_t : public libdb::response_t {
public:
    ~status_response_t() override
    {
        if (!completed && on_failed) {
            on_failed();
        }
    }

    void on_complete() final
    {
        completed = true;
        on_done();
    }

    // Called once when the statement failed or never ran. It runs on the thread
    // that lets go of the request last, so it must not take a lock its poster
    // may hold then.
    std::function<void()> on_failed;

protected:
    virtual void on_done() {}

private:
    bool completed = false;
};

}  // namespace zorvane::service::manager::db
