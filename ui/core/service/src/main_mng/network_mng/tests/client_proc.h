#pragma once
// One test client process (tests/test_client.cpp) driven over pipes: commands
// down its stdin, its report lines collected from its stdout.
#include <libinet/server/ssl/fingerprint.h>
#include <libpkt/proto/network/network.pb.h>
#include <libtools/ssl/scram.h>
#include <libtools/ssl/sign_in.h>

#include <google/protobuf/message_lite.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::service::manager::test {

inline std::string hex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// One test client process: commands down a pipe, report lines back.
class client_t {
public:
    client_t(const std::string& program, const std::string& cert, const std::string& netns = {},
             const std::vector<std::string>& wrapper = {})
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<std::string> args;
            if (!netns.empty())
                args = {"ip", "netns", "exec", netns};
            args.insert(args.end(), wrapper.begin(), wrapper.end());
            args.push_back(program);
            args.push_back(cert);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = in[1];
        from = out[0];
        reader = std::thread([this] { read_lines(); });
    }
    ~client_t()
    {
        cmd("quit");
        if (to >= 0)
            ::close(to);
        int status = 0;
        bool done = false;
        for (int i = 0; i < 300 && !done; ++i) {
            done = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (reader.joinable())
            reader.join();
        if (from >= 0)
            ::close(from);
    }

    void cmd(const std::string& line)
    {
        const std::string l = line + "\n";
        if (to >= 0 && ::write(to, l.data(), l.size()) < 0)
            return;
    }
    void connect(const std::string& addr, std::uint32_t port, int type = 2, const std::string& bind = {})
    {
        cmd("connect " + addr + " " + std::to_string(port) + " " + std::to_string(type) + " " + bind);
    }
    void send(int type, const google::protobuf::MessageLite& m)
    {
        cmd("send " + std::to_string(type) + " " + hex(m.SerializeAsString()));
    }

    // Waits (real time: network progress) for the n-th line starting with `prefix`. Long
    // enough for a firewall change to apply on a loaded machine; a line that comes ends it.
    bool wait(const std::string& prefix, std::size_t n = 1, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
            return count_locked(prefix) >= n || eof;
        }) && count_locked(prefix) >= n;
    }
    std::size_t count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(lock);
        return count_locked(prefix);
    }
    // The payloads of the messages of one type, in arrival order.
    template <typename T>
    std::vector<T> messages(int type)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<T> out;
        const std::string prefix = "msg " + std::to_string(type) + " ";
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) {
                T m;
                m.ParseFromString(unhex(l.substr(prefix.size())));
                out.push_back(m);
            }
        return out;
    }
    // The last line starting with `prefix`; empty when none.
    std::string last(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(prefix, 0) == 0)
                return *it;
        return {};
    }
    // Message types in arrival order.
    std::vector<int> types()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<int> out;
        for (const auto& l : lines)
            if (l.rfind("msg ", 0) == 0)
                out.push_back(std::stoi(l.substr(4)));
        return out;
    }

private:
    std::size_t count_locked(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    void read_lines()
    {
        std::string buf;
        char chunk[65536];
        for (;;) {
            const ssize_t k = ::read(from, chunk, sizeof chunk);
            if (k <= 0)
                break;
            buf.append(chunk, static_cast<std::size_t>(k));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    lines.push_back(buf.substr(0, nl));
                }
                buf.erase(0, nl + 1);
                cv.notify_all();
            }
        }
        std::lock_guard<std::mutex> g(lock);
        eof = true;
        cv.notify_all();
    }

    pid_t pid = -1;
    int to = -1, from = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> lines;
    bool eof = false;
};

// What a client answers to the last invite `c` received, from `password`, for the
// service whose certificate is the PEM file `cert`: SCRAM where the invite offers
// it, else the earlier form's proof.
inline libpkt::proto::session_auth_invite_reply_t answer(client_t& c, const std::string& password,
                                                         const std::string& cert)
{
    libpkt::proto::session_auth_invite_reply_t r;
    // Present but empty, as the clients send it: an empty message is not sent at all.
    r.set_password(std::string());
    const auto invites = c.messages<libpkt::proto::session_auth_invite_t>(10);
    if (invites.empty())
        return r;
    const std::string fp = libinet::server::ssl::fingerprint::of_file(cert);
    if (invites.back().has_scram_challenge()) {
        libtools::ssl::scram::client_t client(libtools::ssl::scram::cert_binding(fp));
        std::string first, final;
        if (client.answer(invites.back().scram_challenge(), password, {}, 0, {}, first, final)) {
            r.set_scram_client_first(first);
            r.set_scram_client_final(final);
        }
        return r;
    }
    std::string proof;
    if (libtools::ssl::sign_in_answer(password, invites.back().salt(), invites.back().nonce(), fp, proof))
        r.set_proof(proof);
    return r;
}

// A settings change that sets the remote-access password, as a client of this
// build makes it: the SCRAM keys, not the password.
inline void set_password(libpkt::data::ctrl_service_settings_t& s, const std::string& password)
{
    libtools::ssl::scram::credential_t k;
    if (!libtools::ssl::scram::make_credential(password, k))
        return;
    auto* c = s.mutable_password_scram();
    c->set_salt(k.salt);
    c->set_iterations(k.iterations);
    c->set_stored_key(k.stored_key);
    c->set_server_key(k.server_key);
}

}  // namespace zorvane::service::manager::test
