/*
 * Downloads a URL in a separate, confined process and passes the result back over a pipe. In the
 * service, fetch starts the program, read_answer collects its output until the pipe closes, and
 * parse turns the bytes into a result. In the program, run_fetch_helper checks its arguments,
 * downloads with the curl fetcher and writes the answer. Both ends must agree on the argument
 * order, the answer's layout and the size limits, so a change to one needs the same change in the
 * other.
 */
#include <main_mng/alerts_mng/handlers/list_fetcher.h>

#include <libplatform/process/start.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zorvane::service::manager::alerts::handlers {

namespace {

namespace process = libplatform::process;

// The answer: [ok: 1 byte][code: 8][error length: 4][error][body length: 4][body].
constexpr std::size_t head_bytes = 1 + 8 + 4;
// Applied at both ends: the program cuts its error text to this size, and parse refuses a longer
// one.
constexpr std::size_t max_error_bytes = std::size_t{64} * 1024;
// Past the transfer's own time-outs, for the program's start and end.
constexpr long spare_s = 10;
constexpr std::uint64_t end_wait_ms = 5000;
constexpr const char* unprivileged_user = "nobody";

// Appends the number in the machine's own byte order, which suits a pipe between two processes on
// one host; parse copies it back the same way.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A pipe may take only part of the data, so this goes on from where the last write stopped. With n
// at 0, as for an empty body, it succeeds without writing.
bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A whole number within [1, max]; false for anything else.
bool number(const char* text, unsigned long long max, unsigned long long& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    // Each test stops a different input: errno an overflow, the end pointer trailing text such as
    // "30s", and the first character a minus sign, which strtoull would accept and wrap to a large
    // value.
    return errno == 0 && *end == '\0' && text[0] != '-' && out >= 1 && out <= max;
}

class helper_fetcher_t : public list_fetcher_t {
public:
    helper_fetcher_t(std::string program, curl_fetcher_cfg_t cfg) : program_(std::move(program)), cfg_(std::move(cfg))
    {}

    fetch_result_t fetch(const std::string& url, const std::atomic<bool>& abort) override
    {
        fetch_result_t r;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            r.error = std::string("the fetch program's pipe: ") + std::strerror(errno);
            return r;
        }
        process::start_options_t o;
        o.argv = {program_,
                  url,
                  cfg_.ca_file,
                  std::to_string(cfg_.connect_timeout_s),
                  std::to_string(cfg_.total_timeout_s),
                  std::to_string(cfg_.max_bytes)};
        // The service's own environment: libcurl takes its proxy from there.
        for (char** e = environ; e && *e; ++e)
            o.env.emplace_back(*e);
        o.answer_fd = fds[1];
        // A download needs the network and its answer pipe, none of the service's
        // powers: user nobody, no capability, no new privileges, the system-call filter.
        o.confined = true;
        // Switching to another user takes root. If the lookup fails, the fetch ends here rather
        // than running the download as root.
        if (::geteuid() == 0) {
            process::start_error_t who;
            if (!process::find_user(unprivileged_user, o.user, who)) {
                ::close(fds[0]);
                ::close(fds[1]);
                r.error = std::string("the fetch program's user ") + unprivileged_user + " is unknown (" + who.what +
                          ": " + std::strerror(who.code) + ")";
                return r;
            }
            o.switch_user = true;
            // Its primary group alone.
            o.user.groups = {o.user.gid};
            o.must_read = cfg_.ca_file;
        }
        process::start_error_t start_error;
        auto child = process::start(o, start_error);
        ::close(fds[1]);
        // The parent's write end is closed by now, whether or not the start worked. Were it still
        // open, read_answer would never see the end of the pipe and would wait until its deadline.
        if (!child) {
            ::close(fds[0]);
            r.error = "the fetch program " + program_ + " did not start (" + start_error.what + ": " +
                      std::strerror(start_error.code) + ")";
            return r;
        }
        std::string answer;
        const std::string why = read_answer(fds[0], abort, answer);
        ::close(fds[0]);
        // A reading error skips the wait and kills the program at once. A program that closed its
        // pipe gets five seconds to exit before the same happens. The wait after the kill collects
        // the ended process.
        if (!why.empty() || !child->wait_for(end_wait_ms)) {
            child->signal(SIGKILL);
            child->wait();
            r.error = why.empty() ? "the fetch program did not end" : why;
            return r;
        }
        // The exit status isn't looked at: an answer of the wrong length, or none at all, is what
        // marks a failed run.
        if (!parse(answer, r)) {
            r = {};
            r.error = "the fetch program gave no answer";
        }
        return r;
    }

private:
    // Empty once the program closed its end; else why reading stopped.
    std::string read_answer(int fd, const std::atomic<bool>& abort, std::string& out) const
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(cfg_.connect_timeout_s + cfg_.total_timeout_s + spare_s);
        // The largest answer the layout allows. With max_bytes at 1048576 it is 13 + 65536 + 4 +
        // 1048576 = 1114129 bytes, so a runaway program can't fill the service's memory.
        const std::size_t cap = head_bytes + max_error_bytes + 4 + cfg_.max_bytes;
        char buf[16384];
        for (;;) {
            if (abort.load())
                return "aborted";
            if (std::chrono::steady_clock::now() >= deadline)
                return "the fetch program took too long";
            pollfd p{fd, POLLIN, 0};
            // Waiting at most 100 ms at a time lets the loop notice an abort or the deadline while
            // the program is silent.
            const int rc = ::poll(&p, 1, 100);
            if (rc < 0 && errno != EINTR)
                return std::string("the fetch program's pipe: ") + std::strerror(errno);
            if (rc <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::string("the fetch program's pipe: ") + std::strerror(errno);
            if (n == 0)
                return {};
            if (out.size() + static_cast<std::size_t>(n) > cap)
                return "the fetch program's answer is larger than the size cap";
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Each length is checked before it is used, and the total must match exactly, so a cut-off
    // answer is refused. An error of 2 bytes and a body of 3 need 13 + 2 + 4 + 3 = 22 bytes. The
    // numbers are copied out with memcpy because they may lie at unaligned offsets.
    bool parse(const std::string& in, fetch_result_t& r) const
    {
        if (in.size() < head_bytes)
            return false;
        std::int64_t code = 0;
        std::uint32_t err_n = 0, body_n = 0;
        std::memcpy(&code, in.data() + 1, sizeof code);
        std::memcpy(&err_n, in.data() + 9, sizeof err_n);
        if (err_n > max_error_bytes || in.size() < head_bytes + err_n + 4)
            return false;
        std::memcpy(&body_n, in.data() + head_bytes + err_n, sizeof body_n);
        if (body_n > cfg_.max_bytes || in.size() != head_bytes + err_n + 4 + body_n)
            return false;
        r.ok = in[0] == 1;
        r.code = static_cast<long>(code);
        r.error.assign(in, head_bytes, err_n);
        r.body.assign(in, head_bytes + err_n + 4, body_n);
        return true;
    }

    std::string program_;
    curl_fetcher_cfg_t cfg_;
};

}  // namespace

std::shared_ptr<list_fetcher_t> make_helper_fetcher(std::string program, curl_fetcher_cfg_t cfg)
{
    return std::make_shared<helper_fetcher_t>(std::move(program), std::move(cfg));
}

// Expects the argument list that fetch builds: program, URL, CA file, two time-outs and the size
// limit. Returns 2 for bad arguments, 1 if the answer couldn't be written and 0 once it is sent. A
// failed download also returns 0, as its outcome travels in the answer.
int run_fetch_helper(int argc, const char* const* argv, int answer_fd)
{
    unsigned long long connect_s = 0, total_s = 0, max_bytes = 0;
    if (argc != 6 || !number(argv[3], 3600, connect_s) || !number(argv[4], 86400, total_s) ||
        !number(argv[5], 1ull << 32, max_bytes))
        return 2;
    curl_fetcher_cfg_t cfg;
    cfg.ca_file = argv[2];
    cfg.connect_timeout_s = static_cast<long>(connect_s);
    cfg.total_timeout_s = static_cast<long>(total_s);
    cfg.max_bytes = static_cast<std::size_t>(max_bytes);
    // The service ends this program to abort: nothing sets the flag here.
    const std::atomic<bool> never{false};
    fetch_result_t r = make_curl_fetcher(cfg)->fetch(argv[1], never);
    if (r.error.size() > max_error_bytes)
        r.error.resize(max_error_bytes);
    std::string head;
    head.push_back(r.ok ? 1 : 0);
    const std::int64_t code = r.code;
    head.append(reinterpret_cast<const char*>(&code), sizeof code);
    put_u32(head, static_cast<std::uint32_t>(r.error.size()));
    head += r.error;
    put_u32(head, static_cast<std::uint32_t>(r.body.size()));
    // The body follows the head in a write of its own, which saves joining it to the head in
    // another copy.
    const bool sent =
        write_all(answer_fd, head.data(), head.size()) && write_all(answer_fd, r.body.data(), r.body.size());
    return sent ? 0 : 1;
}

}  // namespace zorvane::service::manager::alerts::handlers
