#pragma once
// The desktop's keyring for the passwords of remote servers: the Secret Service on
// the session bus (GNOME Keyring, KWallet, KeePassXC), where one runs.
#include <memory>
#include <optional>
#include <string>

namespace zorvane::libplatform::keyring {

class keyring_t {
public:
    virtual ~keyring_t() = default;

    // False when no keyring answers or it refused (locked and not unlocked).
    virtual bool store(const std::string& host, int port, const std::string& password) = 0;
    // Empty when nothing is kept for the server or no keyring answers.
    virtual std::optional<std::string> lookup(const std::string& host, int port) = 0;
    virtual bool remove(const std::string& host, int port) = 0;
};

// The Secret Service through libsecret (item schema "org.zorvane.RemoteServer",
// attributes "host" and "port"). Calls block on the session bus.
std::unique_ptr<keyring_t> make_keyring();

}  // namespace zorvane::libplatform::keyring
