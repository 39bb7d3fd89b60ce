#pragma once
// What the firewall decides for the first packet of a connection, from the rule
// collection and the profile: block rules win over allow rules, and a connection no
// rule matches gets the direction's default. Inbound traffic is blocked whatever the
// rules say while block-all-inbound is on.
#include <libplatform/firewall/firewall.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::firewall {

// A file by its identity (device and inode, as stat reports them): every name of one
// file is the same program.
struct file_id_t {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const file_id_t&) const = default;
    explicit operator bool() const { return ino != 0; }
};

struct file_id_hash_t {
    std::size_t operator()(const file_id_t& f) const { return std::hash<std::uint64_t>()(f.ino * 31 + f.dev); }
};

// The identity of the file at `path` (links followed); empty when it cannot be read.
file_id_t file_id_of(const std::string& path);

class decision_t {
public:
    decision_t() = default;
    // `resolve` turns a rule's path into the form the owner look-up reports
    // (symbolic links resolved); a path that does not exist is kept as given.
    decision_t(const profile_t& profile, const std::vector<stored_rule_t>& rules, bool resolve_paths = true);

    // `path` is the owning executable (UTF-8), empty when it is unknown; `file` its
    // identity, which also matches the rules of the file's other names (hard links).
    action_e decide(direction_e dir, int protocol, const std::string& path, file_id_t file = {}) const;
    // For traffic a program's socket makes (what the verdict queue and the kernel
    // decide): each program by its own rules, so a protocol allowed for every program
    // (such as ICMP in ask to connect) gives it nothing; a program not found is refused
    // wherever a rule would block some program, as its own might.
    action_e decide_program(direction_e dir, int protocol, const std::string& path, file_id_t file = {}) const;
    // Every program an enabled rule of that direction names, by its resolved path and,
    // where the file exists, its identity.
    void for_each_program(direction_e dir, const std::function<void(const std::string&, file_id_t)>& fn) const;
    const profile_t& profile() const { return profile_; }
    // Whether any enabled rule of that direction names a program.
    bool has_app_rules(direction_e dir) const { return side(dir).has_app; }

private:
    struct side_t {
        // protocol lists per program; protocol_any matches every protocol
        std::unordered_map<std::string, std::vector<int>> block_app, allow_app;
        std::unordered_map<file_id_t, std::vector<int>, file_id_hash_t> block_file, allow_file;
        std::vector<int> block_proto, allow_proto;
        std::vector<int> blocked_somewhere;  // protocols of every program block rule
        std::vector<std::pair<std::string, file_id_t>> programs;
        bool has_app = false;
    };
    const side_t& side(direction_e d) const { return d == direction_e::in ? _in : out_; }

    profile_t profile_;
    side_t _in, out_;
};

}  // namespace zorvane::libplatform::firewall
