/*
 * Runs the configuration manager against a real SQLite file in a temporary service root, with a
 * manual clock instead of real time. The fixture points ZORVANE_ROOT at the sandbox before
 * startup, collects announced configurations in a vector and checks that a request is answered
 * once. The tests change settings, step the clock and call on_timer and notify_changes themselves,
 * then read the rows through a connection of their own. The manager is one instance shared by the
 * tests, so it has to be stopped and its hooks and state store removed before the next one runs.
 */
#include <main_mng/config_mng/config_mng.h>

#include <tools/file_names.h>

#include <libcore/time/clock.h>
#include <libpkt/data/service_settings.h>
#include <libplatform/state/fake/fake_state.h>
#include <libplatform/state/state.h>
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/scram.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace clk = zorvane::libcore::clock;
using zorvane::service::manager::config_mng_t;

namespace {

// A new password as a client of this build sends it: the SCRAM keys.
pd::scram_credential_t scram_keys(const std::string& password)
{
    // Two calls with the same password give different keys, because each credential gets its own
    // salt; the settings test relies on this.
    zorvane::libtools::ssl::scram::credential_t k;
    EXPECT_TRUE(zorvane::libtools::ssl::scram::make_credential(password, k));
    pd::scram_credential_t c;
    c.set_salt(k.salt);
    c.set_iterations(k.iterations);
    c.set_stored_key(k.stored_key);
    c.set_server_key(k.server_key);
    return c;
}

// StoredKey from a guess, PBKDF2-HMAC-SHA256 at `rounds`: what testing one guess
// against a stolen record costs.
std::string stored_key_of_guess(const std::string& guess, const std::string& salt, int rounds)
{
    unsigned char salted[32], client_key[32], stored[32];
    unsigned int n = 0;
    // First step of SCRAM: the salted password, 32 bytes long like the SHA-256 output. The rounds
    // make this the costly part of a guess.
    PKCS5_PBKDF2_HMAC(guess.data(), static_cast<int>(guess.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), rounds, EVP_sha256(), sizeof salted, salted);
    // The label is fixed by the SCRAM standard, and 10 is its length without the closing zero. The
    // SHA-256 of this client key is the StoredKey.
    HMAC(EVP_sha256(), salted, sizeof salted, reinterpret_cast<const unsigned char*>("Client Key"), 10, client_key, &n);
    SHA256(client_key, sizeof client_key, stored);
    return std::string(reinterpret_cast<const char*>(stored), sizeof stored);
}

// Reads bytes unchanged, so the tests can search the database file for a password. A file that
// cannot be opened gives an empty string.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on file before the
// next startup reads it.
void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives 0 when the path cannot be examined, so a missing file fails a comparison with 0600 or
// 0644. The mask drops the file type bits.
unsigned mode_of(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Rows of config_data read beside the service, as another program would.
std::map<int, std::string> stored_rows(const std::string& db_path)
{
    std::map<int, std::string> rows;
    sqlite3* db = nullptr;
    // Opening read-only never creates the file, so a missing database shows up as an empty map and
    // not as a new file that the service would then find.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The service may be writing at this moment; this waits up to two seconds for its lock
        // before giving up.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        // Fails when the table does not exist yet, which also ends as an empty map.
        if (sqlite3_prepare_v2(db, "SELECT id, config FROM config_data;", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const void* blob = sqlite3_column_blob(st, 1);
                // SQLite owns the blob only until the next step, so the bytes are copied into the
                // map here.
                rows[sqlite3_column_int(st, 0)] =
                    std::string(static_cast<const char*>(blob), static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
            }
        }
        sqlite3_finalize(st);
    }
    // Runs after a failed open too, since SQLite may hand out a handle that still has to be
    // closed.
    sqlite3_close(db);
    return rows;
}

// Plants a record for the next startup to load. The table has to exist, so the service must have
// run once in this folder. A failed ASSERT leaves only this helper, not the test that called it.
void put_row(const std::string& db_path, int id, const std::string& blob)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &db));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO config_data(id, config) VALUES (?, ?);", -1,
                                            &st, nullptr));
    sqlite3_bind_int(st, 1, id);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Records one answer. The two messages depend on the request: current and built-in settings for a
// query, applied and failed values for a change.
struct settings_answer_t {
    int calls = 0;
    std::uint32_t request_id = 0;
    pd::ctrl_service_settings_t first;
    pd::ctrl_service_settings_t second;

    config_mng_t::settings_completion_t completion()
    {
        // Captures this, so the object has to live until the answer arrives. The messages are
        // copied because the references point to locals of the manager.
        return [this](std::uint32_t id, pd::ctrl_service_settings_t& a, pd::ctrl_service_settings_t& b) {
            ++calls;
            request_id = id;
            first = a;
            second = b;
        };
    }
};

// A sandboxed service root with its data folder, the manual clock and
// recording callbacks.
class config_mng_fixture : public ::testing::Test {
protected:
    // Order matters: the root has to be in the environment before the data folder is asked for,
    // and the folder has to exist before the type database is copied into it.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, which is why it gets a writable string and
        // the result is read back from it.
        std::string templ = (fs::temp_directory_path() / "config-mng-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(templ.data()));
        root = templ;
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
        folder = zorvane::service::get_data_folder();
        ASSERT_EQ(root + "/var/lib/Zorvane/service/", folder);
        fs::create_directories(folder);
        // Replaces the mode, leaving access to the owner alone whatever the umask was.
        fs::permissions(folder, fs::perms::owner_all);
        // The type database is shipped beside the program, not made by the service.
        fs::copy_file(ZV_TYPER_FIXTURE_DB, folder + zorvane::service::storage_file_name);
    }

    void TearDown() override
    {
        // Only a successful start is undone here; a test that stopped the manager itself has
        // cleared the flag.
        if (started)
            config_mng_t::instance().stop();
        // Takes away a store that a test put in, so that the shared manager does not carry it into
        // the next test.
        config_mng_t::instance().set_state_store(nullptr);
        ::unsetenv("ZORVANE_ROOT");
        // With an error code a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A log that writes at once into the sandbox.
    void with_log() { write_text(folder + "log.conf", "log_level_screen = 0\nlog_path = " + root + "/log/\n"); }

    // Joins the files of the log folder. With the error code a missing folder gives an empty
    // string and no exception.
    std::string log_text() const
    {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root + "/log", ec))
            all += read_text(e.path().string());
        return all;
    }

    // The callback refers to this fixture, so the manager must be stopped before the fixture goes
    // away. The result is kept for TearDown.
    bool start()
    {
        auto callbacks = std::make_shared<config_mng_t::complete_handlers_t>();
        callbacks->on_service_config = [this](const pd::ctrl_service_config_t& c) { announced.push_back(c); };
        started = config_mng_t::instance().startup(folder, callbacks);
        return started;
    }

    void stop()
    {
        config_mng_t::instance().stop();
        started = false;
    }

    // The 5 has no meaning beyond coming back with the answer. The second message is compared each
    // time, so the built-in settings are shown not to follow changes or server.conf.
    pd::ctrl_service_settings_t current_settings()
    {
        settings_answer_t answer;
        config_mng_t::instance().get_service_settings(5, answer.completion());
        EXPECT_EQ(1, answer.calls);
        EXPECT_EQ(5u, answer.request_id);
        EXPECT_EQ(pd::builtin_service_settings().SerializeAsString(), answer.second.SerializeAsString());
        return answer.first;
    }

    // The checks can follow at once because the manager calls the completion before it returns.
    // Here first holds what was applied and second what failed.
    settings_answer_t modify(const pd::ctrl_service_settings_t& request)
    {
        settings_answer_t answer;
        config_mng_t::instance().modify_service_settings(9, request, answer.completion());
        EXPECT_EQ(1, answer.calls);
        EXPECT_EQ(9u, answer.request_id);
        return answer;
    }

    // Lets the database thread run whatever was posted: it sleeps on the manual clock.
    std::map<int, std::string> rows_after_db_pass(std::size_t expected_rows)
    {
        std::map<int, std::string> rows;
        // At most 400 steps of 250 ms, that is 100 seconds of manual time, before the rows found
        // so far are returned.
        for (int i = 0; i < 400; ++i) {
            // The step must come after the thread has gone to sleep, or there would be nobody for
            // it to wake.
            if (!clk::wait_for_sleepers(1, 2000)) {
                ADD_FAILURE() << "the database thread does not run";
                break;
            }
            clk::step(250);
            rows = stored_rows(db_path());
            // With 0 expected rows this holds after the first step: the thread gets one pass to
            // write something that should not be there.
            if (rows.size() >= expected_rows)
                break;
        }
        return rows;
    }

    std::string db_path() const { return folder + "zorvane.db"; }

    // While this object lives, time moves only through step(), so the tests decide when a minute
    // has passed.
    clk::manual_clock_t clock;
    std::string root;
    std::string folder;
    bool started = false;
    std::vector<pd::ctrl_service_config_t> announced;
};

TEST_F(config_mng_fixture, empty_folder_builtin_settings_stored_after_a_minute_and_port_published)
{
    ASSERT_TRUE(start());
    auto& mng = config_mng_t::instance();
    EXPECT_EQ(folder, mng.get_data_folder());
    // Without server.conf or a stored record, the settings are the built-in ones, byte for byte.
    EXPECT_EQ(pd::builtin_service_settings().SerializeAsString(), current_settings().SerializeAsString());
    // The database holds the credentials, so only the owner may read it.
    EXPECT_EQ(0600u, mode_of(db_path()));
    EXPECT_FALSE(fs::exists(root + "/log"));  // no log.conf, no log

    mng.on_timer();  // the first tick stores at once: nothing has changed yet
    pd::ctrl_service_settings_t change;
    change.set_idle_timeout(600);
    modify(change);
    // The first tick set the deadline 60 seconds ahead, so a tick at 59 seconds must leave the
    // change in memory.
    clk::step(59'000);
    mng.on_timer();
    EXPECT_TRUE(rows_after_db_pass(0).empty());

    // Together with the 250 ms step inside rows_after_db_pass this makes 60,250 ms, past the
    // deadline.
    clk::step(1'000);
    mng.on_timer();
    const auto rows = rows_after_db_pass(1);
    ASSERT_EQ(1u, rows.count(1));
    pd::ctrl_service_config_t stored;
    ASSERT_TRUE(stored.ParseFromString(rows.at(1)));
    EXPECT_EQ(600u, stored.settings().idle_timeout());
    // No password was ever set, so the record has no credential at all, unlike one that was
    // cleared.
    EXPECT_FALSE(stored.has_password_hmac());

    mng.notify_changes();
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(600u, announced[0].settings().idle_timeout());
    // The first call took the id out of the set, so the count stays at one.
    mng.notify_changes();
    EXPECT_EQ(1u, announced.size());

    // No fake store is set here, so this goes through to the real state file in the sandbox.
    pd::ctrl_service_state_t state;
    state.mutable_local_listener()->set_port(26887);
    state.mutable_local_listener()->set_state(pd::ctrl_listener_info_t_state_t_states_e_listening_k);
    mng.push_service_state_update(state);
    const std::string state_file = zorvane::libplatform::state::state_file_path();
    EXPECT_EQ(root + "/var/lib/Zorvane/state", state_file);
    EXPECT_EQ("[State]\nLocalListeningPort=26887\n", read_text(state_file));
    // Readable for other users, unlike the database, so that their programs can find the port.
    EXPECT_EQ(0644u, mode_of(state_file));
}

TEST_F(config_mng_fixture, server_conf_overlay)
{
    struct case_t {
        const char* what;
        std::optional<std::string> file;
        std::uint32_t port, low, high;
        std::optional<std::string> address;
    };
    const case_t cases[] = {
        {"no file", std::nullopt, 7007, 7000, 8000, std::nullopt},
        {"port only", "bind_addr_port = 7100\n", 7100, 7000, 8000, "0.0.0.0"},
        {"empty file", "", 7007, 7000, 8000, "0.0.0.0"},
        {"address and range", "bind_addr_ip = 10.1.2.3\nport_range_low = 7200\nport_range_high = 7300\n", 7007, 7200,
         7300, "10.1.2.3"},
        {"inverted range", "port_range_low = 8000\nport_range_high = 7000\n", 7007, 7000, 8000, std::nullopt},
        {"inverted range unchecked", "port_range_select = 0\nport_range_low = 8000\nport_range_high = 7000\n", 7007,
         8000, 7000, "0.0.0.0"},
        {"equal bounds", "port_range_low = 7500\nport_range_high = 7500\n", 7007, 7500, 7500, "0.0.0.0"},
        {"allowed list has no effect", "allowed_addrs_list = 10.0.0.1\n", 7007, 7000, 8000, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        // The folder is shared by the cases, so the file of the previous one has to go first.
        fs::remove(folder + "server.conf");
        if (c.file)
            write_text(folder + "server.conf", *c.file);
        ASSERT_TRUE(start()) << c.what;
        const pd::ctrl_service_settings_t s = current_settings();
        EXPECT_EQ(c.port, s.main_listener().port()) << c.what;
        EXPECT_EQ(c.low, s.main_listener().low_port()) << c.what;
        EXPECT_EQ(c.high, s.main_listener().high_port()) << c.what;
        EXPECT_EQ(c.address.has_value(), s.main_listener().has_address()) << c.what;
        if (c.address) {
            EXPECT_EQ(*c.address, s.main_listener().address()) << c.what;
        }
        // Holds for the allowed_addrs_list case too: that key does not turn into a white list.
        EXPECT_FALSE(s.has_white_list()) << c.what;
        // The file speaks for the main listener only; the local one keeps its built-in values.
        EXPECT_EQ(pd::builtin_service_settings().local_listener().SerializeAsString(),
                  s.local_listener().SerializeAsString())
            << c.what;
        stop();
    }
}

TEST_F(config_mng_fixture, a_firewall_change_is_stored_at_the_next_pass_not_a_minute_later)
{
    ASSERT_TRUE(start());
    auto& mng = config_mng_t::instance();
    mng.on_timer();  // first tick: from now on stores wait a minute

    // A killed service comes back with what is stored: a stricter mode must not wait
    // for the minute, or the restart would undo it.
    pd::filter_info_t info;
    info.set_mode(pd::filter_info_t_modes_e_mode_ask_to_connect_k);
    // Marks the filter record as changed, which also sets the flag that on_timer looks at.
    mng.set_config(config_mng_t::filter_info_id, info);
    // Far short of a minute, so only that flag can let the next tick store.
    clk::step(250);
    mng.on_timer();
    const auto rows = rows_after_db_pass(1);
    ASSERT_EQ(1u, rows.count(config_mng_t::filter_info_id));
    pd::filter_info_t stored;
    ASSERT_TRUE(stored.ParseFromString(rows.at(config_mng_t::filter_info_id)));
    EXPECT_EQ(pd::filter_info_t_modes_e_mode_ask_to_connect_k, stored.mode());

    // Other settings still wait for their minute.
    pd::ctrl_service_settings_t change;
    change.set_idle_timeout(600);
    modify(change);
    clk::step(250);
    // The flag was used up by the earlier store, and a settings change does not set it again.
    mng.on_timer();
    // A second row does not come, so the helper uses up its 400 steps. Nothing is stored
    // meanwhile, however far the clock runs, because on_timer is not called in there.
    EXPECT_EQ(0u, rows_after_db_pass(2).count(config_mng_t::service_config_id));
}

TEST_F(config_mng_fixture, stored_record_replaces_builtin_settings_whole_after_restart)
{
    ASSERT_TRUE(start());
    pd::ctrl_service_settings_t change;
    change.set_remote_access(pd::ctrl_service_settings_t_states_e_enabled_k);
    *change.mutable_password_scram() = scram_keys("correct horse");
    change.mutable_main_listener()->set_port(7100);
    modify(change);
    stop();  // the last store runs before the database closes

    // Read after the stop without stepping the clock: the last store has to be on file by then.
    const auto rows = stored_rows(db_path());
    ASSERT_EQ(1u, rows.count(1));
    // Searches the raw file and not just the row, so a copy of the password in any page would be
    // found.
    EXPECT_EQ(std::string::npos, read_text(db_path()).find("correct horse"));
    // The record in zorvane.db: a guess is tested only through PBKDF2 at the stored
    // rounds, at least 100,000, with this service's own salt.
    {
        pd::ctrl_service_config_t file;
        ASSERT_TRUE(file.ParseFromString(rows.at(1)));
        const auto& k = file.password_scram();
        EXPECT_GE(k.iterations(), 100000u);
        EXPECT_EQ(32u, k.salt().size());
        // The older form of the credential must be absent or empty, or a guess could be tested
        // against it without the rounds.
        EXPECT_EQ(0u, file.password_hmac().ByteSizeLong());
        EXPECT_EQ(stored_key_of_guess("correct horse", k.salt(), static_cast<int>(k.iterations())), k.stored_key());
        // One round fewer and a much smaller count must both miss. This shows that the stored
        // number is the one the key was really made with.
        EXPECT_NE(stored_key_of_guess("correct horse", k.salt(), static_cast<int>(k.iterations()) - 1), k.stored_key());
        EXPECT_NE(stored_key_of_guess("correct horse", k.salt(), 4096), k.stored_key());
    }

    ASSERT_TRUE(start());
    pd::ctrl_service_settings_t s = current_settings();
    EXPECT_EQ(pd::ctrl_service_settings_t_states_e_enabled_k, s.remote_access());
    EXPECT_EQ(7100u, s.main_listener().port());
    // The password field belongs to requests and answers; the settings that are kept do not carry
    // it.
    EXPECT_FALSE(s.has_password());
    pd::ctrl_service_config_t config;
    ASSERT_TRUE(config_mng_t::instance().get_config(1, config));
    ASSERT_EQ(32u, config.password_scram().stored_key().size());
    // The keys survive the round trip through the database, so the same password still matches
    // after a restart.
    EXPECT_EQ(stored_key_of_guess("correct horse", config.password_scram().salt(),
                                  static_cast<int>(config.password_scram().iterations())),
              config.password_scram().stored_key());
    stop();

    // A record that lacks fields keeps lacking them: nothing is filled in from the built-in values.
    pd::ctrl_service_config_t partial;
    // Planted while the service is stopped, as a record with a single field.
    partial.mutable_settings()->set_idle_timeout(42);
    put_row(db_path(), 1, partial.SerializeAsString());
    ASSERT_TRUE(start());
    s = current_settings();
    // A byte comparison, so one added default would show. The two checks below name the listeners,
    // which the built-in settings do have.
    EXPECT_EQ(partial.settings().SerializeAsString(), s.SerializeAsString());
    EXPECT_FALSE(s.has_main_listener());
    EXPECT_FALSE(s.has_local_listener());
}

TEST_F(config_mng_fixture, unreadable_stored_records_leave_builtin_settings_with_an_error_line)
{
    with_log();
    // This first run creates the database and its table, which put_row needs.
    ASSERT_TRUE(start());
    stop();
    pd::filter_info_t info;
    info.set_mode(pd::filter_info_t_modes_e_mode_block_all_k);
    const struct {
        const char* what;
        std::string blob;
    } garbage[] = {
        {"cut varint", std::string("\x08\xff\xff", 3)},
        {"length past the end", std::string("\x0a\x7f\x01", 3)},
        {"end-group tag", std::string("\x0c", 1)},
    };
    for (const auto& g : garbage) {
        put_row(db_path(), 1, g.blob);
        // An id that on_config_rows does not know. It has to be passed over without an error line,
        // which the last check confirms.
        put_row(db_path(), 2, "ignored");
        // A good record beside the bad one: it must still load, so one failure does not end the
        // loop.
        put_row(db_path(), 3, info.SerializeAsString());
        ASSERT_TRUE(start()) << g.what;
        EXPECT_EQ(pd::builtin_service_settings().SerializeAsString(), current_settings().SerializeAsString()) << g.what;
        pd::filter_info_t loaded;
        EXPECT_TRUE(config_mng_t::instance().get_config(3, loaded)) << g.what;
        EXPECT_EQ(info.SerializeAsString(), loaded.SerializeAsString()) << g.what;
        stop();
    }
    // Read once after the last round, so it covers the three damaged records together.
    const std::string log = log_text();
    EXPECT_NE(std::string::npos,
              log.find("zorvane::service::manager::config_mng_t::on_config_rows: stored record 1 cannot be read"));
    EXPECT_EQ(std::string::npos, log.find("stored record 2"));
}

TEST_F(config_mng_fixture, settings_changes_answer_applied_and_failed)
{
    with_log();
    ASSERT_TRUE(start());
    auto& mng = config_mng_t::instance();
    mng.on_timer();  // first tick: from now on stores wait a minute
    // The WORKER sleeps between its timer steps: a change to announce wakes it.
    int wakes = 0;
    // Runs inside the modify call while the manager holds its lock, so it only counts.
    mng.on_changed = [&] { ++wakes; };
    // The manager outlives this test and the hook refers to a local. The destructor removes it
    // even when an ASSERT returns early.
    struct unhook_t {
        ~unhook_t() { config_mng_t::instance().on_changed = nullptr; }
    } unhook;

    // Each function fills in an empty message, so a case lists just the fields it sends or
    // expects. A field that is not mentioned has to be absent from the answer.
    struct case_t {
        const char* what;
        std::function<void(pd::ctrl_service_settings_t&)> request;
        std::function<void(pd::ctrl_service_settings_t&)> applied;
        std::function<void(pd::ctrl_service_settings_t&)> failed;
        bool announced;
    };
    // The cases run in this order on one configuration, so later ones see what earlier ones
    // applied: the main port stays 7100 from the third case on.
    const case_t cases[] = {
        {"same idle timeout: answered, not a change", [](auto& r) { r.set_idle_timeout(300); },
         [](auto& a) { a.set_idle_timeout(300); }, [](auto&) {}, false},
        {"empty request still answered", [](auto&) {}, [](auto&) {}, [](auto&) {}, false},
        {"main port", [](auto& r) { r.mutable_main_listener()->set_port(7100); },
         [](auto& a) { a.mutable_main_listener()->set_port(7100); }, [](auto&) {}, true},
        {"local listener and bind address ignored",
         [](auto& r) {
             // Neither field shows up in the answer, as applied or as failed: they are dropped
             // without a word.
             r.mutable_local_listener()->set_port(1234);
             r.mutable_main_listener()->set_address("10.0.0.1");
         },
         [](auto&) {}, [](auto&) {}, false},
        {"port out of range refused", [](auto& r) { r.mutable_main_listener()->set_port(70000); }, [](auto&) {},
         [](auto& f) { f.mutable_main_listener()->set_port(70000); }, false},
        {"inverted range refused, good switch applied",
         [](auto& r) {
             // A refused range must not hold back the other fields of the same request.
             r.set_remote_access(pd::ctrl_service_settings_t_states_e_enabled_k);
             r.mutable_main_listener()->set_low_port(9000);
             r.mutable_main_listener()->set_high_port(8500);
         },
         [](auto& a) { a.set_remote_access(pd::ctrl_service_settings_t_states_e_enabled_k); },
         [](auto& f) {
             // Both bounds come back. Each is a valid port, but 9000 > 8500 makes the pair
             // useless.
             f.mutable_main_listener()->set_high_port(8500);
             f.mutable_main_listener()->set_low_port(9000);
         },
         true},
        {"unchanged white list is still a change", [](auto& r) { r.mutable_white_list(); },
         [](auto& a) { a.mutable_white_list(); }, [](auto&) {}, true},
        {"empty password clears the credential", [](auto& r) { r.set_password(""); },
         [](auto& a) { a.set_password(""); }, [](auto&) {}, true},
    };
    for (const auto& c : cases) {
        pd::ctrl_service_settings_t request, applied, failed;
        c.request(request);
        c.applied(applied);
        c.failed(failed);
        // Reset so that a wake-up from an earlier case cannot satisfy this one.
        wakes = 0;
        const auto answer = modify(request);
        EXPECT_EQ(applied.SerializeAsString(), answer.first.SerializeAsString()) << c.what;
        EXPECT_EQ(failed.SerializeAsString(), answer.second.SerializeAsString()) << c.what;
        if (c.announced) {
            EXPECT_GE(wakes, 1) << c.what;
        }
        // Emptied first, so the count below is that of this case alone: one announcement for a
        // change, none for a request that altered nothing.
        announced.clear();
        mng.notify_changes();
        EXPECT_EQ(c.announced ? 1u : 0u, announced.size()) << c.what;
    }
    // The refused requests left no trace: the port is the last good one and the bounds are still
    // the built-in 7000 and 8000.
    pd::ctrl_service_settings_t s = current_settings();
    EXPECT_EQ(7100u, s.main_listener().port());
    EXPECT_EQ(7000u, s.main_listener().low_port());
    EXPECT_EQ(8000u, s.main_listener().high_port());
    EXPECT_FALSE(s.main_listener().has_address());
    pd::ctrl_service_config_t config;
    ASSERT_TRUE(mng.get_config(1, config));
    // A cleared password leaves a credential that is present but empty, which differs from one
    // that was never set.
    EXPECT_TRUE(config.has_password_hmac());
    EXPECT_EQ(0u, config.password_hmac().ByteSizeLong());

    // A password: the keys the client made, a placeholder in the answer.
    std::string digests[2];
    // The same password is set twice. The stored keys have to differ, since the client salts each
    // one anew.
    for (auto& digest : digests) {
        pd::ctrl_service_settings_t request;
        *request.mutable_password_scram() = scram_keys("s3cr3t-pass");
        const auto answer = modify(request);
        // The answer confirms the password with a placeholder of eight bytes; the keys themselves
        // are not sent back.
        ASSERT_EQ(8u, answer.first.password().size());
        EXPECT_FALSE(answer.first.has_password_scram());
        EXPECT_FALSE(answer.second.has_password());
        ASSERT_TRUE(mng.get_config(1, config));
        // The keys are stored just as the client made them, without being computed again.
        EXPECT_EQ(request.password_scram().SerializeAsString(), config.password_scram().SerializeAsString());
        digest = config.password_scram().stored_key();
        // The keys belong in the record's own field and not in the settings, which are handed out
        // to clients.
        EXPECT_FALSE(config.settings().has_password());
        EXPECT_FALSE(config.settings().has_password_scram());
    }
    EXPECT_NE(digests[0], digests[1]);
    // The earlier clients' secret is refused: no verifier of the earlier form is made again.
    {
        pd::ctrl_service_settings_t request;
        request.set_password("s3cr3t-pass");
        const auto answer = modify(request);
        EXPECT_FALSE(answer.first.has_password());
        // The refusal too carries the placeholder and not the text that was sent: "s3cr3t-pass"
        // has eleven characters, the answer eight.
        EXPECT_EQ(8u, answer.second.password().size());
        pd::ctrl_service_config_t after;
        ASSERT_TRUE(mng.get_config(1, after));
        // A byte comparison with the record from before the request: a refused password must not
        // touch the keys in force.
        EXPECT_EQ(config.SerializeAsString(), after.SerializeAsString());
    }

    // Many changes within the minute are one row, written at the next store.
    clk::step(60'000);
    // A full minute after the first tick, so this store is due and writes the final state, which
    // is compared below.
    mng.on_timer();
    const auto rows = rows_after_db_pass(1);
    ASSERT_EQ(1u, rows.size());
    pd::ctrl_service_config_t stored;
    ASSERT_TRUE(stored.ParseFromString(rows.at(1)));
    EXPECT_EQ(config.SerializeAsString(), stored.SerializeAsString());
    stop();
    // The plain password did reach the manager in the last request, so its absence from log and
    // database is a real check.
    EXPECT_EQ(std::string::npos, log_text().find("s3cr3t-pass"));
    EXPECT_EQ(std::string::npos, read_text(db_path()).find("s3cr3t-pass"));
}

TEST_F(config_mng_fixture, local_port_published_only_when_the_local_listener_listens)
{
    with_log();
    ASSERT_TRUE(start());
    auto fake = std::make_unique<zorvane::libplatform::state::fake_state_t>();
    // The manager takes ownership of the fake. This pointer stays usable only while the manager
    // keeps that store, which is until TearDown.
    auto* store = fake.get();
    auto& mng = config_mng_t::instance();
    // Set after the start, so that the writes counted below go to the fake and not to the state
    // file.
    mng.set_state_store(std::move(fake));

    using st = pd::ctrl_listener_info_t_state_t;
    struct case_t {
        const char* what;
        std::optional<pd::ctrl_listener_info_t_state_t_states_e> local;
        bool main;
        bool written;
    };
    // The main listener never counts: in the last two cases it listens, yet nothing is written.
    const case_t cases[] = {
        {"local listening", pd::ctrl_listener_info_t_state_t_states_e_listening_k, false, true},
        {"local failed", pd::ctrl_listener_info_t_state_t_states_e_failed_k, false, false},
        {"local not started", pd::ctrl_listener_info_t_state_t_states_e_not_started_k, true, false},
        {"main only", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // The fake keeps its writes across the cases, so each one is judged by the difference.
        const std::size_t before = store->writes().size();
        pd::ctrl_service_state_t state;
        // Without a value the message has no local listener at all, which is a different path from
        // one that is not listening.
        if (c.local) {
            state.mutable_local_listener()->set_port(20001);
            state.mutable_local_listener()->set_state(*c.local);
        }
        if (c.main) {
            state.mutable_remote_listener()->set_port(7007);
            state.mutable_remote_listener()->set_state(pd::ctrl_listener_info_t_state_t_states_e_listening_k);
        }
        mng.push_service_state_update(state);
        EXPECT_EQ(before + (c.written ? 1 : 0), store->writes().size()) << c.what;
    }
    ASSERT_FALSE(store->writes().empty());
    // Section and name are what other programs look the port up by, so they are checked word for
    // word.
    EXPECT_EQ("State", store->writes()[0].section);
    EXPECT_EQ("LocalListeningPort", store->writes()[0].name);
    EXPECT_EQ(20001u, store->writes()[0].value);
    (void)sizeof(st);

    pd::ctrl_service_state_t listening;
    listening.mutable_local_listener()->set_port(20002);
    listening.mutable_local_listener()->set_state(pd::ctrl_listener_info_t_state_t_states_e_listening_k);
    // The method returns nothing, so the log is the only place where a failed write can be seen.
    // The two failures have to give different lines.
    store->fail_with(zorvane::libplatform::state::result_e::open_failed_k);
    mng.push_service_state_update(listening);
    store->fail_with(zorvane::libplatform::state::result_e::write_failed_k);
    mng.push_service_state_update(listening);
    const std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("push_service_state_update: could not open registry key"));
    EXPECT_NE(std::string::npos, log.find("push_service_state_update: could not set registry value"));
}

TEST_F(config_mng_fixture, failed_starts_clean_up)
{
    with_log();
    auto& mng = config_mng_t::instance();
    auto callbacks = std::make_shared<config_mng_t::complete_handlers_t>();
    // Without a folder nothing can start, and the manager must not keep one it did not start with.
    EXPECT_FALSE(mng.startup("", callbacks));
    EXPECT_TRUE(mng.get_data_folder().empty());

    // The type database cannot be opened: the service database was started and is closed again.
    write_text(folder + "zorvane.conf", "storage_path = " + root + "/missing.db\n");
    // The started flag stays false here, so TearDown does not stop the manager again.
    EXPECT_FALSE(start());
    EXPECT_TRUE(mng.get_data_folder().empty());
    // The file is there because the service database opens before the type database. It shows that
    // the failure came at the later step and had something to undo.
    EXPECT_TRUE(fs::exists(db_path()));
    const std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("Unable to initialize helper tools"));
    // The failed start goes through the normal shutdown, seen here by its closing line.
    EXPECT_NE(std::string::npos, log.find("Service shut down."));
}

TEST_F(config_mng_fixture, main_configuration_paths)
{
    with_log();
    // The db names are relative to the data folder. That folder lies four levels below the root,
    // so four steps up lead to elsewhere.db in the root itself.
    const struct {
        const char* what;
        std::string file;
        std::string db;
    } cases[] = {
        {"empty key gives the default", "db_file_path =\n", "zorvane.db"},
        {"configured path used as written", "db_file_path = " + root + "/elsewhere.db\n", "../../../../elsewhere.db"},
    };
    for (const auto& c : cases) {
        write_text(folder + "zorvane.conf", c.file);
        ASSERT_TRUE(start()) << c.what;
        // The file is read at startup, so the next case needs a stopped manager to take effect.
        stop();
        EXPECT_TRUE(fs::exists(folder + c.db)) << c.what;
    }
    const std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("Main configuration file loaded: " + folder + "zorvane.conf"));
    // No case sets geoip_db_path, so this is the default inside the data folder.
    EXPECT_NE(std::string::npos, log.find("GeoIP storage path " + folder + "GeoIP.dat"));
}

}  // namespace
