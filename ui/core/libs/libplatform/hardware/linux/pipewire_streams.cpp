/*
 * Keeps a live copy of what each session's PipeWire publishes and works out from it which programs
 * record from which source. One worker thread finds the sockets, opens connections and closes
 * them; each connection has a loop thread of its own, whose callbacks fill that connection's
 * nodes, links and clients. snapshot, generation and servers read those copies from the caller's
 * thread and never ask a server anything, so they give nothing until the worker has connected.
 * Where both locks are needed, the lock over the connection list is taken before a connection's
 * own.
 */
#include <libplatform/hardware/linux/pipewire_streams.h>

#include <libcore/log/log_mng.h>
#include <libcore/threads/mutex.h>
#include <libcore/time/clock.h>
#include <libplatform/os/shared_lib.h>

#include <pipewire/pipewire.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace zorvane::libplatform::hardware {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

constexpr const char* streams_fn = "zorvane::libplatform::hardware::pipewire_streams_t";

// libpipewire is opened once a session's socket is found, and then stays: a service
// on a machine without PipeWire never maps it (0.4 MiB resident, its relocated tables).
struct pw_api_t {
    // decltype takes each pointer's type from the header without using the function itself, so
    // these members create no link-time need for the library.
    decltype(&::pw_init) init = nullptr;
    decltype(&::pw_context_connect_fd) context_connect_fd = nullptr;
    decltype(&::pw_context_destroy) context_destroy = nullptr;
    decltype(&::pw_context_new) context_new = nullptr;
    decltype(&::pw_core_disconnect) core_disconnect = nullptr;
    decltype(&::pw_proxy_add_object_listener) proxy_add_object_listener = nullptr;
    decltype(&::pw_proxy_destroy) proxy_destroy = nullptr;
    decltype(&::pw_thread_loop_destroy) thread_loop_destroy = nullptr;
    decltype(&::pw_thread_loop_get_loop) thread_loop_get_loop = nullptr;
    decltype(&::pw_thread_loop_lock) thread_loop_lock = nullptr;
    decltype(&::pw_thread_loop_new) thread_loop_new = nullptr;
    decltype(&::pw_thread_loop_start) thread_loop_start = nullptr;
    decltype(&::pw_thread_loop_stop) thread_loop_stop = nullptr;
    decltype(&::pw_thread_loop_unlock) thread_loop_unlock = nullptr;
};

// Filled once by load_pw, which open_connection calls before anything else. Later readers take no
// lock because it does not change again.
pw_api_t pw_table{};

const pw_api_t& pw() { return pw_table; }

// False (logged once) when the library or one of its functions is missing.
bool load_pw()
{
    // The initialiser of a local static runs once even when threads race for it. A failure is
    // remembered too: the library is not tried again while the process lives.
    static const bool loaded = [] {
        static libplatform::os::shared_lib_t lib("libpipewire-0.3.so.0", false);
        pw_api_t a{};
        bool ok = lib.loaded();
        auto bind = [&](const char* name, auto& out) { lib.bind(name, out, ok); };
        bind("pw_init", a.init);
        bind("pw_context_connect_fd", a.context_connect_fd);
        bind("pw_context_destroy", a.context_destroy);
        bind("pw_context_new", a.context_new);
        bind("pw_core_disconnect", a.core_disconnect);
        bind("pw_proxy_add_object_listener", a.proxy_add_object_listener);
        bind("pw_proxy_destroy", a.proxy_destroy);
        bind("pw_thread_loop_destroy", a.thread_loop_destroy);
        bind("pw_thread_loop_get_loop", a.thread_loop_get_loop);
        bind("pw_thread_loop_lock", a.thread_loop_lock);
        bind("pw_thread_loop_new", a.thread_loop_new);
        bind("pw_thread_loop_start", a.thread_loop_start);
        bind("pw_thread_loop_stop", a.thread_loop_stop);
        bind("pw_thread_loop_unlock", a.thread_loop_unlock);
        if (!ok) {
            logger.log_msg(lvl::ERROR, "%s: libpipewire-0.3.so.0 cannot be used: %s", streams_fn, lib.error().c_str());
            return false;
        }
        // Copied only when every function was found, so the table is either complete or all null.
        // pw_init has to come before any other library call.
        pw_table = a;
        pw_table.init(nullptr, nullptr);
        return true;
    }();
    return loaded;
}

// Gives 0 for a missing dictionary, a missing key or text that is no number; the callers that read
// process ids take 0 as "not known".
std::uint64_t number(const spa_dict* props, const char* key)
{
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? std::strtoull(v, nullptr, 10) : 0;
}

std::string text(const spa_dict* props, const char* key)
{
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? v : "";
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string comm_of(std::uint64_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string c;
    std::getline(in, c);
    return c;
}

// A connected socket within `bound_ms`, and the peer's process id; -1 when none.
int connect_socket(const std::string& path, int bound_ms, std::uint64_t& pid)
{
    sockaddr_un addr{};
    // The path needs room for its terminating zero as well: with Linux's 108 bytes, 107 characters
    // is the longest that fits.
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A full backlog (EAGAIN) is a server that does not keep up: tried again later.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof(err);
        // poll only says that the attempt has ended; SO_ERROR says whether it succeeded. A refused
        // connection is ready for writing too.
        if (::poll(&p, 1, bound_ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel records these credentials, so the id does not rest on anything the peer says.
    // When they cannot be read, `pid` keeps the caller's value.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        pid = static_cast<std::uint64_t>(cred.pid);
    return fd;
}

struct node_t {
    std::string media_class, name, description;
    // Stays invalid for a node without a client, which snapshot then finds no client for.
    std::uint32_t client_id = SPA_ID_INVALID;
};

struct link_t {
    std::uint32_t output_node = SPA_ID_INVALID, input_node = SPA_ID_INVALID;
};

struct connection_t;

// The address of this object and of its hook is registered with the proxy, so it lives behind a
// unique_ptr and must not be copied or moved while the listener is attached.
struct client_t {
    connection_t* conn = nullptr;
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    // Under conn->lock, which the analysis cannot name here: connection_t is not yet defined.
    std::uint64_t sec_pid = 0, app_pid = 0;
    std::string api;
};

// Its address is the `data` of the core and registry callbacks, so it stays in one place on the
// heap from open_connection to close_connection. The pointers outside the lock are set while
// opening and released only after the loop thread has stopped.
struct connection_t {
    std::string path;
    std::uint64_t pid = 0;
    std::uint64_t connected_at = 0;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook core_hook{}, registry_hook{};
    // Number of the sync request whose "done" marks the registry as complete; written while the
    // loop is locked, before on_done can compare it.
    int sync_seq = -1;

    // Written on the connection's loop thread, read by snapshot.
    libcore::threads::mutex_t lock;
    bool answered GUARDED_BY(lock) = false;
    bool failed GUARDED_BY(lock) = false;
    std::uint64_t generation GUARDED_BY(lock) = 0;
    std::map<std::uint32_t, node_t> nodes GUARDED_BY(lock);
    std::map<std::uint32_t, link_t> links GUARDED_BY(lock);
    std::map<std::uint32_t, std::unique_ptr<client_t>> clients GUARDED_BY(lock);
};

// Runs on the loop thread, possibly several times for one client. An update without a process id
// keeps the one known before, while `api` takes whatever the latest properties say.
void on_client_info(void* data, const pw_client_info* info)
{
    auto* c = static_cast<client_t*>(data);
    if (!info || !info->props)
        return;
    libcore::threads::lock_guard_t g(c->conn->lock);
    if (const auto p = number(info->props, PW_KEY_SEC_PID))
        c->sec_pid = p;
    if (const auto p = number(info->props, PW_KEY_APP_PROCESS_ID))
        c->app_pid = p;
    c->api = text(info->props, PW_KEY_CLIENT_API);
}

const pw_client_events client_events = [] {
    pw_client_events e{};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = on_client_info;
    return e;
}();

// Called on the loop thread for each object the server announces, the present ones first and new
// ones as they come. The properties are copied out here because they are not kept after the call.
void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
{
    auto* c = static_cast<connection_t*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        node_t n;
        n.media_class = text(props, PW_KEY_MEDIA_CLASS);
        n.name = text(props, PW_KEY_NODE_NAME);
        n.description = text(props, PW_KEY_NODE_DESCRIPTION);
        if (n.description.empty())
            n.description = text(props, PW_KEY_NODE_NICK);
        // Looked up directly and not through number(), whose 0 for a missing key could not be told
        // from a real id 0.
        if (const char* v = props ? spa_dict_lookup(props, PW_KEY_CLIENT_ID) : nullptr)
            n.client_id = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
        libcore::threads::lock_guard_t g(c->lock);
        // Only sources can change the device list, so playback nodes and programs' streams coming
        // and going leave the generation alone.
        if (starts(n.media_class, "Audio/Source") || starts(n.media_class, "Video/Source"))
            ++c->generation;
        c->nodes[id] = std::move(n);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        link_t l;
        l.output_node = static_cast<std::uint32_t>(number(props, PW_KEY_LINK_OUTPUT_NODE));
        l.input_node = static_cast<std::uint32_t>(number(props, PW_KEY_LINK_INPUT_NODE));
        libcore::threads::lock_guard_t g(c->lock);
        c->links[id] = l;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // The global carries the daemon's own record of the peer; the program's
        // process id and the relay's name come with the client's info.
        auto cl = std::make_unique<client_t>();
        cl->conn = c;
        cl->id = id;
        cl->sec_pid = number(props, PW_KEY_SEC_PID);
        cl->proxy =
            static_cast<pw_proxy*>(pw_registry_bind(c->registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        // The raw pointer stays valid after the unique_ptr moves into the map below, since the
        // move does not relocate the object.
        if (cl->proxy)
            pw().proxy_add_object_listener(cl->proxy, &cl->hook, &client_events, cl.get());
        libcore::threads::lock_guard_t g(c->lock);
        c->clients[id] = std::move(cl);
    }
}

void on_global_remove(void* data, std::uint32_t id)
{
    auto* c = static_cast<connection_t*>(data);
    // The client is taken out under the lock but its proxy is destroyed after it: the destruction
    // may call back into code that wants the same lock.
    std::unique_ptr<client_t> gone;
    {
        libcore::threads::lock_guard_t g(c->lock);
        auto n = c->nodes.find(id);
        if (n != c->nodes.end()) {
            if (starts(n->second.media_class, "Audio/Source") || starts(n->second.media_class, "Video/Source"))
                ++c->generation;
            c->nodes.erase(n);
        }
        c->links.erase(id);
        auto cl = c->clients.find(id);
        if (cl != c->clients.end()) {
            gone = std::move(cl->second);
            c->clients.erase(cl);
        }
    }
    if (gone && gone->proxy) {
        // The hook goes first, so the proxy's listener list no longer points into an object about
        // to be freed.
        spa_hook_remove(&gone->hook);
        pw().proxy_destroy(gone->proxy);
    }
}

const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = on_global;
    e.global_remove = on_global_remove;
    return e;
}();

void on_done(void* data, std::uint32_t id, int seq)
{
    auto* c = static_cast<connection_t*>(data);
    // The server handles requests in order, so the reply to a sync sent after the registry request
    // comes once the existing objects have been announced. Replies to anything else are ignored.
    if (id != PW_ID_CORE || seq != c->sync_seq)
        return;
    libcore::threads::lock_guard_t g(c->lock);
    c->answered = true;
}

// Errors about one object (a client that left before it was bound) are not the end of
// the connection; a lost connection is.
void on_error(void* data, std::uint32_t id, int, int res, const char*)
{
    auto* c = static_cast<connection_t*>(data);
    if (id != PW_ID_CORE || res != -EPIPE)
        return;
    libcore::threads::lock_guard_t g(c->lock);
    // Only a mark: the closing stops the loop thread, which this very thread cannot do to itself.
    // The worker's next pass sees the mark and closes.
    c->failed = true;
}

const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = on_done;
    e.error = on_error;
    return e;
}();

// The connection is this function's alone and its loop thread stops first, so its fields
// are read without the lock (a proxy's destruction may call back into code that takes it).
void close_connection(std::unique_ptr<connection_t> c) NO_THREAD_SAFETY_ANALYSIS
{
    if (!c)
        return;
    // After this no callback runs. The rest is taken down in the reverse order of its making:
    // proxies before the core they belong to, the core before its context, the context before its
    // loop. Each part is tested for null because open_connection also comes here with a half-made
    // connection.
    if (c->loop)
        pw().thread_loop_stop(c->loop);
    for (auto& [id, cl] : c->clients)
        if (cl->proxy) {
            spa_hook_remove(&cl->hook);
            pw().proxy_destroy(cl->proxy);
        }
    c->clients.clear();
    if (c->registry) {
        spa_hook_remove(&c->registry_hook);
        pw().proxy_destroy(reinterpret_cast<pw_proxy*>(c->registry));
    }
    if (c->core) {
        spa_hook_remove(&c->core_hook);
        pw().core_disconnect(c->core);
    }
    if (c->context)
        pw().context_destroy(c->context);
    if (c->loop)
        pw().thread_loop_destroy(c->loop);
}

// Returns a connection that has asked for the registry but has not been answered yet, or null with
// everything released. It may wait up to 500 ms for the socket, so it is called with no lock held.
std::unique_ptr<connection_t> open_connection(const std::string& path)
{
    if (!load_pw())
        return nullptr;
    auto c = std::make_unique<connection_t>();
    c->path = path;
    const int fd = connect_socket(path, 500, c->pid);
    if (fd < 0)
        return nullptr;
    c->loop = pw().thread_loop_new("zv-pipewire", nullptr);
    if (!c->loop) {
        ::close(fd);
        return nullptr;
    }
    c->context = pw().context_new(pw().thread_loop_get_loop(c->loop), nullptr, 0);
    // The descriptor still belongs to this function here, so it is closed by hand;
    // close_connection knows nothing of it.
    if (!c->context || pw().thread_loop_start(c->loop) != 0) {
        ::close(fd);
        close_connection(std::move(c));
        return nullptr;
    }
    // The loop thread is already running, so the library's objects may be touched only with the
    // loop locked. It also holds replies back until the listeners and sync_seq are in place.
    pw().thread_loop_lock(c->loop);
    c->core = pw().context_connect_fd(c->context, fd, nullptr, 0);  // owns fd from here
    if (c->core) {
        pw_core_add_listener(c->core, &c->core_hook, &core_events, c.get());
        c->registry = pw_core_get_registry(c->core, PW_VERSION_REGISTRY, 0);
        if (c->registry)
            pw_registry_add_listener(c->registry, &c->registry_hook, &registry_events, c.get());
        c->sync_seq = pw_core_sync(c->core, PW_ID_CORE, 0);
    }
    // Let go before close_connection, which waits for the loop thread to end: that thread could
    // not finish while the loop is locked here.
    pw().thread_loop_unlock(c->loop);
    if (!c->core || !c->registry) {
        close_connection(std::move(c));
        return nullptr;
    }
    c->connected_at = libcore::clock::mono_ms();
    return c;
}

}  // namespace

// worker_lock guards only the wish to quit, `lock` the connection list and its records. The two
// are never held together, so stop does not wait for a pass that is busy with the list.
struct pipewire_streams_t::impl_t {
    std::string root;

    libcore::threads::mutex_t worker_lock;
    std::condition_variable wake;
    bool quit GUARDED_BY(worker_lock) = false;
    // Joined with the lock let go (the thread takes it on its way out); start and the
    // destructor, which join it, never run at once, so it names no guard.
    std::thread worker;

    libcore::threads::mutex_t lock;
    std::vector<std::unique_ptr<connection_t>> conns GUARDED_BY(lock);
    std::map<std::string, std::uint64_t> silent GUARDED_BY(lock);  // socket -> when to try again
    // Sockets whose silence was logged once, so each further retry does not write the same line
    // again.
    std::set<std::string> logged GUARDED_BY(lock);
    std::uint64_t next_scan = 0;                // the worker's own; start sets it before the worker runs
    std::uint64_t closed GUARDED_BY(lock) = 0;  // connections closed so far: their nodes left the lists

    // The first pass runs before any wait, so sockets are looked for as soon as the thread starts.
    // After that it wakes every 100 ms, or at once when stop signals.
    void run()
    {
        for (;;) {
            pass();
            libcore::threads::unique_lock_t g(worker_lock);
            if (wake.wait_for(g.native(), std::chrono::milliseconds(100),
                              [this]() REQUIRES(worker_lock) { return quit; }))
                break;
        }
        // The list is emptied under the lock and closed outside it, because each closing waits for
        // a loop thread and readers would wait along. One step of `closed` is enough for all of
        // them to make the generation differ.
        std::vector<std::unique_ptr<connection_t>> all;
        {
            libcore::threads::lock_guard_t g(lock);
            all.swap(conns);
            if (!all.empty())
                ++closed;
        }
        for (auto& c : all)
            close_connection(std::move(c));
    }

    bool quitting()
    {
        libcore::threads::lock_guard_t g(worker_lock);
        return quit;
    }

    // First weeds out connections that failed, fell silent or lost their socket, on every call;
    // then, at most once per rescan_ms, looks for sockets to connect to.
    void pass()
    {
        const std::uint64_t now = libcore::clock::mono_ms();
        std::vector<std::unique_ptr<connection_t>> drop;
        {
            libcore::threads::lock_guard_t g(lock);
            for (auto it = conns.begin(); it != conns.end();) {
                connection_t& c = **it;
                bool answered, failed;
                {
                    libcore::threads::lock_guard_t cg(c.lock);
                    answered = c.answered;
                    failed = c.failed;
                }
                struct stat st {};
                // A session that ended takes its socket with it, and the connection is dropped
                // even if no error was reported on it.
                const bool present = ::stat(c.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                if (!answered && !failed && now >= c.connected_at + answer_ms) {
                    if (logged.insert(c.path).second)
                        logger.log_msg(lvl::ERROR,
                                       "%s: %s accepted but did not answer within %llu ms; its streams are not asked",
                                       streams_fn, c.path.c_str(), static_cast<unsigned long long>(answer_ms));
                    // Keeps the scan below from reconnecting at once to a server that accepts and
                    // says nothing. Setting the local `failed` then sends it down the same path as
                    // a lost connection.
                    silent[c.path] = now + silent_retry_ms;
                    failed = true;
                }
                if (failed || !present) {
                    drop.push_back(std::move(*it));
                    it = conns.erase(it);
                    ++closed;
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : drop)
            close_connection(std::move(c));
        if (now < next_scan)
            return;
        next_scan = now + rescan_ms;
        for (const auto& path : sockets()) {
            // Asked before each socket because every open may take its 500 ms; a stop then waits
            // for one of them at most, not for the whole list.
            if (quitting())
                return;
            {
                libcore::threads::lock_guard_t g(lock);
                bool known = false;
                for (const auto& c : conns)
                    known = known || c->path == path;
                auto s = silent.find(path);
                if (known || (s != silent.end() && now < s->second))
                    continue;
            }
            // Opened without the lock so that readers are not held up. No other thread adds
            // connections, so the path cannot have become known since the check above.
            auto c = open_connection(path);
            if (!c)
                continue;
            libcore::threads::lock_guard_t g(lock);
            conns.push_back(std::move(c));
        }
    }

    std::vector<std::string> sockets() const
    {
        std::vector<std::string> out;
        DIR* d = ::opendir(root.c_str());
        if (!d)
            return out;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string path = root + "/" + e->d_name + "/pipewire-0";
            struct stat st {};
            // lstat does not follow a symbolic link, so a link named pipewire-0 is not taken for a
            // socket. An unreadable root gives an empty list.
            if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                out.push_back(path);
        }
        ::closedir(d);
        return out;
    }
};

pipewire_streams_t::pipewire_streams_t(std::string root) : d(std::make_unique<impl_t>()) { d->root = std::move(root); }

pipewire_streams_t::~pipewire_streams_t()
{
    // Only asks the worker to quit; the join below waits until it has closed its connections, and
    // `d` may be freed only after that.
    stop();
    libcore::threads::unique_lock_t g(d->worker_lock);
    if (d->worker.joinable()) {
        g.unlock();
        d->worker.join();
    }
}

void pipewire_streams_t::start()
{
    libcore::threads::unique_lock_t g(d->worker_lock);
    // A worker already running is left as it is, which makes start cheap enough to precede every
    // query.
    if (d->worker.joinable() && !d->quit)
        return;
    if (d->worker.joinable()) {
        // A stop asked earlier: that thread is closing its connections, which takes no
        // wait of its own (no socket is read there).
        g.unlock();
        d->worker.join();
        g.lock();
    }
    // Cleared before the new thread exists, or it would leave after its first pass. next_scan goes
    // to 0 so that this pass scans without delay.
    d->quit = false;
    d->next_scan = 0;
    d->worker = std::thread([this] { d->run(); });
}

void pipewire_streams_t::stop()
{
    libcore::threads::lock_guard_t g(d->worker_lock);
    // Returns without waiting: the connections stay visible to snapshot until the worker has woken
    // and emptied the list.
    d->quit = true;
    d->wake.notify_all();
}

void pipewire_streams_t::snapshot(std::vector<pw_capture_node_t>& nodes, std::vector<pw_stream_use_t>& uses,
                                  std::set<std::uint64_t>& daemons)
{
    libcore::threads::lock_guard_t g(d->lock);
    for (const auto& cp : d->conns) {
        connection_t& c = *cp;
        libcore::threads::lock_guard_t cg(c.lock);
        // A half-filled registry would give a wrong picture, so a connection counts only after its
        // sync was answered and while it is not lost.
        if (!c.answered || c.failed)
            continue;
        if (c.pid)
            daemons.insert(c.pid);
        auto kind_of = [](const node_t& n, capture_kind_e& k) {
            if (starts(n.media_class, "Audio/Source"))
                k = capture_kind_e::microphone;
            else if (starts(n.media_class, "Video/Source"))
                k = capture_kind_e::camera;
            else
                return false;
            return true;
        };
        // A source named "mic" on /run/user/1000/pipewire-0 becomes
        // "pipewire:/run/user/1000/pipewire-0:mic". The socket path keeps equal names in two
        // sessions apart.
        for (const auto& [id, n] : c.nodes) {
            capture_kind_e k;
            if (kind_of(n, k))
                nodes.push_back(
                    {k, "pipewire:" + c.path + ":" + n.name, n.description.empty() ? n.name : n.description});
        }
        // Links join single ports, so a stereo recording has two between the same nodes; the set
        // reports that program once.
        std::set<std::pair<std::uint64_t, std::string>> seen;
        for (const auto& [id, l] : c.links) {
            auto out = c.nodes.find(l.output_node);
            auto in = c.nodes.find(l.input_node);
            capture_kind_e k;
            // A use is a link from a source into a program's input stream. Links into filters or
            // playback sinks are passed over, as are links whose end nodes have already gone.
            if (out == c.nodes.end() || in == c.nodes.end() || !kind_of(out->second, k) ||
                !starts(in->second.media_class, "Stream/Input/"))
                continue;
            auto cl = c.clients.find(in->second.client_id);
            if (cl == c.clients.end())
                continue;
            // The daemon's peer credentials name the program, except for a relay such as
            // pipewire-pulse, which speaks for the PulseAudio programs behind it and
            // passes on each one's process id.
            std::uint64_t pid = cl->second->sec_pid;
            // With peer id 500 and a stated id 812, the result is 812 only if process 500 really
            // is named pipewire-pulse; for another program it stays 500. The api text comes from
            // the client itself, so the process name is compared as well. Without a peer id the
            // stated one is all there is.
            if (cl->second->app_pid &&
                (!pid || (cl->second->api == "pipewire-pulse" && comm_of(pid) == "pipewire-pulse")))
                pid = cl->second->app_pid;
            if (!pid)
                continue;
            const std::string node = "pipewire:" + c.path + ":" + out->second.name;
            if (seen.emplace(pid, node).second)
                uses.push_back({k, node, pid});
        }
    }
}

std::uint64_t pipewire_streams_t::generation()
{
    libcore::threads::lock_guard_t g(d->lock);
    // The large factor keeps a reconnect from landing on an old sum. One answered connection with
    // generation 3 gives 1 + 3 + 7 = 11; closed and replaced by an equal one it gives 1000003 + 11
    // = 1000014, not 11 again.
    std::uint64_t sum = d->closed * 1000003u + d->conns.size();
    for (const auto& c : d->conns) {
        libcore::threads::lock_guard_t cg(c->lock);
        // The 7 makes the answer itself a change: the nodes were counted as they arrived, but
        // snapshot shows them only from then on.
        sum += c->generation + (c->answered ? 7 : 0);
    }
    return sum;
}

std::vector<sound_server_t> pipewire_streams_t::servers()
{
    std::vector<sound_server_t> out;
    libcore::threads::lock_guard_t g(d->lock);
    for (const auto& c : d->conns) {
        libcore::threads::lock_guard_t cg(c->lock);
        out.push_back({c->path, c->pid, c->answered && !c->failed, false});
    }
    for (const auto& [path, until] : d->silent) {
        bool open = false;
        for (const auto& s : out)
            open = open || s.socket == path;
        // An entry stays in `silent` after a later connection to the same socket, so a path
        // already listed from the open connections is not listed a second time.
        if (!open)
            out.push_back({path, 0, false, true});
    }
    return out;
}

}  // namespace zorvane::libplatform::hardware
