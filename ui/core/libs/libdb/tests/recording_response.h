/*
 * Turns the callbacks of a request into a list of strings in arrival order, which a test compares
 * as a whole. Recording goes through one function that holds the lock for the append, so the list
 * can be read while another thread still delivers.
 */
#pragma once
// A response that writes down every call it gets, reading each row as the
// integer columns of its select list.
#include <libdb/params/db_int.h>
#include <libdb/response.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::libdb::testing {

class recording_response_t : public response_t {
public:
    explicit recording_response_t(int columns_ = 1, std::string name_ = {}) : columns(columns_), name(std::move(name_))
    {}

    void on_begin() override { add("begin"); }
    void on_row(params::get_visitor_t& visitor) override
    {
        std::string row = "row";
        // The visitor moves on by one column per fetch, so columns 7 and NULL give "row 7 null".
        for (int i = 0; i < columns; ++i) {
            params::db_int_t value;
            value.fetch(visitor);
            row += " " + (value.is_null ? std::string("null") : std::to_string(value.get_value()));
        }
        add(row);
    }
    void on_end() override { add("end"); }
    void on_complete() override
    {
        add("complete " + std::to_string(changes));
        // add has released the lock by now, so the hook may call events() without deadlock.
        if (then) {
            then();
        }
    }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lk(lock);
        return calls;
    }

    std::function<void()> then;

private:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lk(lock);
        calls.push_back(name.empty() ? what : name + " " + what);
    }

    int columns;
    std::string name;
    std::mutex lock;
    std::vector<std::string> calls;
};

}  // namespace zorvane::libdb::testing
