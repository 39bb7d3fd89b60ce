/*
 * Builds the JSON command batches that make, fill, update and delete the project's inet table. A
 * batch_t collects commands in order, a rule_builder_t assembles one rule and adds it to the
 * batch, and text() serialises the result at the end. reset_batch makes the table and the queue
 * chain that the rules of chains_batch jump to, so it has to be applied first. Within a chain the
 * order of the calls is the order in which the kernel tries the rules, and the first accept or
 * drop reached settles the packet in that chain.
 */
#include <libplatform/firewall/linux/ruleset_json.h>

#include <libcore/text.h>
#include <libplatform/firewall/linux/bpf/verdicts_abi.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace zorvane::libplatform::firewall::lnx {
namespace {

namespace rj = rapidjson;
using alloc_t = rj::Document::AllocatorType;

// Every value of a batch lives in doc_'s allocator. RapidJSON's AddMember and PushBack move their
// arguments and leave them null, so a value handed over must not be used again.
class batch_t {
public:
    batch_t()
    {
        doc_.SetObject();
        list_.SetArray();
    }

    alloc_t& a() { return doc_.GetAllocator(); }
    // Copies the text into the allocator. StringRef keeps only the pointer, so it is for literals
    // and constants that outlive the batch; a string made at run time has to come through here.
    rj::Value str(const std::string& s) { return rj::Value(s.c_str(), static_cast<rj::SizeType>(s.size()), a()); }

    // {"<verb>": {"<kind>": body}}
    void command(const char* verb, const char* kind, rj::Value body)
    {
        rj::Value inner(rj::kObjectType);
        inner.AddMember(rj::StringRef(kind), body, a());
        rj::Value cmd(rj::kObjectType);
        cmd.AddMember(rj::StringRef(verb), inner, a());
        list_.PushBack(cmd, a());
    }

    // The start of any object that lives inside the table. Family inet lets one table serve both
    // IPv4 and IPv6.
    rj::Value object_of(const std::string& table)
    {
        rj::Value v(rj::kObjectType);
        v.AddMember("family", "inet", a());
        v.AddMember("table", str(table), a());
        return v;
    }

    std::string text()
    {
        // This moves list_ into the document, so text() is the last call on a batch and is made
        // once.
        doc_.AddMember("nftables", list_, a());
        rj::StringBuffer buf;
        rj::Writer<rj::StringBuffer> w(buf);
        doc_.Accept(w);
        return buf.GetString();
    }

private:
    rj::Document doc_;
    rj::Value list_;
};

// What differs between the two base chains; iface is the meta key that the loopback rule matches.
struct chain_spec_t {
    const char* name;
    const char* hook;
    const char* iface;  // "iif" / "oif"
    direction_e dir;
};

const chain_spec_t chains[] = {
    {"input", "input", "iif", direction_e::in},
    {"output", "output", "oif", direction_e::out},
};

// Each method appends one statement and returns the builder, so a chain of calls reads in the
// order the kernel evaluates it: matches first, then marks and logging, the verdict last. Nothing
// reaches the batch before add_to, which moves the expression away, so one builder makes one rule.
class rule_builder_t {
public:
    explicit rule_builder_t(batch_t& b) : b_(b), expr(rj::kArrayType) {}

    // Compares one key with a value: family "meta", key "iif" and right "lo" become the match meta
    // iif == "lo". The right side may also be a set, a range or a list.
    rule_builder_t& match_key(const char* family, const char* key, rj::Value right, const char* op = "==")
    {
        rj::Value k(rj::kObjectType);
        k.AddMember("key", rj::StringRef(key), b_.a());
        rj::Value left(rj::kObjectType);
        left.AddMember(rj::StringRef(family), k, b_.a());
        rj::Value m(rj::kObjectType);
        m.AddMember("op", rj::StringRef(op), b_.a());
        m.AddMember("left", left, b_.a());
        m.AddMember("right", right, b_.a());
        push("match", std::move(m));
        return *this;
    }
    rule_builder_t& not_in_set(const char* family, const char* key, const char* set)
    {
        // The name is built in a temporary string, so this constructor is given the allocator to
        // copy it. The leading @ makes nftables read it as a set's name rather than a value.
        return match_key(family, key, rj::Value(("@" + std::string(set)).c_str(), b_.a()), "!=");
    }
    rule_builder_t& ct_state(std::initializer_list<const char*> states)
    {
        // Connection states are bits, so "in" matches when the packet's state is one of those
        // listed.
        rj::Value r(rj::kArrayType);
        for (const char* s : states)
            r.PushBack(rj::StringRef(s), b_.a());
        return match_key("ct", "state", std::move(r), "in");
    }
    rule_builder_t& l4proto(int p) { return match_key("meta", "l4proto", rj::Value(p)); }
    rule_builder_t& neighbour_discovery()
    {
        // An anonymous set holds the four types, so one rule passes them all.
        rj::Value types(rj::kArrayType);
        for (const char* t : {"nd-router-solicit", "nd-router-advert", "nd-neighbor-solicit", "nd-neighbor-advert"})
            types.PushBack(rj::StringRef(t), b_.a());
        rj::Value set(rj::kObjectType);
        set.AddMember("set", types, b_.a());
        rj::Value field(rj::kObjectType);
        field.AddMember("protocol", "icmpv6", b_.a());
        field.AddMember("field", "type", b_.a());
        rj::Value left(rj::kObjectType);
        left.AddMember("payload", field, b_.a());
        rj::Value m(rj::kObjectType);
        m.AddMember("op", "==", b_.a());
        m.AddMember("left", left, b_.a());
        m.AddMember("right", set, b_.a());
        push("match", std::move(m));
        return *this;
    }
    rule_builder_t& tcp_udp()
    {
        rj::Value s(rj::kArrayType);
        // Protocol numbers 6 and 17 are TCP and UDP.
        s.PushBack(6, b_.a()).PushBack(17, b_.a());
        rj::Value set(rj::kObjectType);
        set.AddMember("set", s, b_.a());
        return match_key("meta", "l4proto", std::move(set));
    }
    // What a program's own socket starts: TCP, UDP, UDP-Lite.
    rule_builder_t& program_l4()
    {
        rj::Value s(rj::kArrayType);
        s.PushBack(6, b_.a()).PushBack(17, b_.a()).PushBack(136, b_.a());
        rj::Value set(rj::kObjectType);
        set.AddMember("set", s, b_.a());
        return match_key("meta", "l4proto", std::move(set));
    }
    // An echo request of ICMP ("icmp") or ICMPv6 ("icmpv6").
    rule_builder_t& echo_request(const char* protocol)
    {
        rj::Value field(rj::kObjectType);
        field.AddMember("protocol", rj::StringRef(protocol), b_.a());
        field.AddMember("field", "type", b_.a());
        rj::Value left(rj::kObjectType);
        left.AddMember("payload", field, b_.a());
        rj::Value m(rj::kObjectType);
        m.AddMember("op", "==", b_.a());
        m.AddMember("left", left, b_.a());
        m.AddMember("right", "echo-request", b_.a());
        push("match", std::move(m));
        return *this;
    }
    // The packet's mark back from the connection's, where the queue's rule kept it.
    rule_builder_t& restore_mark()
    {
        // Sets meta mark from ct mark. It has to stand before a set_mark("ct", ...) in the same
        // rule, which would overwrite the value read here.
        rj::Value ck(rj::kObjectType);
        ck.AddMember("key", "mark", b_.a());
        rj::Value value(rj::kObjectType);
        value.AddMember("ct", ck, b_.a());
        rj::Value mk(rj::kObjectType);
        mk.AddMember("key", "mark", b_.a());
        rj::Value key(rj::kObjectType);
        key.AddMember("meta", mk, b_.a());
        rj::Value m(rj::kObjectType);
        m.AddMember("key", key, b_.a());
        m.AddMember("value", value, b_.a());
        push("mangle", std::move(m));
        return *this;
    }
    // The family picks the mark that is written: "meta" the packet's own, "ct" the one of its
    // connection, which later packets of that connection see as well.
    rule_builder_t& set_mark(const char* family, std::uint32_t value)
    {
        rj::Value k(rj::kObjectType);
        k.AddMember("key", "mark", b_.a());
        rj::Value key(rj::kObjectType);
        key.AddMember(rj::StringRef(family), k, b_.a());
        rj::Value m(rj::kObjectType);
        m.AddMember("key", key, b_.a());
        m.AddMember("value", value, b_.a());
        push("mangle", std::move(m));
        return *this;
    }
    rule_builder_t& log(std::uint16_t group)
    {
        // Logging does not end the rule, so evaluation goes on to the next statement. It has to
        // come before a verdict, after which nothing in the rule runs.
        rj::Value l(rj::kObjectType);
        l.AddMember("group", group, b_.a());
        push("log", std::move(l));
        return *this;
    }
    rule_builder_t& verdict(const char* v)
    {
        // A verdict takes no arguments and is written with a null body, as in {"accept": null}.
        push(v, rj::Value(rj::kNullType));
        return *this;
    }
    rule_builder_t& jump(const char* chain)
    {
        rj::Value j(rj::kObjectType);
        j.AddMember("target", rj::StringRef(chain), b_.a());
        push("jump", std::move(j));
        return *this;
    }
    rule_builder_t& comment(const std::string& c)
    {
        // Held back until add_to, because a comment belongs to the rule object and not to its
        // expression list.
        comment_ = c;
        return *this;
    }

    void add_to(const std::string& table, const char* chain)
    {
        // The add command appends, so a rule lands behind those already in the chain.
        rj::Value body = b_.object_of(table);
        body.AddMember("chain", rj::StringRef(chain), b_.a());
        body.AddMember("expr", expr, b_.a());
        if (!comment_.empty())
            body.AddMember("comment", b_.str(comment_), b_.a());
        b_.command("add", "rule", std::move(body));
    }

private:
    void push(const char* name, rj::Value v)
    {
        rj::Value o(rj::kObjectType);
        o.AddMember(rj::StringRef(name), v, b_.a());
        expr.PushBack(o, b_.a());
    }

    batch_t& b_;
    rj::Value expr;
    std::string comment_;
};

// A rule's name as a comment: control characters replaced, cut to the kernel's limit
// on a character boundary.
std::string comment_of(const rule_t& r)
{
    std::string s = libcore::wstr_to_str(r.name);
    // The cast matters where char is signed: bytes of 0x80 and above, which make up UTF-8
    // characters, would be negative there and be taken for control characters.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    constexpr std::size_t limit = 120;
    if (s.size() > limit) {
        // Bytes of the form 10xxxxxx continue a character. If a two-byte character occupies bytes
        // 119 and 120, s[120] is such a byte, cut steps back to 119 and the whole character is
        // dropped.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut;
        s.resize(cut);
    }
    return s;
}

void add_base_chain(batch_t& b, const std::string& table, const chain_spec_t& c, const char* policy)
{
    // Adding a chain that exists updates its policy but keeps its rules, so a caller that wants
    // new rules has to flush it as well.
    rj::Value body = b.object_of(table);
    body.AddMember("name", rj::StringRef(c.name), b.a());
    body.AddMember("type", "filter", b.a());
    body.AddMember("hook", rj::StringRef(c.hook), b.a());
    body.AddMember("prio", 0, b.a());
    body.AddMember("policy", rj::StringRef(policy), b.a());
    b.command("add", "chain", std::move(body));
}

void table_command(batch_t& b, const char* verb, const std::string& table)
{
    // A table is named by "name" where its contents use "table", so object_of does not fit here.
    rj::Value body(rj::kObjectType);
    body.AddMember("family", "inet", b.a());
    body.AddMember("name", b.str(table), b.a());
    b.command(verb, "table", std::move(body));
}

bool is_tcp_udp(int p) { return p == 6 || p == 17; }

void revoked_set_command(batch_t& b, const char* verb, const std::string& table)
{
    rj::Value body = b.object_of(table);
    body.AddMember("name", rj::StringRef(revoked_set), b.a());
    // The type is needed only to create the set. Being mark, its elements can be compared with
    // packet and socket marks.
    if (std::string(verb) == "add")
        body.AddMember("type", "mark", b.a());
    b.command(verb, "set", std::move(body));
}

void add_revoked(batch_t& b, const std::string& table, const std::vector<std::uint32_t>& marks)
{
    // Without marks no command is added, so chains_batch can call this unconditionally.
    if (marks.empty())
        return;
    rj::Value body = b.object_of(table);
    body.AddMember("name", rj::StringRef(revoked_set), b.a());
    rj::Value elems(rj::kArrayType);
    for (std::uint32_t m : marks)
        elems.PushBack(m, b.a());
    body.AddMember("elem", elems, b.a());
    b.command("add", "element", std::move(body));
}

}  // namespace

bool needs_queue(const decision_t& decision, const std::vector<stored_rule_t>&, direction_e dir)
{
    return decision.needs_queue(dir);
}

bool blocks(const profile_t& profile, const decision_t& decision, const std::vector<stored_rule_t>& rules,
            direction_e dir)
{
    // With the firewall off, chains_batch leaves both chains accepting, so there is nothing to
    // hold closed.
    if (!profile.firewall_enabled)
        return false;
    const bool inbound = dir == direction_e::in;
    // The same conditions give the chain its drop policy in chains_batch. Past them, a direction
    // that needs the queue counts as blocking too, since some program may be refused there.
    if ((inbound && profile.block_all_inbound) ||
        (inbound ? profile.default_inbound : profile.default_outbound) == action_e::block)
        return true;
    return needs_queue(decision, rules, dir);
}

std::string reset_batch(const table_names_t& names, bool close_input, bool close_output)
{
    batch_t b;
    // Deleting a missing table is an error, while adding an existing one changes nothing. Add,
    // delete, add therefore works whether or not a table was left behind, and ends with an empty
    // one.
    table_command(b, "add", names.table);
    table_command(b, "delete", names.table);
    table_command(b, "add", names.table);
    // No hook is given, so this is a regular chain: packets enter it only through a jump.
    rj::Value q = b.object_of(names.table);
    q.AddMember("name", rj::StringRef(queue_chain), b.a());
    b.command("add", "chain", std::move(q));
    revoked_set_command(b, "add", names.table);
    for (const auto& c : chains) {
        const bool closed = c.dir == direction_e::in ? close_input : close_output;
        add_base_chain(b, names.table, c, closed ? "drop" : "accept");
        if (!closed)
            continue;
        // A closed chain drops by policy, so these three rules are all that passes until
        // chains_batch replaces them. They repeat the first three that it writes.
        rule_builder_t(b).ct_state({"established", "related"}).verdict("accept").add_to(names.table, c.name);
        rule_builder_t(b).match_key("meta", c.iface, rj::Value("lo")).verdict("accept").add_to(names.table, c.name);
        rule_builder_t(b).neighbour_discovery().verdict("accept").add_to(names.table, c.name);
    }
    return b.text();
}

std::string chains_batch(const table_names_t& names, const profile_t& profile, const std::vector<stored_rule_t>& rules,
                         const decision_t& decision, std::optional<std::uint32_t> listen_generation, bool new_floor,
                         const std::vector<std::uint32_t>& revoke)
{
    batch_t b;
    // Adding the set again does no harm when it exists, and the rules below can only refer to a
    // set that does.
    revoked_set_command(b, "add", names.table);
    // Below a new floor no key counts: the revoked ones go with it.
    if (new_floor)
        revoked_set_command(b, "flush", names.table);
    // Has to follow the flush, which would otherwise remove the marks just added.
    add_revoked(b, names.table, revoke);
    for (const auto& c : chains) {
        const bool inbound = c.dir == direction_e::in;
        const bool block_all = inbound && profile.block_all_inbound;
        const action_e def = inbound ? profile.default_inbound : profile.default_outbound;
        // Block-all is for inbound alone. A packet that no rule settles gets this policy, so the
        // later rules need not end with a drop of their own.
        const bool drop = profile.firewall_enabled && (block_all || def == action_e::block);
        add_base_chain(b, names.table, c, drop ? "drop" : "accept");
        // Without the flush the new rules would be appended behind the old ones, which would go on
        // deciding first.
        rj::Value fl = b.object_of(names.table);
        fl.AddMember("name", rj::StringRef(c.name), b.a());
        b.command("flush", "chain", std::move(fl));
        // Firewall off: the chain stays empty and its accept policy passes everything.
        if (!profile.firewall_enabled)
            continue;

        // Stands first so that running connections pass at once. New block rules therefore do not
        // cut connections that are already established.
        rule_builder_t(b).ct_state({"established", "related"}).verdict("accept").add_to(names.table, c.name);
        rule_builder_t(b).match_key("meta", c.iface, rj::Value("lo")).verdict("accept").add_to(names.table, c.name);
        // IPv6 neighbour discovery keeps the link itself working, as loopback does.
        rule_builder_t(b).neighbour_discovery().verdict("accept").add_to(names.table, c.name);
        // An allowed connection that has had no reply yet is still in state new, for instance at
        // its second UDP datagram. Its connection mark lets it pass without asking the queue
        // again.
        rule_builder_t(b).match_key("ct", "mark", rj::Value(mark_allow)).verdict("accept").add_to(names.table, c.name);
        // The queue's verdict: the packet leaves with the mark it came with (a program's
        // own, which its route follows), kept on the connection while it waited.
        rule_builder_t(b)
            .match_key("meta", "mark", rj::Value(mark_allow))
            .restore_mark()
            .set_mark("ct", mark_allow)
            .verdict("accept")
            .add_to(names.table, c.name);
        // Nothing is kept on the connection for a block, unlike for an allow. The verdict's mark
        // is cleared before the packet is logged and dropped.
        rule_builder_t(b)
            .match_key("meta", "mark", rj::Value(mark_block))
            .set_mark("meta", 0)
            .log(names.log_group)
            .verdict("drop")
            .add_to(names.table, c.name);
        // A connection of a socket its program's decision marked, when it connected or
        // (inbound) when it bound: a range and one set look-up, whatever the number of
        // rules. Marks count from the floor's key on, but for the keys of
        // programs whose rules changed since, which the revoked set holds: those are
        // decided again by the queue, without reconnecting.
        if (listen_generation) {
            // An inbound packet does not carry the mark of the socket it is for, so that socket is
            // looked up. An outbound packet carries its own socket's mark already.
            const char* family = inbound ? "socket" : "meta";
            auto mark_of = [&](std::uint32_t key, bool blocked) {
                return inbound ? zv_listen_mark(key, blocked) : zv_sock_mark(key, blocked);
            };
            for (const bool blocked : {false, true}) {
                // One range per verdict: the keys from the floor on, to the last.
                rj::Value range(rj::kArrayType);
                // With a floor of 5 the range runs from the mark of key 5 to that of the highest
                // key, both included. This relies on the marks of one verdict rising with the key.
                range.PushBack(mark_of(*listen_generation, blocked), b.a())
                    .PushBack(mark_of(ZV_LISTEN_KEY_MASK, blocked), b.a());
                rj::Value in_range(rj::kObjectType);
                in_range.AddMember("range", range, b.a());
                rule_builder_t rb(b);
                // A revoked mark fails the second match, so its packet falls through to the
                // protocol rules and the queue below.
                rb.match_key(family, "mark", std::move(in_range)).not_in_set(family, "mark", revoked_set);
                // The mark on the connection lets its next packets match the connection mark rule
                // above, even if this key is revoked later.
                if (!blocked) {
                    rb.set_mark("ct", mark_allow);
                    // Outbound the decision's mark sits on the packet itself and is cleared before
                    // it leaves. Inbound it sits on the socket, so the packet has nothing to
                    // clear.
                    if (!inbound)
                        rb.set_mark("meta", 0);
                    rb.verdict("accept");
                } else {
                    if (!inbound)
                        rb.set_mark("meta", 0);
                    rb.log(names.log_group).verdict("drop");
                }
                rb.add_to(names.table, c.name);
            }
        }
        // The rule only logs and has no verdict, so the packet reaches the end of the chain and
        // the drop policy. No protocol rule and no queue follow in this mode.
        if (block_all) {
            rule_builder_t(b).ct_state({"new"}).tcp_udp().log(names.log_group).add_to(names.table, c.name);
            continue;
        }

        // Adds the rules of one action that name no program, in their stored order. Disabled
        // rules, those of the other direction and those without a profile bit are left out; rules
        // that name a program are left to the decision and the queue.
        auto proto_rules = [&](action_e action) {
            for (const auto& s : rules) {
                const rule_t& r = s.rule;
                if (!r.enabled || r.direction != c.dir || !r.application_name.empty() || r.action != action ||
                    (r.profiles & (profile_domain | profile_private | profile_public)) == 0)
                    continue;
                if (action == action_e::allow) {
                    rule_builder_t rb(b);
                    if (r.protocol != protocol_any)
                        rb.l4proto(r.protocol);
                    rb.verdict("accept").comment(comment_of(r)).add_to(names.table, c.name);
                    continue;
                }
                // A block becomes up to two rules: one logs and drops new TCP or UDP connections,
                // the next drops the rest without logging. For protocol_any the first covers 6 and
                // 17 and the second everything; for protocol 1 only the second is written.
                if (r.protocol == protocol_any || is_tcp_udp(r.protocol)) {
                    rule_builder_t rb(b);
                    rb.ct_state({"new"});
                    if (r.protocol == protocol_any)
                        rb.tcp_udp();
                    else
                        rb.l4proto(r.protocol);
                    rb.log(names.log_group).verdict("drop").comment(comment_of(r)).add_to(names.table, c.name);
                }
                rule_builder_t rb(b);
                if (r.protocol != protocol_any)
                    rb.l4proto(r.protocol);
                rb.verdict("drop").comment(comment_of(r)).add_to(names.table, c.name);
            }
        };
        // The order decides who wins. Blocks come first, so no program rule can open what they
        // close. The queue comes before the allows, or a protocol allow would accept a connection
        // before its program was looked at.
        proto_rules(action_e::block);
        if (needs_queue(decision, rules, c.dir)) {
            // Only the first packets of a connection go to the queue; established ones were
            // accepted at the top. A packet that the queue chain does not settle returns here and
            // meets the allow rules.
            rule_builder_t(b).ct_state({"new"}).program_l4().jump(queue_chain).add_to(names.table, c.name);
            // A program's ping is its own connection; one sent to this host is the
            // kernel's to answer and stays with the protocol rules.
            if (c.dir == direction_e::out)
                for (const char* icmp : {"icmp", "icmpv6"})
                    rule_builder_t(b)
                        .ct_state({"new"})
                        .echo_request(icmp)
                        .jump(queue_chain)
                        .add_to(names.table, c.name);
        }
        proto_rules(action_e::allow);
        // The policy already drops what is left. This rule only makes refused TCP and UDP
        // connections show up in the log.
        if (def == action_e::block)
            rule_builder_t(b).ct_state({"new"}).tcp_udp().log(names.log_group).add_to(names.table, c.name);
    }
    return b.text();
}

std::string revoke_batch(const table_names_t& names, const std::vector<std::uint32_t>& marks)
{
    batch_t b;
    // Touches only the set and leaves the chains alone, so the set must exist already. The rules
    // see the new marks at once, without being rewritten.
    add_revoked(b, names.table, marks);
    return b.text();
}

std::string delete_batch(const table_names_t& names)
{
    batch_t b;
    // There is no add in front as in reset_batch, so this fails when the table does not exist.
    table_command(b, "delete", names.table);
    return b.text();
}

std::string list_ruleset_batch()
{
    batch_t b;
    // Asks for the tables of all families; products_of_ruleset reads a listing of this kind.
    b.command("list", "ruleset", rj::Value(rj::kNullType));
    return b.text();
}

}  // namespace zorvane::libplatform::firewall::lnx
