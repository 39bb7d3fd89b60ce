// A client of the service for the tests, built on libsess: one session, driven
// by lines on stdin, reporting what happens to it on stdout.
//   connect <addr> <port> <service type> [bind addr]
//   send <packet type> <hex of the serialised message>
//   close | quit
//   quiet (count messages instead of reporting them) | count (report "count <n>")
// Reports: "state <n>", "state 100 <code>", "msg <type> <hex>", "removed".
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libpkt/types/pkt_type.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace zorvane;

// Handlers and the stdin loop both report through say(), so the lock covers a whole line and its
// newline.
std::mutex out_lock;
std::atomic<bool> quiet{false};
// Counts while quiet is on and while it is off, and is not reset, so "count" gives the total since
// the start.
std::atomic<std::uint64_t> received{0};
std::mutex sess_lock;
// Filled by the first state change, not by "connect", and not replaced later: "send" and "close"
// keep using that first session for the rest of the run.
libsess::session_ptr_t client;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> g(out_lock);
    // std::endl flushes, so a test reading through a pipe sees each report at once.
    std::cout << line << std::endl;
}

std::string to_hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned because plain char may be signed, and a negative value would
    // index before the table. Byte 0xe9 gives digits[14] and digits[9], so "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes two digits at a time and drops an odd last one: "0a1" gives the single byte 0x0a. Pairs
// must be hex digits, as std::stoi throws on one such as "zz".
std::string from_hex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <service certificate>\n";
        return 2;
    }
    const std::string cert = argv[1];

    auto h = std::make_shared<libsess::event_handlers_t>();
    h->on_state_changed = [](const libsess::session_ptr_t& s, libsess::session::sess_state_e st,
                             const libsess::state_info_ptr_t& info) {
        {
            std::lock_guard<std::mutex> g(sess_lock);
            if (!client)
                client = s;
        }
        std::string line = "state " + std::to_string(static_cast<int>(st));
        // The cast gives null for an absent info or one of another kind, and the line then ends
        // after the state number.
        if (auto err = std::dynamic_pointer_cast<libsess::states::error_info_t>(info))
            line += " " + std::to_string(static_cast<int>(err->error.error()));
        say(line);
    };
    h->on_session_removed = [](const libsess::session_ptr_t&) { say("removed"); };
    h->on_message = [](const libsess::session_ptr_t&, const libsess::message_ptr_t& m, libpkt::types::pkt_type_e t) {
        // Counted before the quiet check, so silent messages are in the total too.
        ++received;
        if (quiet)
            return;
        say("msg " + std::to_string(static_cast<int>(t)) + " " + to_hex(m ? m->SerializeAsString() : std::string()));
    };
    libsess::startup(h);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "connect") {
            std::string addr, bind;
            // A line that ends after the port leaves type at 2, because an extraction at the end
            // of the stream does not touch its variable.
            int port = 0, type = 2;
            in >> addr >> port >> type >> bind;
            auto cfg = boost::make_shared<libinet::server::ssl::ssl_cli_conn_cfg_t>();
            cfg->conn_name = "Service client connection";
            cfg->bind_addr_ip = bind.empty() ? (addr.find(':') == std::string::npos ? "0.0.0.0" : "::") : bind;
            cfg->remote_addr_ip = addr;
            cfg->remote_addr_port = static_cast<std::uint16_t>(port);
            cfg->recover_conn = false;
            cfg->secured_conn = true;
            cfg->peer_cert_fpath = cert;
            auto sess_cfg = std::make_shared<libsess::zvtp_sess_cfg_t>();
            sess_cfg->kind = 2;
            // Type 3 selects the first set of values; any other number gets the second.
            auto info = type == 3 ? std::make_shared<libsess::zvtp_sess_info_t>(1, 100, 3, 1, 0, 1, 1)
                                  : std::make_shared<libsess::zvtp_sess_info_t>(1, 50, 2, 1, 1, 21, 0);
            libsess::open_session(sess_cfg, info, cfg, nullptr);
        } else if (cmd == "send") {
            int type = 0;
            std::string hex;
            in >> type >> hex;
            auto msg = libpkt::types::new_message(static_cast<std::uint32_t>(type));
            // A type with no message class or bytes that do not parse are reported, and the loop
            // goes on with the next line.
            if (!msg || !msg->ParseFromString(from_hex(hex))) {
                say("bad send");
                continue;
            }
            libsess::session_ptr_t s;
            {
                // Copies the pointer and lets go of the lock before sending, so a state handler
                // that needs sess_lock does not wait for the send.
                std::lock_guard<std::mutex> g(sess_lock);
                s = client;
            }
            libsess::send_message(s, std::shared_ptr<google::protobuf::MessageLite>(std::move(msg)),
                                  static_cast<libpkt::types::pkt_type_e>(type));
        } else if (cmd == "close") {
            std::lock_guard<std::mutex> g(sess_lock);
            if (client)
                libsess::close_session(client);
        } else if (cmd == "quiet") {
            quiet = true;
        } else if (cmd == "count") {
            say("count " + std::to_string(received.load()));
        } else if (cmd == "quit") {
            break;
        }
    }
    // Reached after "quit" and also when stdin ends, so closing the pipe is enough to stop the
    // client.
    libsess::cleanup();
    return 0;
}
