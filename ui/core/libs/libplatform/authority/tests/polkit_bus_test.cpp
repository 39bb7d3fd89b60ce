// The polkit backend against a real message bus: a private dbus-daemon stands in for the
// system bus and a small service on it answers CheckAuthorization as polkit's authority
// does, recording what it was asked.
#include <libplatform/authority/fake/fake_authority.h>
#include <libplatform/authority/linux/polkit_authority.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <gtest/gtest.h>
#include <libplatform/testing/private_bus.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace authority = zorvane::libplatform::authority;
using authority::answer_e;

namespace {

enum class reply_e { granted, refused, challenge, dismissed, cancelled_error, other_error, held };

// One CheckAuthorization call as it arrived, copied out of the message so it outlives it.
struct request_t {
    std::string kind;
    std::map<std::string, std::string> subject;  // key -> "type:value"
    std::string action;
    std::size_t details = 0;
    std::uint32_t flags = 0;
    std::string cancellation_id;
};

// Answers CheckAuthorization with the reply set by answer() and records each call it could parse.
// The mutex guards what the bus handlers share with the test body, and the getters return copies,
// so a test can inspect them while the service runs.
class fake_polkit_t {
public:
    explicit fake_polkit_t(const std::string& address)
    {
        ready_ = stand_in_.start(address, "org.freedesktop.PolicyKit1", [this](sd_bus* bus) {
            return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                            "org.freedesktop.PolicyKit1.Authority", vtable, this) >= 0;
        });
    }
    // The service is stopped first because held_ is then walked without the lock. Questions nobody
    // withdrew still own a message reference, released here.
    ~fake_polkit_t()
    {
        stand_in_.stop();
        for (auto& [id, m] : held_)
            sd_bus_message_unref(m);
    }

    bool ready() const { return ready_; }
    void answer(reply_e r)
    {
        std::lock_guard lock(mutex_);
        reply_ = r;
    }
    std::vector<request_t> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> withdrawals()
    {
        std::lock_guard lock(mutex_);
        return withdrawals_;
    }

private:
    // Reads the (sa{sv}) argument and leaves the message positioned at the action that follows.
    // Returns a negative errno if the layout differs.
    static int read_subject(sd_bus_message* m, request_t& req)
    {
        const char* kind = nullptr;
        int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
        if (r > 0)
            r = sd_bus_message_read(m, "s", &kind);
        if (r > 0) {
            req.kind = kind;
            r = sd_bus_message_enter_container(m, 'a', "{sv}");
        }
        // Each round takes one dictionary entry; entering returns 0 once the array is used up,
        // which ends the loop without an error.
        while (r > 0) {
            r = sd_bus_message_enter_container(m, 'e', "sv");
            if (r <= 0)
                break;
            const char* key = nullptr;
            r = sd_bus_message_read(m, "s", &key);
            char type = 0;
            const char* contents = nullptr;
            // The variant's own signature is needed to enter it, and it also picks the branch
            // below. A pid of 42 sent as a 32-bit unsigned value is recorded as "u:42", so a test
            // notices a wrong wire type as well as a wrong value.
            if (r > 0)
                r = sd_bus_message_peek_type(m, &type, &contents);
            if (r > 0)
                r = sd_bus_message_enter_container(m, 'v', contents);
            if (r > 0 && std::strcmp(contents, "u") == 0) {
                std::uint32_t v = 0;
                r = sd_bus_message_read(m, "u", &v);
                req.subject[key] = "u:" + std::to_string(v);
            } else if (r > 0 && std::strcmp(contents, "t") == 0) {
                std::uint64_t v = 0;
                r = sd_bus_message_read(m, "t", &v);
                req.subject[key] = "t:" + std::to_string(v);
            } else if (r > 0) {
                // Any other type is noted by signature only, such as "s:?", and skipped so the
                // variant can still be closed.
                req.subject[key] = std::string(contents) + ":?";
                r = sd_bus_message_skip(m, contents);
            }
            if (r >= 0)
                r = sd_bus_message_exit_container(m);  // variant
            if (r >= 0)
                r = sd_bus_message_exit_container(m);  // entry
            // Keeps the loop going after a complete entry, whatever non-negative value the last
            // call gave.
            if (r >= 0)
                r = 1;
        }
        // Two levels are still open after the loop: the array, then the struct around it.
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
        return r;
    }

    // Handler for CheckAuthorization. Arguments have to be read in signature order: subject,
    // action, details, flags, cancellation id. userdata is the object passed when the vtable was
    // added.
    static int check(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<fake_polkit_t*>(userdata);
        request_t req;
        int r = read_subject(m, req);
        const char* action = nullptr;
        if (r >= 0)
            r = sd_bus_message_read(m, "s", &action);
        if (r >= 0) {
            req.action = action;
            r = sd_bus_message_enter_container(m, 'a', "{ss}");
        }
        // Only the number of details is kept; the client is expected to send none.
        while (r > 0) {
            const char* k = nullptr;
            const char* v = nullptr;
            r = sd_bus_message_read(m, "{ss}", &k, &v);
            if (r > 0)
                ++req.details;
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
        const char* cancel = nullptr;
        if (r >= 0)
            r = sd_bus_message_read(m, "us", &req.flags, &cancel);
        // A negative return makes sd-bus send the caller an error, and the request is not
        // recorded.
        if (r < 0)
            return r;
        req.cancellation_id = cancel;
        reply_e reply;
        {
            // Recorded before any answer goes out, so a client that has its reply finds its
            // request in requests(). The lock ends with this block because the held case takes it
            // again, and std::mutex is not recursive.
            std::lock_guard lock(self->mutex_);
            self->requests_.push_back(req);
            reply = self->reply_;
        }
        switch (reply) {
        case reply_e::held: {
            // Answered when the caller withdraws it, as a question left on the screen is.
            std::lock_guard lock(self->mutex_);
            // The extra reference keeps the call answerable after the handler returns; the 1 below
            // tells sd-bus it was handled, so no reply is sent now.
            self->held_.emplace_back(req.cancellation_id, sd_bus_message_ref(m));
            return 1;
        }
        case reply_e::cancelled_error:
            // sd_bus_error_set returns a negative errno for this name, and sd-bus sends the filled
            // error as the reply.
            return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Cancelled", "cancelled by the caller");
        case reply_e::other_error:
            return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Failed", "no such action");
        case reply_e::granted:
            // The values are authorized, challenge and the number of detail pairs, here 0.
            return sd_bus_reply_method_return(m, "(bba{ss})", 1, 0, 0);
        case reply_e::refused:
            return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 0);
        case reply_e::challenge:
            return sd_bus_reply_method_return(m, "(bba{ss})", 0, 1, 0);
        case reply_e::dismissed:
            // One detail pair follows the count of 1. Both flags are 0, so this detail alone sets
            // the reply apart from a plain refusal.
            return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 1, "polkit.dismissed", "true");
        }
        return -EINVAL;
    }

    // Handler for CancelCheckAuthorization. It answers two calls: the held check gets the
    // Cancelled error, then the withdrawal itself gets an empty reply.
    static int withdraw(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<fake_polkit_t*>(userdata);
        const char* id = nullptr;
        if (const int r = sd_bus_message_read(m, "s", &id); r < 0)
            return r;
        sd_bus_message* held = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            // Noted even when no held check has this id, so a test can count stray withdrawals.
            self->withdrawals_.push_back(id);
            for (auto it = self->held_.begin(); it != self->held_.end(); ++it)
                if (it->first == id) {
                    // The reference moves from the list to the local variable, so the message can
                    // be answered outside the lock and is released once.
                    held = it->second;
                    self->held_.erase(it);
                    break;
                }
        }
        if (held) {
            sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Cancelled", "withdrawn by the caller");
            sd_bus_reply_method_error(held, error);
            // error was borrowed to build the held check's reply. Freeing also resets it; left
            // set, it would be sent as the answer to the withdrawal too.
            sd_bus_error_free(error);
            sd_bus_message_unref(held);
        }
        return sd_bus_reply_method_return(m, "");
    }

    // The signatures must agree with what the two handlers read and return, since sd-bus checks
    // incoming calls against them.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", check, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CancelCheckAuthorization", "s", "", withdraw, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    std::mutex mutex_;
    reply_e reply_ = reply_e::refused;
    std::vector<request_t> requests_;
    std::vector<std::string> withdrawals_;
    // Cancellation id and the unanswered call; each entry owns one message reference.
    std::vector<std::pair<std::string, sd_bus_message*>> held_;
};

// Gives the tests below a bus of their own, with its address in address_ and a directory in dir_.
class polkit_bus : public zorvane::libplatform::testing::private_bus_test_t {};

// Maps each kind of reply to the client's answer. One client serves all cases, so it also shows
// that nothing carries over from one check to the next.
TEST_F(polkit_bus, answers_of_the_authority)
{
    fake_polkit_t polkit(address_);
    ASSERT_TRUE(polkit.ready());
    struct case_t {
        const char* name;
        reply_e reply;
        answer_e expected;
    };
    const case_t cases[] = {
        {"authorized", reply_e::granted, answer_e::granted_k},
        {"not authorized", reply_e::refused, answer_e::refused_k},
        {"challenge left unanswered", reply_e::challenge, answer_e::refused_k},
        {"dialog dismissed by the user", reply_e::dismissed, answer_e::cancelled_k},
        {"check cancelled", reply_e::cancelled_error, answer_e::cancelled_k},
        {"authority error", reply_e::other_error, answer_e::failed_k},
    };
    const auto client = authority::make_polkit_authority();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        polkit.answer(c.reply);
        // Filled beforehand so that the granted case proves check() empties it.
        std::string reason = "stale";
        EXPECT_EQ(client->check("org.example.act", reason), c.expected);
        if (c.expected == answer_e::granted_k)
            EXPECT_TRUE(reason.empty());
        else
            EXPECT_FALSE(reason.empty());
    }
}

TEST_F(polkit_bus, request_names_this_process_and_allows_interaction)
{
    fake_polkit_t polkit(address_);
    ASSERT_TRUE(polkit.ready());
    polkit.answer(reply_e::granted);
    std::string reason;
    ASSERT_EQ(authority::make_polkit_authority()->check("org.example.settings.unlock", reason), answer_e::granted_k);

    // Read separately from /proc, to compare with the start time that went over the bus.
    authority::subject_t self;
    ASSERT_TRUE(authority::process_subject(0, self));
    const auto requests = polkit.requests();
    ASSERT_EQ(requests.size(), 1u);
    const request_t& req = requests[0];
    EXPECT_EQ(req.kind, "unix-process");
    const std::map<std::string, std::string> subject = {
        {"pid", "u:" + std::to_string(::getpid())},
        {"start-time", "t:" + std::to_string(self.start_time)},
    };
    // Compares the whole map, so an additional key or a different wire type fails as well.
    EXPECT_EQ(req.subject, subject);
    EXPECT_EQ(req.action, "org.example.settings.unlock");
    EXPECT_EQ(req.details, 0u);
    EXPECT_EQ(req.flags, 1u);  // AllowUserInteraction
    // Each check has an id of its own, to be withdrawn by.
    EXPECT_EQ(req.cancellation_id.rfind("zorvane-" + std::to_string(::getpid()) + "-", 0), 0u) << req.cancellation_id;
}

TEST_F(polkit_bus, a_question_left_open_is_withdrawn_by_cancel)
{
    fake_polkit_t polkit(address_);
    ASSERT_TRUE(polkit.ready());
    polkit.answer(reply_e::held);
    const auto client = authority::make_polkit_authority();
    // Starts as an answer the test does not expect, so a check that never wrote its result would
    // show. The other thread writes got and reason; they are read only after join().
    answer_e got = answer_e::granted_k;
    std::string reason;
    std::thread asking([&] { got = client->check("org.example.act", reason); });
    // Positive signal: the authority holds the question.
    for (int i = 0; i < 500 && polkit.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above is bounded at 500 rounds of 10 ms, about 5 s. Cancelling before the question
    // is held would test a different path.
    ASSERT_EQ(polkit.requests().size(), 1u);
    client->cancel();
    asking.join();
    EXPECT_EQ(got, answer_e::cancelled_k);
    // The withdrawal must carry the very id the check was sent with.
    EXPECT_EQ(polkit.withdrawals(), std::vector<std::string>{polkit.requests()[0].cancellation_id});

    // A cancel with nothing under way touches no later check.
    client->cancel();
    polkit.answer(reply_e::granted);
    EXPECT_EQ(client->check("org.example.act", reason), answer_e::granted_k);
    // Still the one from the first check: the idle cancel() found no descriptor to write to.
    EXPECT_EQ(polkit.withdrawals().size(), 1u);
}

// The bus is up but nothing owns polkit's name, so the bus itself answers the call with an error.
// That must be failed_k and not a refusal.
TEST_F(polkit_bus, no_authority_on_the_bus_fails)
{
    std::string reason;
    EXPECT_EQ(authority::make_polkit_authority()->check("org.example.act", reason), answer_e::failed_k);
    EXPECT_FALSE(reason.empty());
}

TEST_F(polkit_bus, no_bus_at_all_fails)
{
    // Points the client at a socket path that does not exist, so opening the connection fails
    // before any request is built.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/nothing").c_str(), 1), 0);
    std::string reason;
    EXPECT_EQ(authority::make_polkit_authority()->check("org.example.act", reason), answer_e::failed_k);
    EXPECT_NE(reason.find("no system bus"), std::string::npos);
}

TEST(process_subject, start_time_read_past_an_awkward_command_name)
{
    // A child names itself with spaces and parentheses: the fields are found past the
    // last ')'.
    int ready[2];
    // The child writes one byte after renaming itself, so the parent does not read stat while the
    // old name is still there.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nine characters, within the 15 that Linux keeps for a thread name, so it is not cut
        // short.
        prctl(PR_SET_NAME, "a) (b 1 2", 0, 0, 0);
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
        // Stays alive so that its /proc entry can be read, until the parent kills it.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(child) + "/stat"), stat);
    // Makes sure the awkward name took effect; otherwise the test would pass without testing
    // anything.
    ASSERT_NE(stat.find("(a) (b 1 2)"), std::string::npos) << stat;
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string field;
    // Twenty reads, fields 3 to 22, each overwriting the last, so field ends as the start time in
    // text form.
    for (int i = 3; i <= 22; ++i)
        rest >> field;

    authority::subject_t other;
    ASSERT_TRUE(authority::process_subject(child, other));
    EXPECT_EQ(other.pid, static_cast<std::uint32_t>(child));
    EXPECT_EQ(std::to_string(other.start_time), field);
    kill(child, SIGKILL);
    // The child has to be reaped as well as killed: a zombie keeps its stat file, and the last
    // expectation needs it gone.
    waitpid(child, nullptr, 0);

    authority::subject_t self;
    ASSERT_TRUE(authority::process_subject(0, self));
    EXPECT_EQ(self.pid, static_cast<std::uint32_t>(::getpid()));
    // The parent started first, but the kernel counts in clock ticks, so both may fall in the same
    // one.
    EXPECT_LE(self.start_time, other.start_time);
    // A process gone is no subject.
    EXPECT_FALSE(authority::process_subject(child, other));
}

// Covers both paths of the fake: an answer queued beforehand, and a check that has to wait for
// one.
TEST(fake_authority, answers_in_order_and_records)
{
    authority::fake_authority_t fake;
    fake.push(answer_e::refused_k, "no");
    std::thread later([&] {
        // Waits for the second check to be asked, so the answer is pushed while that check is open
        // or about to wait.
        ASSERT_TRUE(fake.wait_asked(2, std::chrono::seconds(10)));
        fake.push(answer_e::granted_k);
    });
    std::string reason;
    EXPECT_EQ(fake.check("a", reason), answer_e::refused_k);
    EXPECT_EQ(reason, "no");
    // Nothing queued: the check waits for the test's answer.
    EXPECT_EQ(fake.check("b", reason), answer_e::granted_k);
    // The thread uses fake, so it must be finished before fake goes out of scope.
    later.join();
    EXPECT_EQ(fake.asked(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
