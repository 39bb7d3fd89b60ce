// The netlink dump's reading: crafted answers played through the dump's two socket
// calls (cut datagrams, interrupted dumps, other senders, errors), and a forged answer
// from another process's socket against the kernel's real one.
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libplatform::os;

// The port id of the asking socket. run_dump() is told the same number, so a message made with
// another one counts as somebody else's.
constexpr std::uint32_t our_port = 4242;
// Above the range that netlink keeps for control messages such as NLMSG_DONE and NLMSG_ERROR, so
// it can only be taken for data.
constexpr std::uint16_t data_type = 0x20;

// One message: header, then `payload`, padded to the alignment.
std::string message(std::uint16_t type, std::uint32_t seq, std::uint16_t flags = NLM_F_MULTI,
                    const std::string& payload = {}, std::uint32_t pid = our_port)
{
    nlmsghdr h{};
    // The length leaves the padding out, though the string is padded: a message with a 4-byte
    // payload is 20 bytes, and the next one can be appended directly.
    h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = pid;
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    out += payload;
    out.resize(NLMSG_ALIGN(out.size()), '\0');
    return out;
}

std::string int_bytes(int v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// A data message whose payload names it, so a test sees which ones were handed on.
std::string entry(std::uint32_t seq, int id, std::uint16_t flags = NLM_F_MULTI, std::uint32_t pid = our_port)
{
    return message(data_type, seq, flags, int_bytes(id), pid);
}

std::string done(std::uint32_t seq, int code = 0, std::uint16_t flags = NLM_F_MULTI)
{
    // The end of a dump carries the dump's result as an int, 0 or a negative errno value, so an
    // end is not in itself a success.
    return message(NLMSG_DONE, seq, flags, int_bytes(code));
}

// An error message with code 0 is an acknowledgement; other codes are negative errno values, as
// the kernel sends them.
std::string error_msg(std::uint32_t seq, int code)
{
    nlmsgerr e{};
    e.error = code;
    return message(NLMSG_ERROR, seq, 0, std::string(reinterpret_cast<const char*>(&e), sizeof e));
}

// A datagram of the script, made when it is received from the sequence asked last.
struct datagram_script_t {
    // A function and not a string, because the sequence is chosen by run_dump() and is known only
    // once the request has been sent.
    std::function<std::string(std::uint32_t seq)> bytes;
    // The port id of the sending socket; 0 is the kernel, and another value marks a datagram that
    // must not count.
    std::uint32_t sender = 0;
    std::size_t cut_to = 0;  // > 0: the buffer holds only this much of it
};

// The kernel's side played from a script: records the requests, answers in turn,
// and when the script is used up answers nothing in time.
class scripted_io_t : public dump_io_t {
public:
    explicit scripted_io_t(std::vector<datagram_script_t> script) : script_(script.begin(), script.end()) {}

    // Checks that run_dump() has completed the header, with the full length and the dump flags,
    // and keeps the sequence for the answers that receive() makes.
    bool send(const void* data, std::size_t length, zorvane::libplatform::error_t&) override
    {
        nlmsghdr h;
        std::memcpy(&h, data, sizeof h);
        EXPECT_EQ(h.nlmsg_len, length);
        EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
        seqs.push_back(h.nlmsg_seq);
        return true;
    }

    bool receive(char* buf, std::size_t size, datagram_t& out, zorvane::libplatform::error_t& error) override
    {
        if (script_.empty()) {
            // What a socket with a receive time-out reports when nothing came, so an exhausted
            // script looks like a silent kernel and the test cannot hang.
            error = {"recvmsg", EAGAIN};
            return false;
        }
        const datagram_script_t d = script_.front();
        script_.pop_front();
        // Made for the latest request, so after a restart the following datagrams of the script
        // carry the new sequence.
        std::string bytes = d.bytes(seqs.empty() ? 0 : seqs.back());
        // A cut of the script is reported as a datagram that did not fit the buffer, and only the
        // part that did fit is copied.
        out.truncated = d.cut_to > 0 && d.cut_to < bytes.size();
        if (out.truncated)
            bytes.resize(d.cut_to);
        out.length = std::min(bytes.size(), size);
        out.sender = d.sender;
        std::memcpy(buf, bytes.data(), out.length);
        return true;
    }

    // Datagrams not yet received; a test uses it to see that a failed dump was still read to its
    // end.
    std::size_t left() const { return script_.size(); }
    std::vector<std::uint32_t> seqs;

private:
    std::deque<datagram_script_t> script_;
};

datagram_script_t kernel(std::function<std::string(std::uint32_t)> f) { return {std::move(f), 0, 0}; }

// One dump played through scripted_io_t: the datagrams to answer with, and what run_dump() must
// return, hand on and send for them.
struct dump_case_t {
    const char* name;
    std::vector<datagram_script_t> script;
    bool ok;
    std::uint32_t error;    // when not ok
    std::vector<int> kept;  // the entries the caller holds at the end
    std::size_t requests;   // tries sent
};

class dump_cases : public ::testing::TestWithParam<dump_case_t> {};

// Checks the result together with its side effects: what was handed on, how often the caller was
// told to start afresh, and how many requests went out.
TEST_P(dump_cases, reads_only_the_kernels_whole_answer)
{
    const dump_case_t& c = GetParam();
    scripted_io_t io(c.script);
    // The number is raised before it is used, so the first request carries 8 and a second try 9.
    std::uint32_t seq = 7;
    struct {
        nlmsghdr h;
        char body[16];
    } req{};
    // Only the type is filled in. Length, flags and sequence are left for run_dump(), and the
    // script's send() checks the first two.
    req.h.nlmsg_type = 18;
    std::vector<char> buf(4096);
    std::vector<int> kept;
    int restarts = 0;
    zorvane::libplatform::error_t error;
    const bool ok = run_dump(
        io, our_port, seq, &req.h, sizeof req, buf.data(), buf.size(),
        [&](const nlmsghdr* h) {
            // The end, acknowledgements and errors are run_dump()'s own business and must not
            // reach the caller.
            ASSERT_EQ(h->nlmsg_type, data_type);
            int id = 0;
            std::memcpy(&id, NLMSG_DATA(h), sizeof id);
            kept.push_back(id);
        },
        [&] {
            ++restarts;
            // What an interrupted try handed on may be out of date or come again in the next one,
            // so the caller drops it. At the end `kept` holds the last try's entries only.
            kept.clear();
        },
        error);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
        EXPECT_EQ(error.code, static_cast<int>(c.error)) << error.text();
        EXPECT_FALSE(error.what.empty());
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(io.seqs.size(), c.requests);
    EXPECT_EQ(restarts, static_cast<int>(c.requests) - 1);
    // Each try asks with a sequence of its own.
    for (std::size_t i = 0; i < io.seqs.size(); ++i)
        EXPECT_EQ(io.seqs[i], 8 + i);
    // A failed answer is still read to its end: nothing of it waits for the next request.
    if (c.error != EAGAIN) {
        EXPECT_EQ(io.left(), 0u);
    }
}

// An entry is 20 bytes. The cut case keeps 30 of 60, so its first entry is whole, yet none is
// expected: a truncated datagram is refused as a whole. Errors found later, between messages,
// leave the entries already handed on. An interrupted dump is asked up to three times and then
// fails with EINTR.
const auto cases = ::testing::Values(
    dump_case_t{"whole_answer_in_two_datagrams",
                {kernel([](auto s) { return entry(s, 1) + entry(s, 2); }),
                 kernel([](auto s) { return entry(s, 3) + done(s); })},
                true,
                0,
                {1, 2, 3},
                1},
    dump_case_t{"another_sender_is_passed_over",
                {{[](auto s) { return entry(s, 66) + done(s); }, 31337, 0},
                 kernel([](auto s) { return entry(s, 1) + done(s); })},
                true,
                0,
                {1},
                1},
    dump_case_t{"other_port_and_earlier_sequence_are_passed_over",
                {kernel([](auto s) {
                     // Here the end with the earlier sequence must not finish the dump: entry 1
                     // comes after it and the real end only in the next datagram.
                     return entry(s, 66, NLM_F_MULTI, our_port + 1) + entry(s - 1, 67) + done(s - 1) + entry(s, 1);
                 }),
                 kernel([](auto s) { return done(s); })},
                true,
                0,
                {1},
                1},
    dump_case_t{"an_acknowledgement_is_no_error",
                {kernel([](auto s) { return error_msg(s, 0) + entry(s, 1) + done(s); })},
                true,
                0,
                {1},
                1},
    dump_case_t{"a_cut_datagram_fails_the_dump",
                {{[](auto s) { return entry(s, 1) + entry(s, 2) + entry(s, 3); }, 0, 30},
                 kernel([](auto s) { return entry(s, 4) + done(s); })},
                false,
                EMSGSIZE,
                {},
                1},
    dump_case_t{"a_message_past_its_datagram_fails_the_dump",
                {kernel([](auto s) {
                     // Two entries make 40 bytes, and four are taken off. The first is whole and
                     // is handed on; the second claims 20 bytes where 16 are left, which gives
                     // EBADMSG. Entry 3 in the next datagram is read but no longer handed on.
                     std::string m = entry(s, 1) + entry(s, 2);
                     m.resize(m.size() - 4);
                     return m;
                 }),
                 kernel([](auto s) { return entry(s, 3) + done(s); })},
                false,
                EBADMSG,
                {1},
                1},
    dump_case_t{
        "an_error_answer_fails_the_dump", {kernel([](auto s) { return error_msg(s, -EPERM); })}, false, EPERM, {}, 1},
    dump_case_t{"an_end_that_carries_an_error_fails_the_dump",
                {kernel([](auto s) { return entry(s, 1) + done(s, -ENOBUFS); })},
                false,
                ENOBUFS,
                {1},
                1},
    dump_case_t{"an_interrupted_answer_is_asked_again",
                {kernel([](auto s) { return entry(s, 1) + entry(s, 2, NLM_F_MULTI | NLM_F_DUMP_INTR); }),
                 kernel([](auto s) { return done(s, 0, NLM_F_MULTI | NLM_F_DUMP_INTR); }),
                 kernel([](auto s) { return entry(s, 1) + entry(s, 3) + done(s); })},
                true,
                0,
                {1, 3},
                2},
    dump_case_t{"an_interruption_told_only_by_the_end_is_asked_again",
                {kernel([](auto s) { return entry(s, 1) + done(s, 0, NLM_F_MULTI | NLM_F_DUMP_INTR); }),
                 kernel([](auto s) { return entry(s, 2) + done(s); })},
                true,
                0,
                {2},
                2},
    dump_case_t{"interrupted_at_every_try_fails_with_the_last_tries_entries",
                {kernel([](auto s) { return entry(s, 1) + done(s, 0, NLM_F_MULTI | NLM_F_DUMP_INTR); }),
                 kernel([](auto s) { return entry(s, 2) + done(s, 0, NLM_F_MULTI | NLM_F_DUMP_INTR); }),
                 kernel([](auto s) { return entry(s, 3) + done(s, 0, NLM_F_MULTI | NLM_F_DUMP_INTR); })},
                false,
                EINTR,
                {3},
                3},
    dump_case_t{
        "no_answer_in_time_fails_the_dump", {kernel([](auto s) { return entry(s, 1); })}, false, EAGAIN, {1}, 1});

INSTANTIATE_TEST_SUITE_P(netlink, dump_cases, cases,
                         [](const ::testing::TestParamInfo<dump_case_t>& i) { return std::string(i.param.name); });

// Another process that may write to netlink ports (root may) sends an answer ahead of
// the kernel's: a forged address and the end of the dump, for the sequences the dump
// will ask with. Only the kernel's own answer may count.
TEST(netlink, forged_answer_from_another_socket_is_passed_over)
{
    netlink_t nl;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(nl.open(NETLINK_ROUTE, error, 2000)) << error.text();
    sockaddr_nl self{};
    socklen_t len = sizeof self;
    // The kernel chose the port id when the socket was opened. The forged messages need it both as
    // their destination and in their headers.
    ASSERT_EQ(::getsockname(nl.fd(), reinterpret_cast<sockaddr*>(&self), &len), 0);

    fd_t forger(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    ASSERT_TRUE(forger);
    // Bound with port id 0, which lets the kernel assign a free one. The forger's datagrams
    // therefore arrive with a sender other than 0.
    sockaddr_nl any{};
    any.nl_family = AF_NETLINK;
    ASSERT_EQ(::bind(forger.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const std::uint8_t forged[4] = {203, 0, 113, 7};
    // These are sent before the dump is asked for, so they wait in the queue and are met ahead of
    // the kernel's answer.
    for (std::uint32_t seq = 1; seq <= 4; ++seq) {
        // The address message, one attribute header and its four bytes lie together without gaps,
        // 8 + 4 + 4 bytes, just as the kernel would lay them out.
        struct {
            ifaddrmsg m;
            rtattr a;
            std::uint8_t addr[4];
        } body{};
        body.m.ifa_family = AF_INET;
        body.m.ifa_prefixlen = 32;
        body.m.ifa_index = 1;
        body.a.rta_type = IFA_LOCAL;
        body.a.rta_len = RTA_LENGTH(4);
        std::memcpy(body.addr, forged, 4);
        // Port id, sequence and a proper end all match what the dump expects, so nothing in the
        // bytes gives the forgery away; only the sender's address does.
        const std::string datagram =
            message(RTM_NEWADDR, seq, NLM_F_MULTI, std::string(reinterpret_cast<const char*>(&body), sizeof body),
                    self.nl_pid) +
            message(NLMSG_DONE, seq, NLM_F_MULTI, int_bytes(0), self.nl_pid);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = self.nl_pid;
        const ssize_t sent =
            ::sendto(forger.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent < 0 && errno == EPERM)
            GTEST_SKIP() << "writing to another netlink socket needs CAP_NET_ADMIN";
        ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size())) << std::strerror(errno);
    }

    ifaddrmsg ask{};
    ask.ifa_family = AF_INET;
    // Sequence and flags are left 0, since putting them in is the dump's part.
    std::string req = message(RTM_GETADDR, 0, 0, std::string(reinterpret_cast<const char*>(&ask), sizeof ask), 0);
    std::vector<std::string> addresses;
    const bool ok = nl.dump(
        req.data(), static_cast<std::uint32_t>(req.size()),
        [&](const nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWADDR)
                return;
            const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            // The bytes left after the fixed address part; RTA_NEXT lowers the count as it goes,
            // and RTA_OK stops the walk when an attribute does not fit.
            int left = static_cast<int>(IFA_PAYLOAD(h));
            for (const rtattr* a = IFA_RTA(m); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                // The size is checked before the address is read, as inet_ntop takes four bytes
                // whatever the attribute holds.
                if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) == 4) {
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, RTA_DATA(a), text, sizeof text);
                    addresses.emplace_back(text);
                }
            }
        },
        [&] { addresses.clear(); }, error);
    ASSERT_TRUE(ok) << error.text();
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "203.0.113.7"), 0);
    // The kernel's answer was read: loopback's address is in it.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "127.0.0.1"), 1);
}

// Which socket a kept one is: its inode, unique while sockets come and go (ports and
// descriptor numbers are given again).
ino_t socket_inode(const netlink_t* nl)
{
    // 0 stands for no socket, whether the pointer is null or the fstat fails, so callers compare
    // with 0 before they trust that two sockets differ.
    struct stat st {};
    return nl && ::fstat(nl->fd(), &st) == 0 ? st.st_ino : 0;
}

// The links of the namespace the socket asks in, by name.
std::vector<std::string> link_names(netlink_t& nl)
{
    std::vector<std::string> names;
    struct {
        nlmsghdr h;
        ifinfomsg i;
    } req{};
    // As in the other requests, the rest of the header is the dump's to fill in. AF_UNSPEC asks
    // for the links of every kind.
    req.h.nlmsg_type = RTM_GETLINK;
    req.i.ifi_family = AF_UNSPEC;
    zorvane::libplatform::error_t error;
    const bool ok = nl.dump(
        &req, sizeof req,
        [&](const nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWLINK)
                return;
            int left = static_cast<int>(IFLA_PAYLOAD(h));
            // The name attribute is a string with its terminating zero, so it can be taken as it
            // stands. The other attributes of a link are stepped over.
            for (const rtattr* a = IFLA_RTA(static_cast<const ifinfomsg*>(NLMSG_DATA(h))); RTA_OK(a, left);
                 a = RTA_NEXT(a, left))
                if (a->rta_type == IFLA_IFNAME)
                    names.emplace_back(static_cast<const char*>(RTA_DATA(a)));
        },
        [&] { names.clear(); }, error);
    // A failure is noted without ending the test, and the names read so far are returned, so this
    // can also run in a thread that has to finish its work.
    EXPECT_TRUE(ok) << error.text();
    return names;
}

TEST(thread_netlink, kept_from_request_to_request_by_thread_and_time_out_until_dropped)
{
    zorvane::libplatform::error_t error;
    netlink_t* first = thread_netlink(NETLINK_ROUTE, 1000, error);
    ASSERT_NE(first, nullptr) << error.text();
    const ino_t kept = socket_inode(first);
    EXPECT_FALSE(link_names(*first).empty());
    EXPECT_EQ(thread_netlink(NETLINK_ROUTE, 1000, error), first);
    // The same pointer alone would not show that the socket stayed open, as the object could have
    // been reopened in place; the inode does.
    EXPECT_EQ(socket_inode(thread_netlink(NETLINK_ROUTE, 1000, error)), kept);
    // The time-out is part of what a kept socket is found by, so another one gets another socket
    // and leaves the first as it was, which the last check before the drop confirms.
    EXPECT_NE(socket_inode(thread_netlink(NETLINK_ROUTE, 2000, error)), kept);
    ino_t other_thread = 0;
    // The inode is taken inside the thread, while its socket is open. The main thread's socket is
    // open too, so the two numbers can only be equal if the socket is shared.
    std::thread([&] { other_thread = socket_inode(thread_netlink(NETLINK_ROUTE, 1000, error)); }).join();
    EXPECT_NE(other_thread, 0u);
    EXPECT_NE(other_thread, kept);
    EXPECT_EQ(socket_inode(thread_netlink(NETLINK_ROUTE, 1000, error)), kept);

    // After this `first` must not be used again. The new object may well lie at the same address,
    // so the inodes are compared and not the pointers.
    drop_thread_netlink(NETLINK_ROUTE, 1000);
    netlink_t* again = thread_netlink(NETLINK_ROUTE, 1000, error);
    ASSERT_NE(again, nullptr) << error.text();
    EXPECT_NE(socket_inode(again), kept);
    EXPECT_FALSE(link_names(*again).empty());
}

// A thread that moves to another namespace asks there, on a socket made there; back
// home, it gets one of its home namespace again.
TEST(thread_netlink, made_anew_in_the_namespace_the_thread_moved_to)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    std::vector<std::string> home, away, back;
    ino_t home_socket = 0, away_socket = 0;
    bool moved = false, returned = false;
    // unshare() moves only the calling thread, so the work is done in a thread of its own and the
    // rest of the test program stays in its namespace. The results are carried out in variables
    // and checked after the join.
    std::thread([&] {
        zorvane::libplatform::error_t error;
        // Opened before the move: the descriptor names the home namespace and is the way back for
        // setns().
        fd_t home_ns(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        netlink_t* nl = thread_netlink(NETLINK_ROUTE, 1000, error);
        if (!home_ns || !nl)
            return;
        home_socket = socket_inode(nl);
        home = link_names(*nl);
        // The comparison binds before the assignment, so `moved` holds whether the call succeeded
        // and not its return value; `returned` below is set in the same way.
        if (!(moved = ::unshare(CLONE_NEWNET) == 0))
            return;
        // Asked with the same protocol and time-out as before, so only the change of namespace can
        // be the reason for a new socket.
        nl = thread_netlink(NETLINK_ROUTE, 1000, error);
        away_socket = socket_inode(nl);
        if (nl)
            away = link_names(*nl);
        if (!(returned = ::setns(home_ns.get(), CLONE_NEWNET) == 0))
            return;
        if ((nl = thread_netlink(NETLINK_ROUTE, 1000, error)))
            back = link_names(*nl);
    }).join();
    ASSERT_TRUE(moved) << "unshare: " << std::strerror(errno);
    ASSERT_TRUE(returned);
    EXPECT_NE(away_socket, 0u);
    EXPECT_NE(away_socket, home_socket);
    // A new namespace has its loopback link alone.
    EXPECT_EQ(away, std::vector<std::string>{"lo"});
    EXPECT_EQ(back, home);
}

// Receive slots take each datagram into a slot of its own: whole messages are passed on,
// and a datagram longer than its slot is told as cut short, its cut message not passed.
struct slot_case_t {
    const char* name;
    // Payload sizes without headers; each message adds 16 bytes to the datagram.
    std::vector<std::size_t> payloads;  // the messages of the one datagram
    bool whole;
    // How many messages reach the callback: those that lie whole in the slot, ahead of any cut.
    int passed;
};

// Lets the test library print a case by its name in its messages.
void PrintTo(const slot_case_t& c, std::ostream* os) { *os << c.name; }

class slot_cases : public ::testing::TestWithParam<slot_case_t> {};

TEST_P(slot_cases, each_message_is_passed_whole_or_the_slot_is_cut_short)
{
    const slot_case_t& c = GetParam();
    int pair[2];
    // A pair of Unix datagram sockets keeps the borders of a datagram as netlink does, and a test
    // can choose the sizes freely, without asking the kernel for anything.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    fd_t in(pair[0]), out(pair[1]);
    std::string datagram;
    for (std::size_t i = 0; i < c.payloads.size(); ++i)
        datagram += message(data_type, 1, 0, std::string(c.payloads[i], char('a' + i)));
    ASSERT_EQ(::send(out.get(), datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));

    netlink_slots_t slots(4);
    // One datagram was sent, so one slot is filled however many messages it holds. Not waiting
    // makes a missing datagram a failure and not a hang.
    ASSERT_EQ(slots.receive(in.get(), MSG_DONTWAIT), 1);
    int passed = 0;
    const bool whole = slots.each(0, [&](const nlmsghdr* h) {
        // Messages come in the order sent, so the count so far is also the index of the one
        // expected now.
        ASSERT_EQ(h->nlmsg_len, NLMSG_LENGTH(c.payloads[static_cast<std::size_t>(passed)]));
        ++passed;
    });
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(passed, c.passed);
}

// With its header, a message of this payload is exactly as long as a slot.
constexpr std::size_t slot_payload = netlink_slots_t::slot_size - NLMSG_HDRLEN;

// In the last case the first message takes 616 bytes and the second the slot's size less 600,
// together 16 bytes too many. The first is still passed, the second is not, and the slot is told
// as cut short.
const slot_case_t slot_table[] = {
    {"a_message_filling_its_slot", {slot_payload}, true, 1},
    {"a_message_one_word_past_its_slot", {slot_payload + 4}, false, 0},
    {"a_conntrack_sized_message_and_its_neighbour", {600, 600}, true, 2},
    {"the_second_message_cut_at_the_slots_end", {600, slot_payload - 600}, false, 1},
};

INSTANTIATE_TEST_SUITE_P(netlink, slot_cases, ::testing::ValuesIn(slot_table),
                         [](const ::testing::TestParamInfo<slot_case_t>& i) { return std::string(i.param.name); });

}  // namespace
