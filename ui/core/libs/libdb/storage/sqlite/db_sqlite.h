#pragma once
#include <libdb/params/get_visitor.h>
#include <libdb/params/set_visitor.h>
#include <libdb/storage/sqlite/cppsqlite3_db.h>
#include <libdb/storage/sqlite/cppsqlite3_exception.h>
#include <libdb/storage/sqlite/db_sqlite_cfg.h>
#include <libdb/storage/sqlite/statement_cache.h>
#include <libdb/storage/storage.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libdb::storage::sqlite {

// The SQLite storage. A request is bound and run on a statement compiled for
// its SQL text, kept per text and connection for the next request of the same
// shape (statement_cache_t); every SQLite failure is logged at ERROR, drops the
// request, so its response never completes, and finalizes its statement.
class db_sqlite_t : public storage_t {
public:
    // Binds the parameters of one request, placeholder after placeholder.
    class stmt_t : public params::set_visitor_t {
    public:
        void set_int(std::int32_t value) override { statement.bindIntAt(next_index++, value); }
        void set_int64(std::int64_t value) override { statement.bindInt64At(next_index++, value); }
        void set_wstring(const char16_t* text) override
        {
            borrow ? statement.bindText16RefAt(next_index++, text) : statement.bindText16At(next_index++, text);
        }
        void set_blob(const void* data, std::int32_t length) override
        {
            borrow ? statement.bindBlobRefAt(next_index++, data, length)
                   : statement.bindBlobAt(next_index++, data, length);
        }
        void set_null() override { statement.bindNullAt(next_index++); }

        CppSQLite3Statement statement;
        std::int32_t changes = 0;
        std::int32_t next_index = 1;
        // Text and bytes are bound without a copy: they belong to the request's
        // parameters, which outlive the run.
        bool borrow = false;
        // Where the statement goes back to after a clean run (null: nowhere),
        // and the cache's generation when it was taken.
        statement_cache_t::entry_t* slot = nullptr;
        std::uint64_t generation = 0;
    };

    // Reads the current row, column after column.
    class query_t : public params::get_visitor_t {
    public:
        bool eof() override { return query.atEnd(); }
        std::int32_t get_int(bool& is_null) override;
        std::int64_t get_int64(bool& is_null) override;
        const char16_t* get_wstring(bool& is_null) override;
        const void* get_blob(std::int32_t& length, bool& is_null) override;

        CppSQLite3Query query;
        std::int32_t column = 0;
    };

    explicit db_sqlite_t(std::shared_ptr<db_sqlite_cfg_t> cfg);
    ~db_sqlite_t() override;

    bool startup() override;
    void cleanup() override;
    bool execute_batch(const std::vector<std::shared_ptr<request_t>>& requests) override;
    bool execute_batch(std::vector<std::shared_ptr<request_t>>&& requests) override;
    bool execute_one(const std::shared_ptr<request_t>& request) override;
    bool exist_table(const std::string& name) override;

    virtual void on_request_done(const std::shared_ptr<request_t>& request);
    virtual bool run_dml(stmt_t& stmt, const std::shared_ptr<response_t>& response);
    virtual bool run_query(stmt_t& stmt, const std::shared_ptr<response_t>& response);

    bool is_open() const { return db != nullptr; }
    // Whether the last write failed for a reason of the file or the disk (full,
    // read-only, an I/O error): writing has stopped until one succeeds again.
    bool writing_stopped() const override { return write_stopped; }
    // A failure of the file or the disk rather than of one statement: a batch that
    // meets it is rolled back whole, so its owner may run it again later.
    static bool is_storage_failure(int code);
    // Statements kept for reuse.
    std::size_t cached_statements() const { return statements.size(); }

protected:
    bool execute(const std::shared_ptr<request_t>& request);

    // A batch's rows of one shape run on one statement held between them,
    // instead of one taken from the cache and handed back for each row; it goes
    // back when the shape changes and at the batch's end.
    struct held_t {
        stmt_t stmt;
        const std::string* text = nullptr;
    };
    bool execute_held(const std::shared_ptr<request_t>& request, held_t& held);
    void release_held(held_t& held);
    // Runs a batch in one transaction; with `owned`, the batch's own vector,
    // each request that ran cleanly is let go after its run.
    bool run_batch(const std::vector<std::shared_ptr<request_t>>& requests,
                   std::vector<std::shared_ptr<request_t>>* owned);
    bool compile(stmt_t& stmt, const sql_text_t& sql);
    bool prepare_request(stmt_t& stmt, request_t& request);
    // prepare_request for a plain request held in place (execute_held).
    bool bind_in_place(stmt_t& stmt, const request_t& request);
    bool exec_dml(stmt_t& stmt);
    bool exec_query(stmt_t& stmt, query_t& query);
    bool prepare_response(query_t& query, response_t& response);
    bool db_exec_dml(const char* sql);

    // A failed begin or commit must not leave a transaction open, or every later
    // write would be lost with it.
    bool begin_transaction();
    bool commit_transaction();
    void rollback_if_open();
    // After a clean run: the statement reset, its bindings cleared, and handed
    // back to the cache.
    void keep_statement(stmt_t& stmt, const request_t& request);

    // Every catch goes through here: the line is written, except that a failure of
    // the file or the disk is said once, when writing stops, and once when it resumes.
    void report(const char* op, const char* sql, const CppSQLite3Exception& e, bool plain = false);
    void note_write_done();
    void say_resumed();
    // Before a write: when the file was removed from its path (its folder deleted with
    // it), what the open file holds is written out there again and opened instead.
    void restore_if_removed();

    // SQLite's code of the last failure caught (0: none since it was taken).
    int last_code = 0;
    bool write_stopped = false;
    // Writing is said to have resumed once writes have gone through for this long
    // (or at the stop): on a full disk a small write at times finds room that the
    // next one does not, and writing would be said to stop and resume over and over.
    static constexpr std::uint64_t resume_confirm_ms = 10000;
    // When writes went through again after a failure (mono ms; 0: not pending).
    std::uint64_t resumed_at_ms = 0;
    bool restore_failed = false;
    bool open_file(const std::string& file, int busy_wait);

    // Responses of the changes run in the open transaction, completed when it commits;
    // false when one of them threw then.
    struct uncommitted_t {
        std::shared_ptr<response_t> response;
        sql_text_t sql;
    };
    std::vector<uncommitted_t> uncommitted;
    bool completions_ok = true;
    bool complete_committed();

    std::shared_ptr<CppSQLite3DB> db;
    // Declared after `db`: its statements go before the connection does.
    statement_cache_t statements;
};

}  // namespace zorvane::libdb::storage::sqlite
