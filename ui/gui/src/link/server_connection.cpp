#include "server_connection.h"

#include "connection_error.h"

#include "data_proxy.h"
#include "service_settings_data.h"

#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>
#include <libtools/ssl/scram.h>
#include <libtools/ssl/sign_in.h>

#include <QLoggingCategory>

#include <boost/make_shared.hpp>
#include <mutex>

#include <atomic>
#include <vector>

// The type of every packet sent after sign-in, for diagnosis (off unless enabled).
Q_LOGGING_CATEGORY(lcSentPackets, "zorvane.link.sent", QtWarningMsg)

namespace pt = zorvane::libpkt::types;
namespace ls = zorvane::libsess;

// The controllers pass the service's error codes on as ConnectionError by value.
namespace {
using pe = zorvane::libpkt::data::error_type_t;
constexpr bool sameCode(ConnectionError mine, pe::error_e theirs) { return static_cast<int>(mine) == theirs; }
}  // namespace
static_assert(sameCode(ConnectionError::None, pe::no_error_k) && sameCode(ConnectionError::Success, pe::success_k) &&
              sameCode(ConnectionError::Refused, pe::refused_k) && sameCode(ConnectionError::Code3, pe::code_3_k) &&
              sameCode(ConnectionError::ConnectFailed, pe::connect_failed_k) &&
              sameCode(ConnectionError::HandshakeFailed, pe::handshake_failed_k) &&
              sameCode(ConnectionError::ConnectionDropped, pe::connection_dropped_k) &&
              sameCode(ConnectionError::Code100, pe::code_100_k) &&
              sameCode(ConnectionError::InvalidPassword, pe::invalid_password_k) &&
              sameCode(ConnectionError::InvalidCookie, pe::invalid_cookie_k) &&
              sameCode(ConnectionError::RemoteNotAccepted, pe::remote_not_accepted_k) &&
              sameCode(ConnectionError::AddressBlocked, pe::address_blocked_k) &&
              pe::error_e_MAX == pe::address_blocked_k);

namespace {

// The proxy's sending end on one session; dead once that session is closed.
class SessionSink : public IMessageSink {
public:
    explicit SessionSink(ls::session_ptr_t s) : session_(std::move(s)) {}
    bool send(const google::protobuf::MessageLite& message, std::uint32_t type) override
    {
        ls::session_ptr_t s;
        {
            std::lock_guard<std::mutex> lk(lock_);
            s = session_;
        }
        if (!s || !pt::is_valid_pkt_type(type))
            return false;
        std::shared_ptr<google::protobuf::MessageLite> copy(message.New());
        copy->CheckTypeAndMergeFrom(message);
        ls::send_message(s, copy, static_cast<pt::pkt_type_e>(type));
        qCDebug(lcSentPackets, "sent %u", unsigned(type));
        return true;
    }
    void kill()
    {
        std::lock_guard<std::mutex> lk(lock_);
        session_.reset();
    }
    bool holds(const ls::session_ptr_t& s)
    {
        std::lock_guard<std::mutex> lk(lock_);
        return session_ && session_ == s;
    }

private:
    std::mutex lock_;
    ls::session_ptr_t session_;
};

// The session's link back to its connection; empty once the connection closed
// it or is gone, so late events do nothing. An opening given up before its
// session showed is marked dropped, so that session never takes the place of a newer one.
class SessionContext : public zorvane::libsess::session::sess_ctx_t {
public:
    explicit SessionContext(std::weak_ptr<CServerConnection::Private> p) : owner(std::move(p)) {}
    std::weak_ptr<CServerConnection::Private> owner;
    std::atomic<bool> dropped{false};
};

}  // namespace

struct CServerConnection::Private : std::enable_shared_from_this<CServerConnection::Private> {
    mutable std::mutex lock;
    std::string host;
    std::uint16_t port = 0;
    CServerConnection::SignInSecret secret;
    Trust trust;
    // The exchange of the current session's SCRAM sign-in; empty otherwise.
    std::shared_ptr<zorvane::libtools::ssl::scram::client_t> scram;
    CServerConnection::KeyLearnt keyLearnt;
    std::atomic<int> state{0};
    std::atomic<int> lastError{0};
    ls::session_ptr_t session;
    std::shared_ptr<SessionSink> sink;
    std::shared_ptr<SessionContext> opening;  // the context of the latest opening
    CDataProxy dataProxy;
    std::vector<StateListener> stateListeners;
    std::function<void()> authorizedCallback;

    void notifyState(int st, int code)
    {
        std::vector<StateListener> copy;
        {
            std::lock_guard<std::mutex> lk(lock);
            copy = stateListeners;
        }
        for (const auto& l : copy)
            l(st, code);
    }

    ls::session_ptr_t currentSession() const
    {
        std::lock_guard<std::mutex> lk(lock);
        return session;
    }

    // The password never travels: the answer proves it for this session's challenge
    // and for the certificate this service was verified with.
    void answerInvite(const ls::session_ptr_t& s, const zorvane::libpkt::proto::session_auth_invite_t* invite)
    {
        namespace sc = zorvane::libtools::ssl::scram;
        CServerConnection::SignInSecret sec;
        Trust t;
        {
            std::lock_guard<std::mutex> lk(lock);
            sec = secret;
            t = trust;
            scram.reset();
        }
        auto reply = std::make_shared<zorvane::libpkt::proto::session_auth_invite_reply_t>();
        // Present but empty, so the reply is never an empty message (which is not sent).
        reply->set_password(std::string());
        if (invite != nullptr)
            dataProxy.serviceSettings()->setKeepsScramCredentials(invite->scram_credentials() == 1);
        if (invite != nullptr &&
            invite->state() == zorvane::libpkt::proto::session_auth_invite_t::password_required_k) {
            namespace fp = zorvane::libinet::server::ssl::fingerprint;
            const std::string cert = t.sha256.empty() ? fp::of_file(t.certificateFile) : fp::normalize(t.sha256);
            if (invite->has_scram_challenge()) {
                auto client = std::make_shared<sc::client_t>(sc::cert_binding(cert));
                std::string first, final;
                if (client->answer(invite->scram_challenge(), sec.password, sec.salt, sec.iterations, sec.salted, first,
                                   final)) {
                    reply->set_scram_client_first(first);
                    reply->set_scram_client_final(final);
                    std::lock_guard<std::mutex> lk(lock);
                    scram = client;
                } else {
                    // Nothing fits (no password, or a key for another salt): an answer the
                    // service refuses as a wrong password, so the user is asked for it.
                    reply->set_scram_client_first("p=tls-server-end-point,,n=zorvane,r=none");
                }
            } else {
                // A service that keeps the earlier verifier: the earlier answer.
                const std::string digest = !sec.password.empty()
                                               ? hashRemoteAccessPassword(QString::fromStdString(sec.password))
                                               : sec.legacyDigest;
                std::string proof;
                if (zorvane::libtools::ssl::sign_in_answer(digest, invite->salt(), invite->nonce(), cert, proof))
                    reply->set_proof(proof);
            }
        }
        ls::send_message(s, reply, pt::session_auth_invite_reply_k);
    }

    // True unless the sign-in was SCRAM and the completion does not carry the
    // service's proof; a good proof hands the key on to be kept.
    bool serverProven(const google::protobuf::MessageLite& msg)
    {
        std::shared_ptr<zorvane::libtools::ssl::scram::client_t> client;
        CServerConnection::KeyLearnt learnt;
        {
            std::lock_guard<std::mutex> lk(lock);
            client = std::move(scram);
            scram.reset();
            learnt = keyLearnt;
        }
        if (!client)
            return true;
        const auto* done = dynamic_cast<const zorvane::libpkt::proto::session_auth_complete_t*>(&msg);
        if (done == nullptr || !client->verify(done->scram_server_final()))
            return false;
        if (learnt)
            learnt(client->salt(), client->iterations(), client->salted());
        return true;
    }

    void onMessage(const ls::session_ptr_t& s, const ls::message_ptr_t& msg, pt::pkt_type_e type)
    {
        if (!msg)
            return;
        {
            // Closed, or replaced by a newer one: its late messages go nowhere.
            std::lock_guard<std::mutex> lk(lock);
            if (s != session)
                return;
        }
        if (type == pt::session_auth_invite_k) {
            answerInvite(s, dynamic_cast<const zorvane::libpkt::proto::session_auth_invite_t*>(msg.get()));
            return;
        }
        if (type == pt::session_auth_complete_k && !serverProven(*msg)) {
            // A service that does not hold the password's keys is not the one we sign in to.
            lastError = static_cast<int>(ConnectionError::Refused);
            state = static_cast<int>(ls::session::sess_state_e::error_k);
            notifyState(state, lastError);
            ls::remove_session(s);
            return;
        }
        std::shared_ptr<SessionSink> out;
        std::function<void()> authorized;
        {
            std::lock_guard<std::mutex> lk(lock);
            if (type == pt::session_auth_complete_k) {
                if (sink)
                    sink->kill();
                sink = std::make_shared<SessionSink>(s);
                authorized = authorizedCallback;
            }
            out = sink;
        }
        if (!out)
            return;  // nothing but the sign-in before the sign-in completes
        if (type == pt::session_auth_complete_k) {
            dataProxy.onSessionStarted(out);
            if (authorized)
                authorized();
            return;
        }
        dataProxy.onMessage(out, *msg, type);
    }
};

namespace {

std::shared_ptr<CServerConnection::Private> findConnection(const ls::session_ptr_t& s)
{
    if (!s)
        return nullptr;
    std::shared_ptr<zorvane::libsess::session::sess_ctx_t> ctx;
    {
        std::lock_guard<std::mutex> guard(s->_ctx);
        ctx = s->_ctx.value;
    }
    auto* c = dynamic_cast<SessionContext*>(ctx.get());
    return c != nullptr && !c->dropped ? c->owner.lock() : nullptr;
}

// A session that ended by itself (the service went away) kills the proxy's sending end,
// and the service settings forget it: a commit in between keeps the pending settings for
// the next session instead of writing them into a dead one. The stores keep what they had.
void endSink(CServerConnection::Private& p, const ls::session_ptr_t& s)
{
    std::shared_ptr<SessionSink> dead;
    {
        std::lock_guard<std::mutex> lk(p.lock);
        if (p.sink && p.sink->holds(s))
            dead = std::move(p.sink);
    }
    if (dead) {
        dead->kill();
        p.dataProxy.serviceSettings()->onSessionClosed();
    }
}

// One start of the session library per process, with one set of handlers.
struct SessionLibrary {
    SessionLibrary()
    {
        auto h = std::make_shared<ls::event_handlers_t>();
        h->on_session_created = [](const ls::session_ptr_t& s) {
            if (auto p = findConnection(s)) {
                std::lock_guard<std::mutex> lk(p->lock);
                p->session = s;
            }
        };
        h->on_session_removed = [](const ls::session_ptr_t& s) {
            auto p = findConnection(s);
            if (!p)
                return;
            p->state = 0;
            endSink(*p, s);
        };
        h->on_state_changed = [](const ls::session_ptr_t& s, ls::session::sess_state_e st,
                                 const ls::state_info_ptr_t& info) {
            auto p = findConnection(s);
            if (!p)
                return;
            {
                std::lock_guard<std::mutex> lk(p->lock);
                if (!p->session)
                    p->session = s;
            }
            int code = 0;
            if (st == ls::session::sess_state_e::error_k)
                if (auto err = std::dynamic_pointer_cast<ls::states::error_info_t>(info))
                    code = err->error.error();
            if (st == ls::session::sess_state_e::error_k)
                endSink(*p, s);
            p->lastError = code;
            p->state = static_cast<int>(st);
            p->notifyState(static_cast<int>(st), code);
        };
        h->on_message = [](const ls::session_ptr_t& s, const ls::message_ptr_t& m, pt::pkt_type_e t) {
            if (auto p = findConnection(s))
                p->onMessage(s, m, t);
        };
        ls::startup(h);
    }
    ~SessionLibrary() { ls::cleanup(); }
};

void startLibrary() { static SessionLibrary library; }

}  // namespace

CServerConnection::CServerConnection() : d(std::make_shared<Private>()) { startLibrary(); }

CServerConnection::~CServerConnection() { close(); }

void CServerConnection::connect(const std::string& host, const std::string& legacyDigest, std::uint16_t port,
                                const Trust& trust)
{
    SignInSecret secret;
    secret.legacyDigest = legacyDigest;
    connect(host, secret, port, trust);
}

void CServerConnection::setKeyLearntCallback(KeyLearnt callback)
{
    std::lock_guard<std::mutex> lk(d->lock);
    d->keyLearnt = std::move(callback);
}

void CServerConnection::connect(const std::string& host, const SignInSecret& secret, std::uint16_t port,
                                const Trust& trust)
{
    // An opening under way has no session yet; one that timed out (100) has none either.
    if (!d->currentSession() && d->state != 0 && d->state != 100)
        return;
    close();

    auto cfg = std::make_shared<ls::zvtp_sess_cfg_t>();
    cfg->kind = 2;
    cfg->auth_timeout = 60;
    cfg->ping_interval = 60;
    auto info = std::make_shared<ls::zvtp_sess_info_t>(1, 50, 2, 1, 1, 21, 0);
    auto conn = boost::make_shared<zorvane::libinet::server::ssl::ssl_cli_conn_cfg_t>();
    conn->remote_addr_ip = host;
    conn->remote_addr_port = port;
    conn->bind_addr_ip = host.find(':') == std::string::npos ? "0.0.0.0" : "::";
    conn->bind_addr_port = 0;
    conn->recover_conn = false;
    conn->secured_conn = true;
    conn->peer_cert_fpath = trust.certificateFile;
    conn->peer_cert_sha256 = trust.sha256;

    d->state = 1;
    {
        std::lock_guard<std::mutex> lk(d->lock);
        d->host = host;
        d->port = port;
        d->secret = secret;
        d->trust = trust;
    }
    auto ctx = std::make_shared<SessionContext>(d);
    {
        std::lock_guard<std::mutex> lk(d->lock);
        d->opening = ctx;
    }
    ls::open_session(cfg, info, conn, ctx);
}

void CServerConnection::close()
{
    ls::session_ptr_t s;
    std::shared_ptr<SessionSink> sink;
    {
        std::lock_guard<std::mutex> lk(d->lock);
        s = std::move(d->session);
        d->session.reset();
        sink = std::move(d->sink);
        d->sink.reset();
        if (d->opening)
            d->opening->dropped = true;
        d->opening.reset();
    }
    if (!s) {
        // An opening whose session never showed, or one that timed out: forget it.
        if (d->state != 0) {
            d->state = 0;
            d->notifyState(0, 1);
        }
        return;
    }
    if (sink)
        sink->kill();
    ls::close_session(s);
    d->dataProxy.onSessionClosed();
    {
        std::lock_guard<std::mutex> guard(s->_ctx);
        s->_ctx.value.reset();
    }
    ls::remove_session(s);
    d->state = 0;
    d->notifyState(0, 1);
}

void CServerConnection::addStateListener(StateListener listener)
{
    std::lock_guard<std::mutex> lk(d->lock);
    d->stateListeners.push_back(std::move(listener));
}

void CServerConnection::setAuthorizedCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lk(d->lock);
    d->authorizedCallback = std::move(callback);
}

int CServerConnection::state() const { return d->state; }

bool CServerConnection::lastError(int* code) const
{
    const int e = d->lastError;
    if (code != nullptr)
        *code = e;
    return e != 0 && e != 1;
}

std::string CServerConnection::host() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->host;
}

std::uint16_t CServerConnection::port() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->port;
}

CDataProxy* CServerConnection::dataProxy() const { return &d->dataProxy; }

void CServerConnection::reportConnectTimeout()
{
    const int st = d->state;
    if (st == 0 || st == 4 || st == 100)
        return;
    close();
    d->lastError = 10;
    d->state = 100;
    d->notifyState(100, 10);
}
