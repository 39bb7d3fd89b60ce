/*
 * Makes the kernel track connections with counters for as long as a registration is active, and
 * puts the accounting setting back afterwards. start() stores the current accounting value in the
 * runtime folder, switches accounting on and loads an nftables table through run_nft(); stop()
 * removes the table, writes the value back and deletes the stored copy. The stored file outlives
 * the process, so the next start() takes the value from there instead of from the kernel. active_
 * ties the two together: it is set only once every step of start() has succeeded, and stop() does
 * nothing without it.
 */
#include <libplatform/device/linux/conntrack_setup.h>
#include <libplatform/device/linux/conntrack.h>

#include <libcore/log/log_mng.h>
#include <libplatform/os/nftables_lib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zorvane::libplatform::device {

// Only copies the options: nothing in the system changes until start() is called on the result.
std::unique_ptr<registration_t> make_linux_registration(const linux_options_t& options)
{
    return std::make_unique<lnx::conntrack_setup_t>(options);
}

namespace lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* start_fn = "zorvane::libplatform::device::lnx::conntrack_setup_t::start";
constexpr const char* stop_fn = "zorvane::libplatform::device::lnx::conntrack_setup_t::stop";
constexpr const char* acct_path = "/proc/sys/net/netfilter/nf_conntrack_acct";
constexpr const char* saved_name = "conntrack_acct.saved";

// Shared by setup and teardown, so both name the same family and table.
std::string table_json()
{
    std::string t = std::string("{\"family\":\"inet\",\"name\":\"") + table_name + "\"}";
    return t;
}

// Adding before deleting makes the delete succeed whether or not a crashed run left the table.
std::string setup_json()
{
    const std::string tbl = table_json();
    std::ostringstream s;
    // Priority -150 runs the chain after conntrack's own prerouting hook at -200, so a packet
    // already has its state when the rule reads it. The rule only counts and the policy is accept,
    // so no packet is dropped here.
    s << "{\"nftables\":["
      << "{\"add\":{\"table\":" << tbl << "}},"
      << "{\"delete\":{\"table\":" << tbl << "}},"
      << "{\"add\":{\"table\":" << tbl << "}},"
      << "{\"add\":{\"chain\":{\"family\":\"inet\",\"table\":\"" << table_name
      << "\",\"name\":\"track\",\"type\":\"filter\",\"hook\":\"prerouting\",\"prio\":-150,\"policy\":\"accept\"}}},"
      << "{\"add\":{\"rule\":{\"family\":\"inet\",\"table\":\"" << table_name << "\",\"chain\":\"track\","
      << "\"expr\":[{\"match\":{\"op\":\"in\",\"left\":{\"ct\":{\"key\":\"state\"}},\"right\":\"new\"}},"
      << "{\"counter\":null}]}}}"
      << "]}";
    return s.str();
}

// The add keeps the delete from failing when the table is already gone, for instance after a flush
// of the ruleset.
std::string teardown_json()
{
    const std::string tbl = table_json();
    return "{\"nftables\":[{\"add\":{\"table\":" + tbl + "}},{\"delete\":{\"table\":" + tbl + "}}]}";
}

// Takes the first line without its newline. An empty file still gives true with an empty `out`,
// which is why start() also checks for emptiness.
bool read_file(const std::string& path, std::string& out)
{
    std::ifstream f(path);
    if (!f)
        return false;
    std::getline(f, out);
    return true;
}

// stdio buffers the text, so a value the kernel rejects may show only when fclose flushes it: both
// results count. fclose stands first in the condition so that the file is closed even after a
// failed fputs.
bool write_file(const std::string& path, const std::string& value)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fputs(value.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// After an explicit stop() this does nothing, as active_ is already false.
conntrack_setup_t::~conntrack_setup_t() { stop(); }

std::string conntrack_setup_t::saved_path() const { return options_.runtime_dir + "/" + saved_name; }

bool conntrack_setup_t::run_nft(const std::string& json, std::string& message)
{
    const libplatform::os::nftables_lib_t lib;
    if (!lib.loaded()) {
        message = lib.error();
        return false;
    }
    const libplatform::os::nftables_api_t& nft = lib.api();
    nft_ctx* ctx = nft.ctx_new(NFT_CTX_DEFAULT);
    if (!ctx) {
        message = "nftables context cannot be made";
        return false;
    }
    nft.ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
    // Buffering keeps nft's output and errors off the process's stdout and stderr, and makes the
    // error text readable below.
    nft.ctx_buffer_output(ctx);
    nft.ctx_buffer_error(ctx);
    const int r = nft.run_cmd_from_buffer(ctx, json.c_str());
    if (r != 0) {
        const char* e = nft.ctx_get_error_buffer(ctx);
        // The text belongs to the context, so it is copied into `message` before ctx_free.
        message = e && *e ? e : "nftables refused the table";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
    }
    nft.ctx_free(ctx);
    return r == 0;
}

bool conntrack_setup_t::start(error_t& error)
{
    if (active_)
        return true;
    error = {};
    if (!conntrack_available()) {
        error = error_t::of(EPROTONOSUPPORT);
        log::logger.log_msg(log::ERROR,
                            "%s: conntrack is not available in this kernel (module nf_conntrack not loaded)", start_fn);
        return false;
    }
    ::mkdir(options_.runtime_dir.c_str(), 0755);
    // A saved value left by a crashed run is the one from before that run.
    std::string saved;
    // An empty saved file counts as none. Example: a run found 0, wrote 1 and crashed; the kernel
    // now says 1, but the file still says 0, and 0 is what stop() will restore.
    const bool leftover = read_file(saved_path(), saved) && !saved.empty();
    if (!leftover) {
        if (!read_file(acct_path, saved)) {
            error = error_t::of(errno ? errno : EIO);
            log::logger.log_msg(log::ERROR, "%s: %s cannot be read (%d: %s)", start_fn, acct_path, error.code,
                                std::strerror(error.code));
            return false;
        }
        if (!write_file(saved_path(), saved)) {
            error = error_t::of(errno ? errno : EIO);
            log::logger.log_msg(log::ERROR, "%s: %s cannot be written (%d: %s)", start_fn, saved_path().c_str(),
                                error.code, std::strerror(error.code));
            return false;
        }
    } else {
        log::logger.log_msg(log::HINT, "%s: cleaning up after an earlier run", start_fn);
    }
    // Accounting first: the kernel gives an entry its counters only as it makes it, and
    // the table makes it track the namespace, so an entry made in between (a connection
    // already open, picked up at its next packet) would never be counted.
    if (!write_file(acct_path, "1")) {
        error = error_t::of(errno ? errno : EIO);
        log::logger.log_msg(log::ERROR, "%s: conntrack accounting cannot be switched on (%d: %s)", start_fn, error.code,
                            std::strerror(error.code));
        // A file from an earlier run stays, as it is still the only record of the value to
        // restore; one made by this call goes.
        if (!leftover)
            ::unlink(saved_path().c_str());
        return false;
    }
    std::string message;
    if (!run_nft(setup_json(), message)) {
        // Without root the error is EPERM whatever nft's message says.
        const bool refused = message.find("Operation not permitted") != std::string::npos || ::geteuid() != 0;
        error = error_t::of(refused ? EPERM : EIO);
        log::logger.log_msg(log::ERROR, "%s: nftables table %s cannot be loaded: %s", start_fn, table_name,
                            message.c_str());
        // Undoes the accounting switch, so a failed start leaves the setting at the saved value.
        write_file(acct_path, saved);
        if (!leftover)
            ::unlink(saved_path().c_str());
        return false;
    }
    saved_acct = saved;
    active_ = true;
    log::logger.log_msg(log::EVENT, "%s: conntrack accounting on, table %s loaded", start_fn, table_name);
    return true;
}

void conntrack_setup_t::stop()
{
    if (!active_)
        return;
    std::string message;
    // A failure here is only logged, so the accounting value is still restored.
    if (!run_nft(teardown_json(), message))
        log::logger.log_msg(log::ERROR, "%s: nftables table %s cannot be removed: %s", stop_fn, table_name,
                            message.c_str());
    if (!write_file(acct_path, saved_acct))
        log::logger.log_msg(log::ERROR, "%s: conntrack accounting cannot be restored", stop_fn);
    ::unlink(saved_path().c_str());
    active_ = false;
}

}  // namespace lnx
}  // namespace zorvane::libplatform::device
