#pragma once
// A keyring in memory, for tests; `available` false makes it answer like a desktop without one.
#include <libplatform/keyring/keyring.h>

#include <map>
#include <utility>

namespace zorvane::libplatform::keyring {

class fake_keyring_t final : public keyring_t {
public:
    bool available = true;
    std::map<std::pair<std::string, int>, std::string> items;

    bool store(const std::string& host, int port, const std::string& password) override
    {
        if (!available)
            return false;
        items[{host, port}] = password;
        return true;
    }
    std::optional<std::string> lookup(const std::string& host, int port) override
    {
        const auto it = items.find({host, port});
        if (!available || it == items.end())
            return std::nullopt;
        return it->second;
    }
    bool remove(const std::string& host, int port) override { return available && items.erase({host, port}) != 0; }
};

}  // namespace zorvane::libplatform::keyring
