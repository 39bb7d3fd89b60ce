/*
 * Finds or makes a folder for this user's sockets and asks the kernel which user holds the far end
 * of a socket. Both compare against the effective user id, and a check that cannot be made counts
 * as a refusal.
 */
#include <libplatform/local_socket/local_socket.h>

#include <libplatform/folders/folders.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane::libplatform::local_socket {

namespace {

bool is_private_dir(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

std::string private_socket_dir(const std::string& name)
{
    const std::string temp = folders::folder_path(static_cast<unsigned>(folders::kind_e::temp));
    if (temp.empty() || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string dir = temp + "/" + name + "-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Made now or long ago, by us or by someone else: judged the same way.
    return is_private_dir(dir) ? dir : std::string();
}

bool peer_is_own_user(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // A shorter answer could leave uid at its initial zero, which would match when this process
    // runs as root, so the length must be exact.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.pid > 0 && cred.uid == ::geteuid();
}

}  // namespace zorvane::libplatform::local_socket
