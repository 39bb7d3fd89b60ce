#pragma once
// Sessions made by hand and a session layer that records what the manager
// sends, refuses and closes, for the tests that need no network.
#include <main_mng/network_mng/network_mng.h>
#include "quiet_providers.h"

#include <libsess/states/states.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/asio/ip/address.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::service::manager::test {

using session_ptr_t = network_mng_t::session_ptr_t;

// `owner`: the user the session layer found owning a loopback peer's socket at
// accept (root unless told); empty when it could not tell.
inline session_ptr_t make_session(int sid, int service_type, const std::string& remote = "127.0.0.1",
                                  int type = libsess::session::accepted_sess_k, std::optional<std::uint32_t> owner = 0u)
{
    auto s = std::make_shared<libsess::session_t>();
    s->sess = std::make_shared<libsess::session::sess_t>();
    s->sess->set_sid(sid);
    s->sess->set_sess_type(type);
    const auto addr = boost::asio::ip::make_address(remote);
    s->sess->set_dist(addr.is_loopback() ? libsess::session::dist_local_k : libsess::session::dist_remote_k);
    s->sess->set_remote_endpoint({addr, static_cast<unsigned short>(40000 + sid)});
    s->sess->set_local_endpoint({addr.is_loopback() ? addr : boost::asio::ip::make_address("10.0.0.1"), 26887});
    s->sess->set_state(libsess::session::established_k);
    if (addr.is_loopback())
        s->sess->set_peer_uid(owner);
    if (service_type > 0)
        s->sess->set_peer_info(std::make_shared<libsess::zvtp_sess_info_t>(1, 50, service_type, 1, 1, 21, 0));
    return s;
}

struct sent_t {
    int sid;
    int type;
    std::shared_ptr<google::protobuf::MessageLite> msg;
};

// Records the session layer's calls; a denial also ends the session's state.
class recorder_t {
public:
    network_mng_t::links_t links()
    {
        network_mng_t::links_t l;
        l.send_message = [this](const session_ptr_t& s, const auto& m, auto t) {
            std::lock_guard<std::mutex> g(lock);
            sent.push_back({s->get_sid(), static_cast<int>(t), m});
        };
        l.deny_client = [this](const session_ptr_t& s, libpkt::data::error_type_t& e) {
            std::lock_guard<std::mutex> g(lock);
            denied.emplace_back(s->get_sid(), static_cast<int>(e.error()));
        };
        l.close_session = [this](const session_ptr_t& s) {
            std::lock_guard<std::mutex> g(lock);
            closed.push_back(s->get_sid());
        };
        l.remove_session = [this](const session_ptr_t& s) {
            std::lock_guard<std::mutex> g(lock);
            removed.push_back(s->get_sid());
        };
        l.stop_session_layer = [] {};
        return l;
    }

    // "sid:type" of every send, in order.
    std::vector<std::string> sends()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const auto& s : sent)
            out.push_back(std::to_string(s.sid) + ":" + std::to_string(s.type));
        return out;
    }
    template <typename T>
    std::vector<T> of_type(int type)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<T> out;
        for (const auto& s : sent)
            if (s.type == type)
                out.push_back(*static_cast<const T*>(s.msg.get()));
        return out;
    }
    // The last sign-in invite sent to session `sid`; an empty one when none.
    libpkt::proto::session_auth_invite_t invite_of(int sid)
    {
        std::lock_guard<std::mutex> g(lock);
        libpkt::proto::session_auth_invite_t out;
        for (const auto& s : sent)
            if (s.sid == sid && s.type == 10)
                out = *static_cast<const libpkt::proto::session_auth_invite_t*>(s.msg.get());
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        sent.clear();
        denied.clear();
        closed.clear();
        removed.clear();
    }

    std::mutex lock;
    std::vector<sent_t> sent;
    std::vector<std::pair<int, int>> denied;  // sid, code
    std::vector<int> closed;
    std::vector<int> removed;
};

// Stands in for the platform's look-ups of a loopback peer's user and of groups.
class fixed_peers_t : public libplatform::peer::peer_lookup_t {
public:
    explicit fixed_peers_t(std::uint32_t uid_, bool in_group_ = false) : uid(uid_), in_group(in_group_) {}
    bool socket_owner(const libplatform::peer::tcp_end_t&, const libplatform::peer::tcp_end_t&,
                      std::uint32_t& out) override
    {
        out = uid;
        return true;
    }
    bool user_in_group(std::uint32_t, const std::string&) override { return in_group; }
    std::uint32_t uid;
    bool in_group;
};

}  // namespace zorvane::service::manager::test
