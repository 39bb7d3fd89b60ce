// The private socket folder and the peer's user, on real folders and sockets.
#include <libplatform/local_socket/local_socket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zorvane::libplatform::local_socket {
namespace {

constexpr uid_t other_uid_k = 65534;

// Points TMPDIR, which private_socket_dir's temp folder follows, at a fresh folder for the life of
// the object, then restores it and deletes the folder. TMPDIR belongs to the whole process, so two
// of these must not overlap.
class temp_dir_t {
public:
    temp_dir_t()
    {
        char tmpl[] = "/tmp/zv-local-socket-XXXXXX";
        path = ::mkdtemp(tmpl);
        const char* old = std::getenv("TMPDIR");
        saved = old ? old : "";
        // Tells an unset TMPDIR from one set to an empty string; saved is empty in both cases.
        had = old != nullptr;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~temp_dir_t()
    {
        if (had)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;

private:
    std::string saved;
    bool had = false;
};

TEST(local_socket, private_dir_is_made_once_and_kept)
{
    temp_dir_t t;
    const std::string expected = t.path + "/zvtest-" + std::to_string(::geteuid());
    EXPECT_EQ(private_socket_dir("zvtest"), expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Here mkdir fails with EEXIST, and the folder from the first call passes the ownership and
    // mode check.
    EXPECT_EQ(private_socket_dir("zvtest"), expected);
    EXPECT_EQ(private_socket_dir(""), "");
    EXPECT_EQ(private_socket_dir("a/b"), "");
}

TEST(local_socket, what_someone_else_could_enter_or_own_is_refused)
{
    // Each maker puts something at the exact path before private_socket_dir runs, so its mkdir
    // meets EEXIST and only the check of what stands there can refuse it.
    const struct {
        const char* what;
        void (*make)(const std::string& path, const std::string& base);
    } cases[] = {
        {"a folder others may read", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0755); }},
        {"a folder of the group",
         [](const std::string& p, const std::string&) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0770);
         }},
        {"a link to a private folder",
         [](const std::string& p, const std::string& base) {
             // The target alone would pass the check; it is the link at p that lstat sees and
             // refuses.
             const std::string target = base + "/elsewhere";
             ::mkdir(target.c_str(), 0700);
             ::symlink(target.c_str(), p.c_str());
         }},
        {"a file", [](const std::string& p, const std::string&) { ::close(::creat(p.c_str(), 0600)); }},
        {"a folder of another user",
         [](const std::string& p, const std::string&) {
             ::mkdir(p.c_str(), 0700);
             if (::chown(p.c_str(), other_uid_k, other_uid_k) != 0)
                 ::chmod(p.c_str(), 0755);  // not root: refused for its mode instead
         }},
    };
    for (const auto& c : cases) {
        // A new base folder for each case keeps one case's leftovers off the next one's path.
        temp_dir_t t;
        c.make(t.path + "/zvtest-" + std::to_string(::geteuid()), t.path);
        EXPECT_EQ(private_socket_dir("zvtest"), "") << c.what;
    }
}

// A child that connects to `path` as another user (its file access still root's,
// so the socket's mode does not stop it first) and waits for the far end to close.
pid_t connect_as_other_user(const std::string& path)
{
    // The parent returns here, also with -1 when fork fails. The child leaves through _exit, so it
    // never runs the rest of the test or the exit handlers it inherited.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only the effective id changes, the one the kernel records at connect; -1 leaves the real and
    // saved ids at root. That also moves the file access id, which setfsuid can put back to 0
    // because the real id is still 0.
    if (::setresuid(static_cast<uid_t>(-1), other_uid_k, static_cast<uid_t>(-1)) != 0)
        ::_exit(2);
    ::setfsuid(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ::_exit(3);
    char c;
    // Blocks until the server closes its end, when read returns 0.
    while (::read(fd, &c, 1) > 0) {}
    ::_exit(0);
}

TEST(local_socket, peer_user_comes_from_the_kernel)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(peer_is_own_user(pair[0]));
    // A socketpair has no connect step: the kernel records the creator's ids on both ends.
    EXPECT_TRUE(peer_is_own_user(pair[1]));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(peer_is_own_user(-1));
    EXPECT_FALSE(peer_is_own_user(pair[0]));  // closed
    const int file = ::open("/dev/null", O_RDONLY);
    // An open descriptor that is not a socket makes getsockopt fail with ENOTSOCK.
    EXPECT_FALSE(peer_is_own_user(file));
    ::close(file);

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's peer needs root to be made";
    temp_dir_t t;
    const std::string path = t.path + "/s";
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the fork, so the child's connect is queued even if it comes ahead of
    // accept.
    ASSERT_EQ(::listen(server, 1), 0);
    const pid_t child = connect_as_other_user(path);
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(peer_is_own_user(peer));
    ::close(peer);
    // peer has to be closed before this wait: the child exits only once its read sees the end of
    // the stream, so the other order would hang.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(server);
}

}  // namespace
}  // namespace zorvane::libplatform::local_socket
