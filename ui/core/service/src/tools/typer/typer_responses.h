/*
 * Splits row collection into a shared template and one small class per query. The template owns
 * the rows and the callback, and the derived classes only add on_row, which appends one record per
 * call. On completion the callback receives the rows by mutable reference, so it can swap them out
 * instead of copying.
 */
#pragma once
// The row collectors of the type database's five queries. Each hands its rows to
// the callback installed by the typer, only when its query completed.
#include <tools/typer/data_typer.h>

#include <libdb/response.h>

#include <functional>
#include <utility>

namespace zorvane::service::tools {

template <class Rows>
class db_rows_response_t : public libdb::response_t {
public:
    using callback_t = std::function<void(Rows&)>;
    explicit db_rows_response_t(callback_t cb) : callback(std::move(cb)) {}
    void on_complete() override
    {
        // After a swap, rows holds whatever the receiver had before, and that is freed with the
        // response.
        if (callback)
            callback(rows);
    }

    Rows rows;

protected:
    callback_t callback;
};

class db_proto_desc_response_t : public db_rows_response_t<data_typer_t::protocols_t> {
public:
    // Not inherited like the others, because it also reserves space.
    explicit db_proto_desc_response_t(callback_t cb);
    void on_row(libdb::params::get_visitor_t& visitor) override;
};

class db_port_info_response_t : public db_rows_response_t<data_typer_t::ports_t> {
public:
    using db_rows_response_t::db_rows_response_t;
    void on_row(libdb::params::get_visitor_t& visitor) override;
};

// Collects into a map rather than a list, so it needs a function that forms the key.
class db_apps_info_response_t : public db_rows_response_t<data_typer_t::apps_t> {
public:
    using key_fn_t = std::function<std::u16string(const std::u16string&, const std::u16string&)>;
    db_apps_info_response_t(callback_t cb, key_fn_t key_fn)
        : db_rows_response_t(std::move(cb)), make_key(std::move(key_fn))
    {}
    void on_row(libdb::params::get_visitor_t& visitor) override;

private:
    // Called for each row without a check; an empty function would throw there.
    key_fn_t make_key;
};

class db_apps_proto_info_response_t : public db_rows_response_t<std::vector<data_typer_t::proto_info_t>> {
public:
    using db_rows_response_t::db_rows_response_t;
    void on_row(libdb::params::get_visitor_t& visitor) override;
};

class db_vendors_info_response_t : public db_rows_response_t<data_typer_t::vendors_t> {
public:
    using db_rows_response_t::db_rows_response_t;
    void on_row(libdb::params::get_visitor_t& visitor) override;
};

}  // namespace zorvane::service::tools
