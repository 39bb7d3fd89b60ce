#include <libproto/dns/parser.h>

#include <libcore/log/log_mng.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libproto::dns {

constexpr const char* get_name_fn = "zorvane::libproto::dns::parser_t::get_name";

namespace {

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t read32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// A valid name takes at most this much of the buffer: 255 characters are 256 wire bytes.
constexpr std::size_t max_wire_size = parser_t::max_name_size + 1;
constexpr std::size_t chunk = 16;

// Copies a length byte and its label in whole chunks where the message holds the bytes
// after it (they are written past the name and overwritten by what comes next): a fixed
// size copy costs less than one of any size up to 64.
void copy_label(std::uint8_t* to, const std::uint8_t* from, std::size_t size, std::size_t available)
{
    if (available < size + chunk) {
        std::memcpy(to, from, size);
        return;
    }
    for (std::size_t done = 0; done < size; done += chunk)
        std::memcpy(to + done, from + done, chunk);
}

// Names of one message already decoded, by where their first label stands: an owner
// compressed to the question's name, or to a CNAME's target, is then that name again and
// is not decoded twice.
class decoded_names_t {
public:
    struct entry_t {
        std::uint32_t start = 0;   // the name's first label
        std::uint32_t extent = 0;  // one past the last byte its walk read
        std::uint32_t steps = 0;
        name_ref_t name;
    };

    const entry_t* find(std::uint32_t start) const
    {
        for (std::size_t i = 0; i < used_; ++i)
            if (entries_[i].start == start)
                return &entries_[i];
        return nullptr;
    }
    void add(const entry_t& e)
    {
        entries_[next_] = e;
        next_ = (next_ + 1) % size;
        used_ = std::max(used_, next_ == 0 ? size : next_);
    }

private:
    static constexpr std::size_t size = 8;
    entry_t entries_[size];
    std::size_t used_ = 0, next_ = 0;
};

// Decodes one possibly compressed name into `names`. `text_size` is the length of the
// dotted text the name adds to; it stays what it was when the name fails.
bool read_name(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, name_buffer_t& names,
               name_ref_t& out, std::uint32_t& steps, std::size_t text_size, decoded_names_t* decoded = nullptr)
{
    // `at` walks the name; `position` stops after the first pointer or the closing zero.
    std::uint32_t at = position;
    bool jumped = false;
    std::uint8_t* const start = names.room(max_wire_size + chunk);
    std::uint8_t* end = start;
    // The walk that `decoded` keeps: from the name's first label, where it began and
    // the steps before it; `extent` is one past the furthest byte it read.
    const bool keep = decoded != nullptr && text_size == 0;
    std::uint32_t walk = at, walk_steps = steps, extent = 0;
    for (;;) {
        if (at >= length)
            return false;
        if (steps >= parser_t::max_name_steps)
            return false;
        ++steps;

        const std::uint8_t len = data[at];
        if ((len & 0xC0) == 0xC0) {
            if (length - at < 2)
                return false;
            const std::uint32_t target = read16(data + at) & 0x3FFF;
            extent = std::max(extent, at + 2);
            if (!jumped) {
                position = at + 2;
                jumped = true;
            }
            if (keep && steps == walk_steps + 1) {
                // The name so far is this one pointer. To a name read before, and read
                // within the bytes allowed now, it is that name, in its steps and one more.
                const decoded_names_t::entry_t* known = decoded->find(target);
                if (known != nullptr && known->extent <= length) {
                    if (steps + known->steps > parser_t::max_name_steps)
                        return false;
                    steps += known->steps;
                    out = known->name;
                    return true;
                }
                walk = target;
                walk_steps = steps;
                extent = 0;
            }
            at = target;
            continue;
        }
        if (len == 0) {
            if (!jumped)
                position = at + 1;
            out.offset = names.size();
            out.size = static_cast<std::uint16_t>(end - start);
            names.keep(out.size);
            if (keep && decoded->find(walk) == nullptr)
                decoded->add({walk, std::max(extent, at + 1), steps - walk_steps, out});
            return true;
        }
        if (length - at - 1 < len)
            return false;
        if (len > parser_t::max_label_size)
            return false;

        text_size += (text_size != 0 ? 1u : 0u) + len;
        if (text_size > parser_t::max_name_size) {
            libcore::log::logger.log_msg(libcore::log::HINT, "%s: name size is %d", get_name_fn,
                                         static_cast<int>(text_size));
            return false;
        }
        copy_label(end, data + at, 1u + len, length - at);
        end += 1u + len;
        at += 1u + len;
        extent = std::max(extent, at);
    }
}

bool read_question(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, name_buffer_t& names,
                   decoded_names_t* decoded, question_view_t& out)
{
    std::uint32_t steps = 0;
    if (!read_name(data, length, position, names, out.name, steps, 0, decoded))
        return false;
    if (length - position < 4)
        return false;
    out.qtype = read16(data + position);
    out.qclass = read16(data + position + 2);
    position += 4;
    return true;
}

bool read_answer(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, name_buffer_t& names,
                 decoded_names_t* decoded, record_view_t& out)
{
    std::uint32_t steps = 0;
    if (!read_name(data, length, position, names, out.name, steps, 0, decoded))
        return false;
    if (length - position < 10)
        return false;
    const std::uint8_t* p = data + position;
    out.type = read16(p);
    out.rr_class = read16(p + 2);
    out.ttl = read32(p + 4);
    out.rdlength = read16(p + 8);
    position += 10;
    if (length - position < out.rdlength)
        return false;
    out.rdata = position;
    out.address = 0;
    out.has_target = false;
    out.target = {};

    switch (out.type) {
    case rr_a_k:
        // A short record would make the address out of the next record's bytes.
        if (out.rdlength < 4)
            return false;
        out.address = read32(data + position);
        break;
    case rr_aaaa_k:
        if (out.rdlength < 16)
            return false;
        break;
    case rr_cname_k: {
        // The target, for following a chain; it must end inside the record's data (a
        // pointer may lead back into the message). A target that is no name leaves the
        // record as it was read.
        std::uint32_t at = position, target_steps = 0;
        out.has_target = read_name(data, position + out.rdlength, at, names, out.target, target_steps, 0, decoded) &&
                         at == position + out.rdlength;
        if (!out.has_target)
            out.target = {};
        break;
    }
    case rr_mx_k:
        if (out.rdlength < 2)
            return false;
        break;
    default:
        // Other types (NS, PTR, SOA, RRSIG, HTTPS, ...) are stepped over by their length so a
        // signed or modern reply still yields its addresses.
        break;
    }
    position += out.rdlength;
    return true;
}

// Entries are read in place; the reservation is bounded by what the bytes can hold (an
// entry takes at least `smallest` bytes), so a forged count cannot make a large allocation.
template <typename entry_t, typename read_t>
bool read_entries(std::uint16_t count, std::size_t smallest, std::uint32_t length, std::uint32_t position,
                  std::vector<entry_t>& out, read_t read)
{
    out.reserve(out.size() + std::min<std::size_t>(count, (length - position) / smallest + 1));
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!read(out.emplace_back()))
            return false;
    }
    return true;
}

constexpr std::size_t smallest_question = 5, smallest_answer = 11;
// More entries than a full UDP reply holds.
constexpr std::size_t max_kept_entries = 512;

void fill_question(const message_view_t& view, const question_view_t& in, question_t& out)
{
    out.clear();
    view.name_info(in.name, out.name);
    out.qtype = in.qtype;
    out.qclass = in.qclass;
}

void fill_answer(const message_view_t& view, const record_view_t& in, answer_t& out)
{
    out.clear();
    view.name_info(in.name, out.name);
    out.type = in.type;
    out.rr_class = in.rr_class;
    out.ttl = in.ttl;
    out.rdlength = in.rdlength;
    const std::uint8_t* rdata = view.rdata(in);
    const char* rchars = reinterpret_cast<const char*>(rdata);
    switch (in.type) {
    case rr_a_k:
        out.address = in.address;
        break;
    case rr_aaaa_k:
        std::memcpy(out.address6.data(), rdata, 16);
        break;
    case rr_ns_k:
        out.ns.assign(rchars, in.rdlength);
        break;
    case rr_cname_k:
        out.cname.assign(rchars, in.rdlength);
        if (in.has_target)
            view.name_info(in.target, out.cname_name);
        break;
    case rr_mx_k:
        out.mx_preference = read16(rdata);
        break;
    default:
        break;
    }
}

std::shared_ptr<dns_request_t> to_objects(const message_view_t& view)
{
    std::shared_ptr<dns_request_t> msg;
    dns_reply_t* reply = nullptr;
    if (view.is_response()) {
        auto r = std::make_shared<dns_reply_t>();
        reply = r.get();
        msg = std::move(r);
    } else {
        msg = std::make_shared<dns_request_t>();
    }
    msg->header = view.header;
    msg->questions.resize(view.questions.size());
    for (std::size_t i = 0; i < view.questions.size(); ++i)
        fill_question(view, view.questions[i], msg->questions[i]);
    if (reply) {
        reply->answers.resize(view.answers.size());
        for (std::size_t i = 0; i < view.answers.size(); ++i)
            fill_answer(view, view.answers[i], reply->answers[i]);
    }
    return msg;
}

}  // namespace

bool parser_t::parse(const std::uint8_t* data, std::uint32_t length, message_view_t& out) const
{
    out.clear();
    if (data == nullptr)
        return false;
    std::uint32_t position = 0;
    if (!parse_header(data, length, position, out.header))
        return false;
    out.data_ = data;
    out.length_ = length;
    decoded_names_t decoded;
    const bool ok =
        read_entries(
            out.header.qdcount, smallest_question, length, position, out.questions,
            [&](question_view_t& q) { return read_question(data, length, position, out.names_, &decoded, q); }) &&
        (!out.is_response() ||
         read_entries(out.header.ancount, smallest_answer, length, position, out.answers,
                      [&](record_view_t& a) { return read_answer(data, length, position, out.names_, &decoded, a); }));
    if (!ok)
        out.clear();
    return ok;
}

bool parser_t::parse(const std::vector<std::uint8_t>& message, std::shared_ptr<dns_request_t>& out) const
{
    if (message.size() > UINT32_MAX)
        return false;
    return parse(message.data(), static_cast<std::uint32_t>(message.size()), out);
}

bool parser_t::parse(const std::uint8_t* data, std::uint32_t length, std::shared_ptr<dns_request_t>& out) const
{
    // Each thread reads through one view of its own, as a caller of the in-place form would.
    thread_local message_view_t view;
    const bool ok = parse(data, length, view);
    if (ok)
        out = to_objects(view);
    // Nothing of the message stays behind, and a view that a huge message grew is let go.
    if (view.answers.capacity() > max_kept_entries || view.questions.capacity() > max_kept_entries)
        view = message_view_t{};
    else
        view.clear();
    return ok;
}

bool parser_t::parse_header(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                            header_t& out) const
{
    if (position > length || length - position < 12)
        return false;
    const std::uint8_t* p = data + position;
    out.id = read16(p);
    out.flags = read16(p + 2);
    out.qdcount = read16(p + 4);
    out.ancount = read16(p + 6);
    out.nscount = read16(p + 8);
    out.arcount = read16(p + 10);
    position += 12;
    return true;
}

bool parser_t::parse_questions(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                               dns_request_t& msg) const
{
    return read_entries(msg.header.qdcount, smallest_question, length, position, msg.questions,
                        [&](question_t& q) { return parse_question(data, length, position, q); });
}

bool parser_t::parse_question(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                              question_t& out) const
{
    out.clear();
    message_view_t view;
    question_view_t q;
    if (position > length || !read_question(data, length, position, view.names_, nullptr, q))
        return false;
    fill_question(view, q, out);
    return true;
}

bool parser_t::parse_answers(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                             dns_reply_t& msg) const
{
    return read_entries(msg.header.ancount, smallest_answer, length, position, msg.answers,
                        [&](answer_t& a) { return parse_answer(data, length, position, a); });
}

bool parser_t::parse_answer(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                            answer_t& out) const
{
    out.clear();
    message_view_t view;
    view.data_ = data;
    view.length_ = length;
    record_view_t r;
    if (position > length || !read_answer(data, length, position, view.names_, nullptr, r))
        return false;
    fill_answer(view, r, out);
    return true;
}

bool parser_t::get_name(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, name_info_t& out,
                        std::uint32_t& steps) const
{
    message_view_t view;
    name_ref_t name;
    if (!read_name(data, length, position, view.names_, name, steps, out.name.size()))
        return false;
    view.name_info(name, out);
    return true;
}

}  // namespace zorvane::libproto::dns
