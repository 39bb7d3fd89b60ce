#pragma once
// Local sockets between programs of one user: where to put them when the
// session gives no runtime folder, and who is at the other end.
#include <string>

namespace zorvane::libplatform::local_socket {

// "<temp>/<name>-<uid>", a folder for this user's sockets alone: made 0700
// when missing. Empty when what stands there is not a directory (a link is not
// followed) owned by this user that nobody else may enter, or it cannot be
// made: a shared folder would let another user answer in our name.
std::string private_socket_dir(const std::string& name);

// Whether the process at the other end of the connected Unix socket `fd` runs
// as this process's effective user, as the kernel recorded it when that end
// connected or listened (SO_PEERCRED). False when it cannot be told.
bool peer_is_own_user(int fd);

}  // namespace zorvane::libplatform::local_socket
