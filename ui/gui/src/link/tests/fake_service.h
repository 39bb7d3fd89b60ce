#pragma once
// A fake service for link tests: the service's side of one connection over
// real TLS on loopback, written and read frame by frame.
#include <libinet/server/ssl/fingerprint.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/tests/parser_fixture.h>
#include <libsess/tests/session_support.h>
#include <libtools/ssl/scram.h>
#include <libtools/ssl/sign_in.h>

#include <boost/asio.hpp>

#include <lz4.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace zvtest {

namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;
namespace st = zorvane::libsess::test;

inline pd::ip_addr_t v4(const char* text)
{
    const auto b = boost::asio::ip::make_address_v4(text).to_bytes();
    std::uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv4_k);
    a.set_ipv4(v);
    return a;
}

// An envelope of the type around a payload as it stands.
inline std::string envelope(int type, const std::string& payload, bool compressedFlag = false)
{
    pp::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<pp::zvtp_pkt_t::pkt_type_e>(type));
    pkt.set_payload(payload);
    if (compressedFlag)
        pkt.mutable_flags()->set_flags(1);
    return st::raw_frame(pkt.SerializeAsString());
}

// An application list of `bytes` bytes of empty applications (two bytes each),
// packed into one LZ4 block: 64 MiB of them come to about 257 KiB.
inline std::string emptyAppsFrame(std::size_t bytes)
{
    std::string plain;
    plain.reserve(bytes);
    while (plain.size() < bytes)
        plain.append("\x12\x00", 2);
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
    block.resize(static_cast<std::size_t>(LZ4_compress_default(
        plain.data(), block.data(), static_cast<int>(plain.size()), static_cast<int>(block.size()))));
    pp::zvtp_pkt_t pkt;
    pkt.set_type(pp::zvtp_pkt_t::app_list_reply_k);
    pkt.set_payload(block);
    pkt.set_orig_size(static_cast<std::uint32_t>(plain.size()));
    pkt.mutable_flags()->set_flags(1);
    return st::raw_frame(pkt.SerializeAsString());
}

// A "Vm..." figure of /proc/<pid>/status, in KiB; -1 when it cannot be read.
inline long statusKiB(const std::string& pid, const char* field)
{
    std::ifstream in("/proc/" + pid + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Starts the process's peak (VmHWM) again from what it holds now.
inline bool resetPeak(const std::string& pid)
{
    std::ofstream out("/proc/" + pid + "/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

// The service's side of one connection, written and read frame by frame.
class FakeService {
public:
    FakeService() : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    const std::string& certificate() const { return certs.cert; }

    // False as well when nobody connects within `ms`.
    bool accept(int ms = 30000)
    {
        pollfd p{acceptor.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        peer = st::raw_tls_peer_t::accept_one(acceptor, certs);
        return peer != nullptr;
    }
    bool write(const std::string& bytes) { return peer->write(bytes); }

    // Reads the program's frames up to the first one of the type; its envelope.
    bool readUntil(int type, pp::zvtp_pkt_t* out = nullptr)
    {
        for (int i = 0; i < 64; ++i) {
            const std::string frame = peer->read_frame();
            pp::zvtp_pkt_t pkt;
            if (frame.size() <= 5 || !pkt.ParseFromArray(frame.data() + 5, static_cast<int>(frame.size() - 5)))
                return false;
            if (pkt.type() == type) {
                if (out != nullptr)
                    *out = pkt;
                return true;
            }
        }
        return false;
    }

    // Transport start, the invitation, the program's password, sign-in complete.
    // Transport start, the invitation with its challenge, the program's answer (the
    // password it proves, or "" when the answer is not that of `password`), sign-in complete.
    bool signIn(std::string* password, const std::string& expected = "pw")
    {
        pp::ready_to_start_t ready;
        ready.set_value(1);
        if (!write(st::frame_of(1, ready)) || !readUntil(2))
            return false;
        pp::auth_reply_t ok;
        ok.mutable_status()->set_error(pd::error_type_t::success_k);
        pp::session_auth_invite_t invite;
        invite.set_state(pp::session_auth_invite_t::password_required_k);
        invite.set_nonce(std::string(32, 'n'));
        invite.set_salt("this service's salt");
        pp::zvtp_pkt_t answer;
        if (!write(st::frame_of(3, ok) + st::frame_of(10, invite)) || !readUntil(11, &answer))
            return false;
        pp::session_auth_invite_reply_t reply;
        reply.ParseFromString(answer.payload());
        std::string proof;
        const bool made = zorvane::libtools::ssl::sign_in_answer(
            expected, invite.salt(), invite.nonce(), zorvane::libinet::server::ssl::fingerprint::of_file(certificate()),
            proof);
        // The password itself never travels.
        *password = made && reply.proof() == proof && reply.password().empty() ? expected : std::string();
        pp::session_auth_complete_t complete;
        complete.set_status(pp::session_auth_complete_t::auth_complete_k);
        return write(st::frame_of(12, complete));
    }

    // The same by SCRAM against `stored`; true when the program's proof was right.
    // The completion carries the service's proof, or `forged_final` in its place.
    bool signInScram(const zorvane::libtools::ssl::scram::credential_t& stored, bool* proven,
                     const std::string* forged_final = nullptr)
    {
        namespace sc = zorvane::libtools::ssl::scram;
        pp::ready_to_start_t ready;
        ready.set_value(1);
        if (!write(st::frame_of(1, ready)) || !readUntil(2))
            return false;
        pp::auth_reply_t ok;
        ok.mutable_status()->set_error(pd::error_type_t::success_k);
        std::string nonce;
        sc::make_nonce(nonce);
        sc::server_t server(
            stored, sc::cert_binding(zorvane::libinet::server::ssl::fingerprint::of_file(certificate())), nonce);
        pp::session_auth_invite_t invite;
        invite.set_state(pp::session_auth_invite_t::password_required_k);
        invite.set_scram_challenge(server.challenge());
        invite.set_scram_credentials(1);
        pp::zvtp_pkt_t answer;
        if (!write(st::frame_of(3, ok) + st::frame_of(10, invite)) || !readUntil(11, &answer))
            return false;
        pp::session_auth_invite_reply_t reply;
        reply.ParseFromString(answer.payload());
        std::string final;
        *proven = server.verify(reply.scram_client_first(), reply.scram_client_final(), final) &&
                  reply.password().empty() && !reply.has_proof();
        pp::session_auth_complete_t complete;
        complete.set_status(pp::session_auth_complete_t::auth_complete_k);
        complete.set_scram_server_final(forged_final != nullptr ? *forged_final : final);
        return write(st::frame_of(12, complete));
    }

    // A ping answered proves that the program has read every frame before it.
    bool pingAnswered()
    {
        pp::ping_t ping;
        ping.set_value(1);
        return write(st::frame_of(6, ping)) && readUntil(7);
    }

    // The program's unread frames (its requests) first, then the end of the connection.
    bool closedByProgram()
    {
        for (int i = 0; i < 64; ++i) {
            const std::string frame = peer->read_frame();
            if (frame.size() < 5)
                return frame.empty() && peer->last_error && peer->last_error != boost::asio::error::operation_aborted;
        }
        return false;
    }

private:
    st::cert_dir_t certs;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::unique_ptr<st::raw_tls_peer_t> peer;
};

}  // namespace zvtest
