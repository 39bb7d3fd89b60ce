#include <libproto/dns/parser.h>

#include <libcore/log/log_mng.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libproto::dns {

namespace {

std::uint16_t read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

bool parser_t::parse(const std::vector<std::uint8_t>& message, std::shared_ptr<dns_request_t>& out) const
{
    if (message.size() > UINT32_MAX)
        return false;
    return parse(message.data(), static_cast<std::uint32_t>(message.size()), out);
}

bool parser_t::parse(const std::uint8_t* data, std::uint32_t length, std::shared_ptr<dns_request_t>& out) const
{
    if (data == nullptr)
        return false;
    std::uint32_t position = 0;
    header_t header;
    if (!parse_header(data, length, position, header))
        return false;

    if (header.flags & 0x8000) {
        auto reply = std::make_shared<dns_reply_t>();
        reply->header = header;
        if (!parse_questions(data, length, position, *reply) || !parse_answers(data, length, position, *reply))
            return false;
        out = std::move(reply);
        return true;
    }
    auto request = std::make_shared<dns_request_t>();
    request->header = header;
    if (!parse_questions(data, length, position, *request))
        return false;
    out = std::move(request);
    return true;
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
    // Entries are read in place; the reservation is bounded by what the bytes can hold
    // (a question takes at least 5), so a forged count cannot make a large allocation.
    msg.questions.reserve(std::min<std::size_t>(msg.header.qdcount, (length - position) / 5 + 1));
    for (std::uint16_t i = 0; i < msg.header.qdcount; ++i) {
        if (!parse_question(data, length, position, msg.questions.emplace_back()))
            return false;
    }
    return true;
}

bool parser_t::parse_question(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                              question_t& out) const
{
    out.clear();
    std::uint32_t steps = 0;
    if (!get_name(data, length, position, out.name, steps))
        return false;
    if (length - position < 4)
        return false;
    out.qtype = read16(data + position);
    out.qclass = read16(data + position + 2);
    position += 4;
    return true;
}

bool parser_t::parse_answers(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                             dns_reply_t& msg) const
{
    // A resource record takes at least 11 bytes.
    msg.answers.reserve(std::min<std::size_t>(msg.header.ancount, (length - position) / 11 + 1));
    for (std::uint16_t i = 0; i < msg.header.ancount; ++i) {
        if (!parse_answer(data, length, position, msg.answers.emplace_back()))
            return false;
    }
    return true;
}

bool parser_t::parse_answer(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                            answer_t& out) const
{
    out.clear();
    std::uint32_t steps = 0;
    if (!get_name(data, length, position, out.name, steps))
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

    const std::uint8_t* rdata = data + position;
    const char* rchars = reinterpret_cast<const char*>(rdata);
    switch (out.type) {
    case rr_a_k:
        // A short record would make the address out of the next record's bytes.
        if (out.rdlength < 4)
            return false;
        out.address = read32(rdata);
        break;
    case rr_aaaa_k:
        if (out.rdlength < 16)
            return false;
        std::memcpy(out.address6.data(), rdata, 16);
        break;
    case rr_ns_k:
        out.ns.assign(rchars, out.rdlength);
        break;
    case rr_cname_k: {
        out.cname.assign(rchars, out.rdlength);
        // The target, for following a chain; it must end inside the record's data (a
        // pointer may lead back into the message). A target that is no name leaves the
        // record as it was read.
        std::uint32_t at = position, steps = 0;
        if (!get_name(data, position + out.rdlength, at, out.cname_name, steps) || at != position + out.rdlength)
            out.cname_name.clear();
        break;
    }
    case rr_mx_k:
        if (out.rdlength < 2)
            return false;
        out.mx_preference = read16(rdata);
        break;
    default:
        // Other types (PTR, SOA, RRSIG, HTTPS, ...) are stepped over by their length so a
        // signed or modern reply still yields its addresses.
        break;
    }
    position += out.rdlength;
    return true;
}

bool parser_t::get_name(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                        name_info_t& out, std::uint32_t& steps) const
{
    // `at` walks the name; `position` stops after the first pointer or the closing zero.
    std::uint32_t at = position;
    bool jumped = false;
    for (;;) {
        if (at >= length)
            return false;
        if (steps >= max_name_steps)
            return false;
        ++steps;

        const std::uint8_t len = data[at];
        if ((len & 0xC0) == 0xC0) {
            if (length - at < 2)
                return false;
            const std::uint32_t target = read16(data + at) & 0x3FFF;
            if (!jumped) {
                position = at + 2;
                jumped = true;
            }
            at = target;
            continue;
        }
        if (len == 0) {
            if (!jumped)
                position = at + 1;
            return true;
        }
        if (length - at - 1 < len)
            return false;
        if (len > max_label_size)
            return false;

        out.labels.emplace_back(reinterpret_cast<const char*>(data + at + 1), len);
        if (!out.name.empty())
            out.name.push_back('.');
        out.name.append(out.labels.back());
        if (out.name.size() > max_name_size) {
            libcore::log::logger.log_msg(libcore::log::HINT, "%s: name size is %d",
                                         "zorvane::libproto::dns::parser_t::get_name",
                                         static_cast<int>(out.name.size()));
            return false;
        }
        at += 1u + len;
    }
}

}  // namespace zorvane::libproto::dns
