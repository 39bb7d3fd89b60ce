/*
 * Exercises the application store: numbering, lookup, updates, listing and what survives in the
 * applications table. The store answers from memory once its start-up load has run, and table
 * writes follow later as queued requests. Tests therefore use flush() before checking rows with
 * SQL and restart() where the values have to come back from disk.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/app_info/db_app_info.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace data = zorvane::libpkt::data;
using strings = std::vector<std::string>;
using info_t = db_app_info_t::info_t;

// UTF-16LE bytes of ASCII text.
std::string wide(const std::string& text)
{
    // Goes by length, not up to a terminator, so a NUL inside the text is carried along as two
    // zero bytes; "app" becomes 6 bytes.
    std::string out;
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Builds a record whose path hash decides whether the store sees it as new or known. Type 0 is
// stored; type 2 is the one that is not.
info_t app(std::uint64_t hash, const std::string& path = "/usr/bin/app", std::uint32_t type = 0)
{
    info_t info;
    info.set_nt_path_hash(hash);
    info.set_nt_path(wide(path));
    info.mutable_app()->set_path(wide(path));
    info.mutable_app()->set_filename(wide("app"));
    info.mutable_app()->mutable_type()->set_type(type);
    info.mutable_app()->set_last_seen_timestamp(1000);
    return info;
}

// Builds the store unloaded, so tests can prepare rows or drop the table before start().
class app_info_test : public db_fixture_t {
protected:
    app_info_test() { make(); }
    ~app_info_test() override
    {
        if (apps) {
            apps->cleanup();
        }
        // Requests still queued run while their handler lives.
        close();
    }

    void make() { apps = std::make_unique<db_app_info_t>(*storage); }

    void start()
    {
        ASSERT_TRUE(apps->startup());
        drain();
        ASSERT_TRUE(apps->is_started());
    }

    // The old store's writes run in close() before it is destroyed; the new one then knows just
    // what the table holds.
    void restart()
    {
        apps->cleanup();
        close();
        apps.reset();
        open();
        make();
        start();
    }

    void flush()
    {
        apps->cleanup();
        drain();
    }

    // For new applications only: add_app() returns false for these and true for a known hash. The
    // record is passed by value because the call writes the assigned id into it.
    std::uint32_t add(info_t info)
    {
        EXPECT_FALSE(apps->add_app(info));
        return info.app().id();
    }

    // The answer is delivered by process(), without a database round trip, and has to come exactly
    // once with the same request id.
    std::vector<info_t> list(std::uint32_t request_id)
    {
        recorder_t<std::vector<info_t>> calls;
        apps->request_data(request_id, [&](std::uint32_t id, std::vector<info_t>& rows) {
            EXPECT_EQ(id, request_id);
            calls.add(rows);
        });
        apps->process();
        auto got = calls.take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::vector<info_t>{} : got[0];
    }

    std::unique_ptr<db_app_info_t> apps;
};

// Identifier 1 is reserved for the type that is not kept, so stored ones begin at 2. With a
// planted row of id 7, the next after a reload is 8.
TEST_F(app_info_test, identifiers_start_at_two_and_follow_the_largest_stored)
{
    start();
    EXPECT_EQ(add(app(10)), 2u);
    flush();
    exec("INSERT INTO applications (id, nt_path_hash) VALUES (7, 77);");
    restart();
    EXPECT_EQ(add(app(11)), 8u);
    // Same hash, later time: the call finds the stored record and overwrites the argument with it,
    // id included.
    info_t known = app(10);
    known.mutable_app()->set_last_seen_timestamp(5000);
    EXPECT_TRUE(apps->add_app(known));
    EXPECT_EQ(known.app().id(), 2u);
    EXPECT_EQ(known.app().last_seen_timestamp(), 1000u);  // the stored record wins
}

// Such applications share id 1, which cannot be looked up afterwards, so false here means "not
// known" however often one is added.
TEST_F(app_info_test, applications_of_the_unkept_type_get_id_one_and_are_not_stored)
{
    start();
    info_t system = app(20, "/sbin/x", 2);
    EXPECT_FALSE(apps->add_app(system));
    EXPECT_EQ(system.app().id(), 1u);
    info_t probe;
    probe.mutable_app()->set_id(1);
    EXPECT_FALSE(apps->find_app(probe));
    flush();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM applications;"), "0");
}

TEST_F(app_info_test, changes_within_a_flush_are_written_once_with_the_newest_data)
{
    start();
    const auto a = add(app(1));
    info_t changed = app(1);
    changed.mutable_app()->set_id(a);
    changed.mutable_app()->set_size(111);
    // The insert is still pending, so this change has to be merged into it: the row appears with
    // size 111.
    ASSERT_TRUE(apps->update_app(changed));
    flush();
    EXPECT_EQ(column("SELECT id || ':' || size FROM applications;"), strings{std::to_string(a) + ":111"});
    // Two updates with no flush between them; the later one, 333, is what reaches the row.
    for (std::uint64_t size : {222u, 333u}) {
        changed.mutable_app()->set_size(size);
        ASSERT_TRUE(apps->update_app(changed));
    }
    flush();
    EXPECT_EQ(column("SELECT id || ':' || size FROM applications;"), strings{std::to_string(a) + ":333"});
    info_t unknown = app(5);
    unknown.mutable_app()->set_id(99);
    EXPECT_FALSE(apps->update_app(unknown));
}

// An add needs the loaded table to pick an id, so it blocks until then, while an update is refused
// at once. The add runs on its own thread because this one has to perform the load that releases
// it.
TEST_F(app_info_test, before_the_load_updates_are_refused_and_adds_wait)
{
    info_t early = app(3);
    early.mutable_app()->set_id(2);
    EXPECT_FALSE(apps->update_app(early));
    std::atomic<bool> returned{false};
    std::uint32_t id = 0;
    std::thread adder([&] {
        info_t info = app(3);
        apps->add_app(info);
        id = info.app().id();
        returned = true;
    });
    EXPECT_FALSE(returned);
    ASSERT_TRUE(apps->startup());
    drain();
    // Joining before the load would wait forever; after it, the join also makes the plain id
    // variable safe to read.
    adder.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(id, 2u);
}

TEST_F(app_info_test, lists_carry_every_application_in_id_order)
{
    start();
    add(app(30));
    add(app(31));
    add(app(32));
    // Request id 0 gets the same full list as any other.
    for (std::uint32_t request : {0u, 12345u}) {
        auto rows = list(request);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].app().id(), 2u);
        EXPECT_EQ(rows[2].app().id(), 4u);
    }
}

// Covers values whose stored form differs from the one in memory, among them a path with an
// embedded NUL, an empty icon and a time beyond the signed 32-bit range.
TEST_F(app_info_test, fields_survive_a_restart)
{
    start();
    info_t full = app(40, std::string("/opt/a") + '\0' + "tail");
    auto* version = full.mutable_app()->mutable_version();
    version->set_major(1);
    version->set_minor(2);
    version->set_build(3);
    version->set_revision(4);
    full.mutable_app()->set_icon_data("");
    full.mutable_app()->set_last_seen_timestamp(3'000'000'000u);
    info_t verified = app(41, "/opt/b");
    verified.mutable_app()->mutable_verification()->set_status(data::application_t_verification_t::passed_k);
    verified.mutable_app()->mutable_verification()->set_timestamp(9);
    verified.set_app_hash("hash");
    const auto a = add(full);
    const auto b = add(verified);
    restart();
    // The four version parts share one integer, 16 bits each, with revision highest and major
    // lowest.
    EXPECT_EQ(scalar("SELECT version FROM applications WHERE id = " + std::to_string(a) + ";"),
              std::to_string((4ULL << 48) + (3ULL << 32) + (2ULL << 16) + 1));
    // Counts the first application alone: its empty icon is stored as NULL, yet reads back below
    // as present. The second has a verification blob.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM applications WHERE verify_status IS NULL AND icon_data IS NULL;"), "1");

    info_t got;
    got.mutable_app()->set_id(a);
    ASSERT_TRUE(apps->find_app(got));
    EXPECT_EQ(got.app().path(), wide("/opt/a"));  // stored up to the NUL
    EXPECT_EQ(got.app().version().revision(), 4u);
    EXPECT_EQ(got.app().version().major(), 1u);
    EXPECT_FALSE(got.app().has_verification());
    EXPECT_TRUE(got.app().has_icon_data());
    EXPECT_EQ(got.app().last_seen_timestamp(), 3'000'000'000u);

    got.mutable_app()->set_id(b);
    ASSERT_TRUE(apps->find_app(got));
    ASSERT_TRUE(got.app().has_verification());
    EXPECT_EQ(got.app().verification().status(), data::application_t_verification_t::passed_k);
    EXPECT_EQ(got.app_hash(), "hash");
}

// Of two rows with the same path hash the one with id 2 is kept, and its unreadable verification
// blob costs it just that field, not the whole row.
TEST_F(app_info_test, rows_with_a_known_hash_or_unreadable_verification_at_load)
{
    exec("INSERT INTO applications (id, nt_path_hash, verify_status) VALUES (2, 5, x'ff');");
    exec("INSERT INTO applications (id, nt_path_hash) VALUES (3, 5);");
    start();
    auto rows = list(0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].app().id(), 2u);
    EXPECT_FALSE(rows[0].app().has_verification());
    // Reusing 3 would collide with the row still in the table.
    EXPECT_EQ(add(app(6)), 4u);  // past the left-out row 3 too
}

TEST_F(app_info_test, a_failed_insert_is_written_again_and_the_id_stays)
{
    start();
    exec("CREATE TABLE fail_flag (x);");
    exec("INSERT INTO fail_flag VALUES (1);");
    // Aborts inserts while fail_flag holds a row, so deleting that row lets them through again
    // without touching the schema.
    exec("CREATE TRIGGER fail_insert BEFORE INSERT ON applications WHEN (SELECT COUNT(*) FROM fail_flag) > 0 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto a = add(app(50));
    flush();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM applications;"), "0");
    exec("DELETE FROM fail_flag;");
    info_t changed = app(50);
    changed.mutable_app()->set_id(a);
    changed.mutable_app()->set_size(5);
    // The row never reached the table, so this change has to go out as an insert under the id
    // already handed to the caller, not as an update matching nothing.
    ASSERT_TRUE(apps->update_app(changed));
    flush();
    EXPECT_EQ(column("SELECT id || ':' || size FROM applications;"), strings{std::to_string(a) + ":5"});
    restart();
    EXPECT_EQ(add(app(51)), a + 1);
}

// Adds wait for the load to finish, so a failed load has to count as finished too; otherwise the
// add below would never return. Numbering then begins at 2, as with an empty table.
TEST_F(app_info_test, failed_start_up_load_is_logged_and_does_not_block)
{
    exec("DROP TABLE applications;");
    start();
    EXPECT_EQ(add(app(60)), 2u);
    EXPECT_TRUE(contains(errors.lines(), "start-up load failed"));
}

}  // namespace
