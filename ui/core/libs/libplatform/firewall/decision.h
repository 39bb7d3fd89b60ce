#pragma once
// What the firewall decides for the first packet of a connection, from the rule
// collection and the profile: block rules win over allow rules, and a connection no
// rule matches gets the direction's default. Inbound traffic is blocked whatever the
// rules say while block-all-inbound is on.
//
// A program's rules change one program: they are added and removed one at a time,
// each path resolved once, and what a change touched is returned, so a backend
// updates only that program's decisions.
#include <libplatform/firewall/firewall.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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

    // A rule that decides for its program alone: enabled, in a profile, naming a program.
    static bool program_rule(const rule_t& r);
    // A rule that decides nothing (disabled, or in no profile).
    static bool inert(const rule_t& r);

    // The program a rule names: its resolved path and, where the file exists, its identity.
    struct program_t {
        std::string path;
        file_id_t file;
    };
    // What some programs' rules were before they changed, kept at their first change:
    // what the connections were decided by then.
    class earlier_t {
    public:
        bool empty() const { return !counts_; }
        void clear() { *this = earlier_t(); }

    private:
        friend class decision_t;
        struct lists_t {
            std::optional<std::vector<int>> block, allow;
        };
        struct side_t {
            std::unordered_map<std::string, lists_t> app;
            std::unordered_map<file_id_t, lists_t, file_id_hash_t> file;
            std::array<int, 257> blocked{};
        };
        side_t in_, out_;
        bool counts_ = false;
    };

    // Adds or takes away one program rule (program_rule() true); first keeps in
    // `earlier` (when given) what its program had. The program it names.
    program_t add(const rule_t& r, earlier_t* earlier = nullptr);
    program_t remove(const rule_t& r, earlier_t* earlier = nullptr);

    // `path` is the owning executable (UTF-8), empty when it is unknown; `file` its
    // identity, which also matches the rules of the file's other names (hard links).
    action_e decide(direction_e dir, int protocol, const std::string& path, file_id_t file = {}) const;
    // For traffic a program's socket makes (what the verdict queue and the kernel
    // decide): each program by its own rules, so a protocol allowed for every program
    // (such as ICMP in ask to connect) gives it nothing; a program not found is refused
    // wherever a rule would block some program, as its own might.
    action_e decide_program(direction_e dir, int protocol, const std::string& path, file_id_t file = {}) const;
    // The same as the rules stood before the changes kept in `earlier`.
    action_e decide_program_earlier(const earlier_t& earlier, direction_e dir, int protocol, const std::string& path,
                                    file_id_t file = {}) const;
    // Whether some connection may be blocked now that was not before the changes kept
    // in `earlier`: a block that no earlier one covered, an allow gone, or a protocol
    // blocked for some program that was blocked for none.
    bool blocks_more_than(const earlier_t& earlier) const;
    // A copy as the rules stood before the changes kept in `earlier`.
    decision_t as_earlier(const earlier_t& earlier) const;
    // Every program an enabled rule of that direction names, by its resolved path and,
    // where the file exists, its identity.
    void for_each_program(direction_e dir, const std::function<void(const std::string&, file_id_t)>& fn) const;
    const profile_t& profile() const { return profile_; }
    // Whether any enabled rule of that direction names a program.
    bool has_app_rules(direction_e dir) const { return !side(dir).programs.empty(); }
    // Whether connections of that direction need the program's verdict: some program
    // rule decides otherwise than the protocol rules and the default alone would.
    bool needs_queue(direction_e dir) const;
    // The program rules by direction, action and protocol: what needs_queue() reads,
    // so a change can be judged before it is made.
    struct counts_t {
        std::array<int, 257> blocked[2]{}, allowed[2]{};
    };
    counts_t counts() const;
    static void count(counts_t& counts, const rule_t& r, int delta);
    bool needs_queue(direction_e dir, const counts_t& counts) const;
    // The program a rule names, resolved now, without keeping it.
    program_t program_of(const rule_t& r) const;

private:
    struct side_t {
        // protocol lists per program; protocol_any matches every protocol
        std::unordered_map<std::string, std::vector<int>> block_app, allow_app;
        std::unordered_map<file_id_t, std::vector<int>, file_id_hash_t> block_file, allow_file;
        std::vector<int> block_proto, allow_proto;
        // program rules by protocol (protocol_any at 256), blocking and allowing
        std::array<int, 257> blocked{}, allowed{};
        // programs by resolved path: their file and how many rules name them
        std::unordered_map<std::string, std::pair<file_id_t, int>> programs;
    };
    struct resolved_t {
        std::string path;
        file_id_t file;
        int uses = 0;
    };
    const side_t& side(direction_e d) const { return d == direction_e::in ? _in : out_; }
    side_t& side(direction_e d) { return d == direction_e::in ? _in : out_; }
    const resolved_t& resolve(const std::string& path);
    void keep(const rule_t& r, const program_t& p, earlier_t& earlier) const;
    template <class lists_fn, class blocked_fn>
    action_e judge(direction_e dir, int protocol, const std::string& path, file_id_t file, const lists_fn& lists,
                   const blocked_fn& blocked_somewhere) const;

    profile_t profile_;
    side_t _in, out_;
    bool resolve_paths_ = true;
    // Every path a rule names, resolved when its first rule came.
    std::unordered_map<std::string, resolved_t> resolved_;
};

}  // namespace zorvane::libplatform::firewall
