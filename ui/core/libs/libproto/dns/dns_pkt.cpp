/*
 * Empties message objects so they can be filled again. Each derived clear runs its base's first,
 * so clearing a reply also drops its questions and zeroes the header, even when called through a
 * base pointer.
 */
#include <libproto/dns/dns_pkt.h>

namespace zorvane::libproto::dns {

void header_t::clear() { id = flags = qdcount = ancount = nscount = arcount = 0; }

void name_info_t::clear()
{
    name.clear();
    labels.clear();
}

void question_t::clear()
{
    name.clear();
    qtype = qclass = 0;
}

void answer_t::clear()
{
    name.clear();
    type = rr_class = rdlength = mx_preference = 0;
    ttl = address = 0;
    address6.fill(0);
    cname.clear();
    cname_name.clear();
    ns.clear();
}

void dns_pkt_t::clear() { header.clear(); }

void dns_request_t::clear()
{
    dns_pkt_t::clear();
    questions.clear();
}

void dns_reply_t::clear()
{
    dns_request_t::clear();
    answers.clear();
}

}  // namespace zorvane::libproto::dns
