#pragma once
// Strict reader of raw DNS messages (no IP or UDP header): header, questions and,
// for a response, answers with compressed names. Any malformation rejects the
// whole message; authority and additional sections are never read.
#include <libproto/dns/dns_pkt.h>
#include <libproto/dns/message_view.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::libproto::dns {

class parser_t {
public:
    // A name may take this many steps: every label, pointer and the closing zero.
    static constexpr std::uint32_t max_name_steps = 100;
    static constexpr std::size_t max_name_size = 255;
    static constexpr std::uint32_t max_label_size = 63;

    virtual ~parser_t() = default;

    // Reads the message in place; on failure `out` holds no message. Accepts and refuses
    // exactly what the other forms do, which build their message objects from it.
    bool parse(const std::uint8_t* data, std::uint32_t length, message_view_t& out) const;

    // On success `out` holds a dns_reply_t for a response (QR set), a dns_request_t
    // otherwise; on failure `out` is left as it was.
    bool parse(const std::vector<std::uint8_t>& message, std::shared_ptr<dns_request_t>& out) const;
    bool parse(const std::uint8_t* data, std::uint32_t length, std::shared_ptr<dns_request_t>& out) const;

    // Each reads at `position`, advances it past what it read and never reads
    // at or beyond `length`.
    bool parse_header(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, header_t& out) const;
    bool parse_questions(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position,
                         dns_request_t& msg) const;
    bool parse_question(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, question_t& out) const;
    bool parse_answers(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, dns_reply_t& msg) const;
    bool parse_answer(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, answer_t& out) const;
    // Appends one possibly compressed name to `out`; `steps` counts across pointers.
    bool get_name(const std::uint8_t* data, std::uint32_t length, std::uint32_t& position, name_info_t& out,
                  std::uint32_t& steps) const;
};

}  // namespace zorvane::libproto::dns
