/*
 * Asks polkit over the system bus whether a process may perform an action, and turns the reply
 * into one of four answers plus a reason text. Each check() opens its own connection, sends the
 * call without blocking and runs its own loop until the reply callback has fired or the bus fails.
 * cancel() may come from another thread: it wakes every registered check, and each one sends its
 * own withdrawal. The mutex covers the set of wake-up descriptors, the meeting point of the two
 * methods.
 */
#include <libplatform/authority/linux/polkit_authority.h>

#include <libplatform/os/bus.h>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace zorvane::libplatform::authority {

namespace {

constexpr const char* polkit_name = "org.freedesktop.PolicyKit1";
constexpr const char* polkit_path = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* polkit_iface = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t allow_user_interaction = 0x1;
// A question on the screen waits for the user; past this the check counts as failed.
constexpr std::uint64_t user_timeout_us = 5ull * 60 * 1'000'000;

struct message_unref_t {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

// Lives on the stack of check() while the call is open. The reference in reply passes to check(),
// which must release it.
struct pending_t {
    bool done = false;
    sd_bus_message* reply = nullptr;
};

// The message is only lent for the length of the callback, so a reference is taken. Errors arrive
// here too, including the one sd-bus makes up when the call times out, so done alone does not mean
// a verdict.
int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* p = static_cast<pending_t*>(userdata);
    p->reply = sd_bus_message_ref(m);
    p->done = true;
    return 0;
}

}  // namespace

// Identifies a process by pid and start time, since a pid alone can be reused by a later process.
// A pid of 0 means the caller itself. On false, out is untouched.
bool process_subject(pid_t pid, subject_t& out)
{
    const std::string path = pid == 0 ? "/proc/self/stat" : "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The command name in parentheses may hold spaces and parentheses itself: the fields
    // after it start past the last ')'.
    const std::size_t close = line.rfind(')');
    const std::size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos || open == 0)
        return false;
    // The pid is read from the text before the name, so pid 0 also ends up as the real number:
    // "812 (my app) S 1 ..." gives 812.
    std::istringstream head(line.substr(0, open));
    long long id = 0;
    if (!(head >> id) || id <= 0)
        return false;
    // Fields 3 (state) to 22 (start time): the start time is the 20th after the name.
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Skips the 19 fields from 3 to 21, which leaves the stream at field 22. A line that ends
    // early fails here.
    for (int i = 3; i < 22; ++i)
        if (!(rest >> field))
            return false;
    unsigned long long start = 0;
    if (!(rest >> start))
        return false;
    out.pid = static_cast<std::uint32_t>(id);
    out.start_time = start;
    return true;
}

std::unique_ptr<authority_t> make_polkit_authority()
{
    subject_t self;
    // If its own stat line cannot be read, the subject still gets a pid, and only the start time
    // is left as subject_t set it up.
    if (!process_subject(0, self))
        self.pid = static_cast<std::uint32_t>(::getpid());
    return std::make_unique<polkit_authority_t>(self, user_timeout_us);
}

polkit_authority_t::polkit_authority_t(subject_t s, std::uint64_t timeout) : subject(s), timeout_us(timeout) {}

polkit_authority_t::~polkit_authority_t() = default;

void polkit_authority_t::cancel()
{
    // Held across the writes: check() removes its descriptor under this mutex before closing it,
    // so a write cannot reach a closed or reused number.
    libcore::threads::lock_guard_t lock(mutex_);
    const std::uint64_t one = 1;
    for (const int fd : waiting_)
        (void)!::write(fd, &one, sizeof one);
}

// Blocks the calling thread until there is an answer. reason is emptied first and stays empty only
// when the action is granted.
answer_e polkit_authority_t::check(const std::string& action_id, std::string& reason)
{
    reason.clear();
    os::bus_t bus;
    if (const int r = bus.open_system(); r < 0) {
        reason = std::string("no system bus: ") + std::strerror(-r);
        return answer_e::failed_k;
    }

    // Unique per check of this process, so a withdrawal names exactly this one.
    const std::string cancellation_id =
        "zorvane-" + std::to_string(subject.pid) + "-" + std::to_string(next_check.fetch_add(1) + 1);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &m, polkit_name, polkit_path, polkit_iface, "CheckAuthorization");
    std::unique_ptr<sd_bus_message, message_unref_t> call(m);
    // (sa{sv}) subject, s action, a{ss} details, u flags, s cancellation id
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "(sa{sv})", "unix-process", 2, "pid", "u", subject.pid, "start-time", "t",
                                  subject.start_time);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "sa{ss}us", action_id.c_str(), 0, allow_user_interaction,
                                  cancellation_id.c_str());
    if (r < 0) {
        reason = std::string("request not built: ") + std::strerror(-r);
        return answer_e::failed_k;
    }

    // A withdrawal (cancel()) wakes the wait through this descriptor.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        reason = std::string("no wake-up descriptor: ") + std::strerror(errno);
        return answer_e::failed_k;
    }
    {
        // Registered before the call is sent: a cancel() that comes before the first poll stays in
        // the eventfd counter and is seen then.
        libcore::threads::lock_guard_t lock(mutex_);
        waiting_.insert(wake);
    }
    pending_t pending;
    sd_bus_slot* slot = nullptr;
    r = sd_bus_call_async(bus.get(), &slot, call.get(), on_reply, &pending, timeout_us);
    bool withdrawn = false;
    // Positive from sd_bus_process means work was done and more may be queued, so it runs again
    // before sleeping; 0 means wait; negative ends the loop.
    while (r >= 0 && !pending.done) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r != 0)
            continue;
        // The bus's next deadline limits the poll, so the call's timeout is noticed even when
        // nothing arrives.
        std::uint64_t until = UINT64_MAX;
        sd_bus_get_timeout(bus.get(), &until);
        pollfd fds[2] = {{sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, os::poll_wait_ms(until)) < 0 && errno != EINTR) {
            r = -errno;
            break;
        }
        if ((fds[1].revents & POLLIN) && !withdrawn) {
            std::uint64_t count = 0;
            (void)!::read(wake, &count, sizeof count);
            // polkit answers the check itself with its Cancelled error.
            withdrawn = true;
            // No callback is given for this call: the loop goes on waiting for the reply to the
            // original check. If sending fails, the loop ends and the result is still cancelled_k.
            r = sd_bus_call_method_async(bus.get(), nullptr, polkit_name, polkit_path, polkit_iface,
                                         "CancelCheckAuthorization", nullptr, nullptr, "s", cancellation_id.c_str());
        }
    }
    // Dropped before pending goes out of scope, as the slot carries its address.
    sd_bus_slot_unref(slot);
    {
        libcore::threads::lock_guard_t lock(mutex_);
        waiting_.erase(wake);
    }
    ::close(wake);
    std::unique_ptr<sd_bus_message, message_unref_t> reply(pending.reply);
    // With no bus error and no reply, EIO stands in as the text.
    if (r < 0 || !reply) {
        reason = std::string("no answer: ") + std::strerror(r < 0 ? -r : EIO);
        return withdrawn ? answer_e::cancelled_k : answer_e::failed_k;
    }
    if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
        const sd_bus_error* err = sd_bus_message_get_error(reply.get());
        // After a withdrawal any error reply counts as cancelled. A normal reply that got in first
        // is still read for its verdict below.
        const bool cancelled = withdrawn || sd_bus_error_has_name(err, "org.freedesktop.PolicyKit1.Error.Cancelled");
        reason = err && err->message ? err->message : "error answer";
        return cancelled ? answer_e::cancelled_k : answer_e::failed_k;
    }

    int authorized = 0;
    int challenge = 0;
    bool dismissed = false;
    r = sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}");
    if (r > 0)
        r = sd_bus_message_read(reply.get(), "bb", &authorized, &challenge);
    if (r > 0)
        r = sd_bus_message_enter_container(reply.get(), 'a', "{ss}");
    // Reads one pair per round; 0 marks the end of the array and a negative value a malformed
    // reply.
    while (r > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        r = sd_bus_message_read(reply.get(), "{ss}", &key, &value);
        if (r > 0 && std::strcmp(key, "polkit.dismissed") == 0 && value && *value)
            dismissed = true;
    }
    if (r < 0) {
        reason = std::string("unreadable answer: ") + std::strerror(-r);
        return answer_e::failed_k;
    }
    // The order decides: a grant wins over the details, and a dismissal over the challenge flag.
    // For example 0, 1 with polkit.dismissed "true" gives cancelled_k, while 0, 1 with no details
    // gives refused_k, "not confirmed".
    if (authorized)
        return answer_e::granted_k;
    if (dismissed) {
        reason = "dismissed";
        return answer_e::cancelled_k;
    }
    reason = challenge ? "not confirmed" : "not authorized";
    return answer_e::refused_k;
}

}  // namespace zorvane::libplatform::authority
